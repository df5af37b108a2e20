// The run's stages as whole processes, each stage with all those before it,
// so that the runner (bench/spawn.cc) weighs what each adds to a fresh
// process, page faults included; and the same stages in-process, warm.
//
//   wordoracle_stage_probe STAGE
//     decode  the resource text decoded piece by piece, as a run decodes it
//     reader  and each piece read by the forest reader
//     search  and searched for the key line
//     cipher  and the cipher set up, one label token opened
//     full    the whole classification run on one word, its output dropped
//     warm    each of decode, reader and search 200 times in this process:
//             prints the fastest time of each in microseconds
//
// Nothing secret is shown: the label is opened and dropped.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "classifier/forest.h"
#include "cli/classification_run.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "labels/label_cipher.h"
#include "resource/forest_reader.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

enum class Stage { kDecode, kReader, kSearch, kCipher };

// Runs the stages up to last on the resource text; gives a value that
// depends on all they did, so that none of it is left out.
std::size_t run_stages(std::string_view text, Stage last) {
  ResourceDecoder decoder(text);
  ForestReader forest_reader(decoder.byte_limit());
  SettingSearch setting_search(kKeyTag);
  std::size_t sum = 0;
  for (auto piece = decoder.next(); !piece.empty(); piece = decoder.next()) {
    sum += piece[0];
    if (last >= Stage::kReader) forest_reader.feed(piece);
    if (last >= Stage::kSearch) setting_search.feed(piece);
  }
  decoder.finish();
  if (last < Stage::kReader) return sum;
  const Forest model(forest_reader.finish(decoder.decoded_size()));
  sum += model.class_labels().size();
  if (last < Stage::kSearch) return sum;
  const std::optional<SecretBytes> setting = setting_search.finish();
  sum += setting.has_value();
  if (last < Stage::kCipher) return sum;
  const LabelCipher cipher = LabelCipher::set_up(build_key(*setting));
  return sum + cipher.decrypt(model.class_labels()[0]).size();
}

double microseconds_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) * 1e6 +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e3;
}

int warm(std::string_view text) {
  const std::pair<const char*, Stage> stages[] = {
      {"decode", Stage::kDecode},
      {"reader", Stage::kReader},
      {"search", Stage::kSearch}};
  for (const auto& [name, stage] : stages) {
    double fastest = 1e300;
    for (int i = 0; i < 200; ++i) {
      timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      if (run_stages(text, stage) == 0) return 1;
      fastest = std::min(fastest, microseconds_since(start));
    }
    std::printf("%s %.1f us\n", name, fastest);
  }
  return 0;
}

}  // namespace
}  // namespace wordoracle

int main(int argc, char** argv) {
  using namespace wordoracle;
  const std::string_view stage = argc == 2 ? argv[1] : "";
  const std::string_view text = model_resource_text();
  if (stage == "warm") return warm(text);
  if (stage == "full") {
    const std::vector<std::string_view> words{"oracle"};
    return run_classification(words, text).empty();
  }
  const std::pair<std::string_view, Stage> stages[] = {
      {"decode", Stage::kDecode},
      {"reader", Stage::kReader},
      {"search", Stage::kSearch},
      {"cipher", Stage::kCipher}};
  for (const auto& [name, value] : stages) {
    if (stage == name) return run_stages(text, value) == 0;
  }
  std::fprintf(stderr,
               "usage: %s decode|reader|search|cipher|full|warm\n", argv[0]);
  return 2;
}
