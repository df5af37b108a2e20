// The run's stages as whole processes, each stage with all those before it,
// so that the runner (bench/spawn.cc) weighs what each adds to a fresh
// process, page faults included; the same stages timed warm in-process; and
// the phases of one run timed inside a fresh process.
//
//   wordoracle_stage_probe STAGE
//     decode  the resource text decoded piece by piece, as a run decodes it
//     reader  and each piece read by the forest reader, which hands each
//             tree to the walk of the word
//     search  and searched for the key line
//     cipher  and the cipher set up
//     full    the whole classification run on one word, its output dropped
//     warm    each of decode, reader and search 200 times in this process:
//             prints the fastest time of each in microseconds
//     phases  the stages of a run on one word, once, in this fresh process:
//             prints the microseconds each took, on one line
//
// Nothing secret is shown: labels are opened and dropped.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "classifier/forest.h"
#include "cli/classification_run.h"
#include "cli/word_list_rendering.h"
#include "descriptors/descriptors.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "labels/label_cipher.h"
#include "resource/forest_reader.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

enum class Stage { kDecode, kReader, kSearch, kCipher, kAll };

// The phases that run_stages marks, in order.
constexpr const char* kPhases[] = {"setup",   "pieces",  "forest", "cipher",
                                   "predict", "decrypt", "render", "release"};

double now_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 +
         static_cast<double>(now.tv_nsec) / 1e3;
}

// Runs the stages up to last on the resource text, for the one word
// "oracle", as a run on one word does: the word described first and walked
// through each tree as the reader hands it over. Calls mark() at the end of
// each phase that runs (kPhases). Gives a value that depends on all they
// did, so that none of it is left out.
template <typename Mark>
std::size_t run_stages(std::string_view text, Stage last, Mark mark) {
  std::size_t sum = 0;
  {
    const std::vector<std::string_view> words{"oracle"};
    std::vector<DescriptorRow> rows(words.size());
    std::u32string code_points;
    generate_descriptors(words, rows, code_points);
    WalkAsRead walk(rows);
    ResourceDecoder decoder(text);
    ForestReader forest_reader(decoder.byte_limit(), &walk);
    SettingSearch setting_search(kKeyTag);
    mark();
    for (auto piece = decoder.next(); !piece.empty(); piece = decoder.next()) {
      sum += piece[0];
      if (last >= Stage::kReader) forest_reader.feed(piece);
      if (last >= Stage::kSearch) setting_search.feed(piece);
    }
    decoder.finish();
    mark();
    if (last < Stage::kReader) return sum;
    const CompactForest forest = forest_reader.finish(decoder.decoded_size());
    mark();
    if (last < Stage::kSearch) return sum + forest.distributions.size();
    const std::optional<SecretBytes> setting = setting_search.finish();
    if (last < Stage::kCipher) return sum + setting.has_value();
    const LabelCipher cipher = LabelCipher::set_up(build_key(*setting));
    mark();
    std::vector<std::uint8_t> classes(words.size());
    walk.classes(forest.distributions, classes);
    mark();
    const std::string label = cipher.decrypt(forest.labels[classes[0]]);
    mark();
    if (last < Stage::kAll) return sum + label.size();
    const std::string_view labels[kClassCount] = {label, label, label,
                                                  label, label, label};
    sum += result_text(words, classes, labels).size();
    mark();
  }
  mark();
  return sum;
}

int warm(std::string_view text) {
  // The allocator keeps what a stage frees for the next one, so that the
  // figures are the stages' own work, not the pages the allocator would
  // hand back to the system and fault in again each time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  const std::pair<const char*, Stage> stages[] = {{"decode", Stage::kDecode},
                                                  {"reader", Stage::kReader},
                                                  {"search", Stage::kSearch}};
  for (const auto& [name, stage] : stages) {
    double fastest = 1e300;
    for (int i = 0; i < 200; ++i) {
      const double start = now_us();
      if (run_stages(text, stage, [] {}) == 0) return 1;
      fastest = std::min(fastest, now_us() - start);
    }
    std::printf("%s %.1f us\n", name, fastest);
  }
  return 0;
}

int phases(std::string_view text) {
  double marks[std::size(kPhases) + 1];
  std::size_t count = 0;
  marks[count++] = now_us();
  if (run_stages(text, Stage::kAll, [&] { marks[count++] = now_us(); }) == 0) {
    return 1;
  }
  for (std::size_t i = 1; i < count; ++i) {
    std::printf("%s%s %.1f", i == 1 ? "" : " ", kPhases[i - 1],
                marks[i] - marks[i - 1]);
  }
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace wordoracle

int main(int argc, char** argv) {
  using namespace wordoracle;
  const std::string_view stage = argc == 2 ? argv[1] : "";
  const std::string_view text = model_resource_text();
  if (stage == "warm") return warm(text);
  if (stage == "phases") return phases(text);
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
    if (stage == name) return run_stages(text, value, [] {}) == 0;
  }
  std::fprintf(stderr,
               "usage: %s decode|reader|search|cipher|full|warm|phases\n",
               argv[0]);
  return 2;
}
