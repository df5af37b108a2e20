// Timings of each stage of a classifying run, in-process, with Google
// Benchmark, on the embedded model resource:
//
//   cmake -S . -B build/bench -DWORDORACLE_BENCH=ON -DWORDORACLE_TESTS=OFF
//   cmake --build build/bench -j2 --target wordoracle_bench
//   build/bench/bench/wordoracle_bench
//
// In-process figures leave out what a fresh process pays (page faults, start
// and exit); bench/run.sh measures whole processes. Nothing secret is shown:
// labels are computed and dropped.
#include <benchmark/benchmark.h>

#include <exception>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/forest.h"
#include "classifier/leaf_masks.h"
#include "cli/classification_run.h"
#include "common/base64.h"
#include "common/utf8.h"
#include "descriptors/descriptors.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "labels/label_cipher.h"
#include "resource/forest_reader.h"
#include "resource/model_resource.h"
#include "tests/read_forest.h"

namespace wordoracle {
namespace {

// n words of 1 to 12 letters, some of them Greek or accented, drawn with a
// fixed seed: the same list on every run.
std::vector<std::string> make_words(std::size_t n) {
  static const char* const kPieces[] = {
      "a", "e", "o",        "r",        "s", "t", "n", "l",
      "k", "z", "\xc3\xa9", "\xce\xb8", "I", "W", "-", "'"};
  std::mt19937 random(7);
  std::vector<std::string> words(n);
  for (auto& w : words) {
    const std::size_t length = 1 + random() % 12;
    for (std::size_t i = 0; i < length; ++i) w += kPieces[random() % 16];
  }
  return words;
}

// The decoded resource, made once for the stages that read it.
const std::vector<std::uint8_t>& resource_bytes() {
  static const std::vector<std::uint8_t> bytes =
      *decode_base64(model_resource_text(), Base64Alphabet::kStandard);
  return bytes;
}

// Decoding the resource a piece at a time into one small buffer, as a run
// does.
void BM_DecodeResourceInPieces(benchmark::State& state) {
  const std::string_view text = model_resource_text();
  for (auto _ : state) {
    ResourceDecoder decoder(text);
    for (auto piece = decoder.next(); !piece.empty(); piece = decoder.next()) {
      benchmark::DoNotOptimize(piece.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeResourceInPieces)->Unit(benchmark::kMicrosecond);

// Decoding the whole text into a std::vector, which the heap recycles between
// iterations, with each decoder.
void BM_DecodeResourceToVector(benchmark::State& state, std::string_view name) {
  const Base64Kernel& decoder =
      name == "best" ? base64_decoders().best() : *base64_decoders().find(name);
  const std::string_view text = model_resource_text();
  for (auto _ : state) {
    auto bytes = decode_base64(text, Base64Alphabet::kStandard, decoder);
    benchmark::DoNotOptimize(bytes->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_DecodeResourceToVector, best, "best")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeResourceToVector, byte_wise, "byte-wise")
    ->Unit(benchmark::kMicrosecond);

void BM_ReadForest(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = resource_bytes();
  for (auto _ : state) {
    const CompactForest forest = read_forest(bytes);
    benchmark::DoNotOptimize(forest.nodes.data());
  }
}
BENCHMARK(BM_ReadForest)->Unit(benchmark::kMicrosecond);

// The key-line search, the key built from it and the cipher set up with it.
void BM_KeyLine(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = resource_bytes();
  for (auto _ : state) {
    const std::optional<SecretBytes> setting = get_setting(bytes, kKeyTag);
    const LabelCipher cipher = LabelCipher::set_up(build_key(*setting));
    benchmark::DoNotOptimize(&cipher);
  }
}
BENCHMARK(BM_KeyLine)->Unit(benchmark::kMicrosecond);

// Turning the words as they come from the command line into descriptor
// rows, a block at a time as a run does: UTF-8 decoding and encoding.
void BM_Descriptors(benchmark::State& state) {
  const auto words = make_words(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string_view> views(words.begin(), words.end());
  std::vector<DescriptorRow> rows(views.size());
  std::u32string code_points;
  for (auto _ : state) {
    generate_descriptors(views, rows, code_points);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Descriptors)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

std::vector<DescriptorRow> rows_of(std::size_t count) {
  const auto words = make_words(count);
  const std::vector<std::string_view> views(words.begin(), words.end());
  std::vector<DescriptorRow> rows(views.size());
  std::u32string code_points;
  generate_descriptors(views, rows, code_points);
  return rows;
}

// A list's prediction by the leaf masks, their set-up included.
void BM_Predict(benchmark::State& state) {
  const CompactForest forest = read_forest(resource_bytes());
  const auto words = make_words(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string_view> views(words.begin(), words.end());
  std::vector<std::uint8_t> classes(views.size());
  for (auto _ : state) {
    LeafMasks::of(forest)->predict(views, classes);
    benchmark::DoNotOptimize(classes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Predict)
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Arg(64)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// The same rows walked one by one.
void BM_PredictInPlace(benchmark::State& state) {
  const CompactForest forest = read_forest(resource_bytes());
  const std::vector<DescriptorRow> rows =
      rows_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const DescriptorRow& row : rows) {
      benchmark::DoNotOptimize(predict_class(forest, row));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PredictInPlace)
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Arg(32)
    ->Arg(64)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// Opening all six class labels, as a run whose words fall in every class does.
void BM_DecryptLabels(benchmark::State& state) {
  const CompactForest forest = read_forest(resource_bytes());
  const LabelCipher cipher =
      LabelCipher::set_up(build_key(*get_setting(resource_bytes(), kKeyTag)));
  for (auto _ : state) {
    for (const std::string& token : forest.labels) {
      std::string label = cipher.decrypt(token);
      benchmark::DoNotOptimize(label.data());
    }
  }
}
BENCHMARK(BM_DecryptLabels)->Unit(benchmark::kMicrosecond);

// A whole classification run, from the resource text to the text of the
// result lines.
void BM_ClassificationRun(benchmark::State& state) {
  const auto words = make_words(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string_view> views(words.begin(), words.end());
  for (auto _ : state) {
    try {
      const std::string out = run_classification(views, model_resource_text());
      benchmark::DoNotOptimize(out.data());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ClassificationRun)
    ->Arg(1)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wordoracle

BENCHMARK_MAIN();
