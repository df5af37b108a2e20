// Timings of each stage of a classifying run, in-process, with Google
// Benchmark:
//
//   cmake -S . -B build/bench -DWORDORACLE_BENCH=ON -DWORDORACLE_TESTS=OFF
//   cmake --build build/bench -j2 --target wordoracle_bench
//   build/bench/bench/wordoracle_bench
//
// The resource text is the embedded model resource when the tree has one,
// else a stand-in of the same size (bench/CMakeLists.txt).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"
#include "descriptors/descriptors.h"

extern "C" const char wordoracle_bench_text_begin[];
extern "C" const char wordoracle_bench_text_end[];

namespace wordoracle {
namespace {

// The resource text: the embedded file without its first line, which names
// the command that made it.
std::string_view resource_text() {
  const std::string_view file(
      wordoracle_bench_text_begin,
      static_cast<std::size_t>(wordoracle_bench_text_end - wordoracle_bench_text_begin));
  return file.substr(file.find('\n') + 1);
}

// n words of 1 to 12 letters, some of them Greek or accented, drawn with a
// fixed seed: the same list on every run.
std::vector<std::string> make_words(std::size_t n) {
  static const char* const kPieces[] = {"a", "e", "o", "r", "s", "t", "n", "l",
                                        "k", "z", "\xc3\xa9", "\xce\xb8", "I",
                                        "W", "-", "'"};
  std::mt19937 random(7);
  std::vector<std::string> words(n);
  for (auto& w : words) {
    const std::size_t length = 1 + random() % 12;
    for (std::size_t i = 0; i < length; ++i) w += kPieces[random() % 16];
  }
  return words;
}

void BM_DecodeResource(benchmark::State& state, Base64Decoder decoder) {
  if (!base64_decoder_available(decoder)) {
    state.SkipWithError("this processor cannot run the decoder");
    return;
  }
  const std::string_view text = resource_text();
  for (auto _ : state) {
    auto bytes = decode_base64_to_buffer(text, Base64Alphabet::kStandard, decoder);
    benchmark::DoNotOptimize(bytes->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_DecodeResource, best, Base64Decoder::kBest)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeResource, avx2, Base64Decoder::kAvx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeResource, portable, Base64Decoder::kPortable)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeResource, byte_wise, Base64Decoder::kByteWise)->Unit(benchmark::kMicrosecond);

// The same decoding into a std::vector, which the heap recycles between
// iterations: the decoder's own speed, without fresh pages.
void BM_DecodeResourceToVector(benchmark::State& state) {
  const std::string_view text = resource_text();
  for (auto _ : state) {
    auto bytes = decode_base64(text, Base64Alphabet::kStandard);
    benchmark::DoNotOptimize(bytes->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeResourceToVector)->Unit(benchmark::kMicrosecond);

// Turning the words as they come from the command line into the descriptor
// table: UTF-8 decoding and encoding.
void BM_Descriptors(benchmark::State& state) {
  const auto words = make_words(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::u32string> decoded;
    decoded.reserve(words.size());
    for (const auto& w : words) decoded.push_back(decode_argument(w));
    auto table = generate_descriptors(decoded);
    benchmark::DoNotOptimize(table.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Descriptors)->Arg(1)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wordoracle

BENCHMARK_MAIN();
