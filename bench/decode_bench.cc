// Decoding speed of each base64 decoder on the model resource text, in-process,
// with Google Benchmark:
//
//   cmake -S . -B build/bench -DWORDORACLE_BENCH=ON -DWORDORACLE_TESTS=OFF
//   cmake --build build/bench -j2 --target wordoracle_decode_bench
//   build/bench/bench/wordoracle_decode_bench
//
// "whole" decodes the text into one vector of the resource's size; "pieces"
// decodes it 16 KiB of text at a time, as a run does, into one small buffer
// that every piece reuses, which stays in the processor's cache. The time is
// per resource.
// A decoder the processor cannot run is reported as skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/base64.h"

// The bytes of the resource file, linked in by the build.
extern "C" const char wordoracle_bench_text_begin[];
extern "C" const char wordoracle_bench_text_end[];

namespace wordoracle {
namespace {

constexpr std::size_t kPiece = 16 * 1024;

// The resource text: the file without its first line, which names the command
// that regenerates it.
std::string_view resource_text() {
  const std::string_view file(
      wordoracle_bench_text_begin,
      static_cast<std::size_t>(wordoracle_bench_text_end -
                               wordoracle_bench_text_begin));
  return file.substr(file.find('\n') + 1);
}

// The decoder named, or null after marking the benchmark skipped if this
// processor cannot run it.
const Base64Kernel* decoder_named(benchmark::State& state,
                                  std::string_view name) {
  const Base64Kernel* decoder = base64_decoders().find(name);
  if (decoder == nullptr) {
    state.SkipWithError("this processor cannot run the decoder");
  }
  return decoder;
}

void BM_Whole(benchmark::State& state, std::string_view name) {
  const Base64Kernel* decoder = decoder_named(state, name);
  if (decoder == nullptr) return;
  const std::string_view text = resource_text();
  for (auto _ : state) {
    auto bytes = decode_base64(text, Base64Alphabet::kStandard, *decoder);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

void BM_Pieces(benchmark::State& state, std::string_view name) {
  const Base64Kernel* decoder = decoder_named(state, name);
  if (decoder == nullptr) return;
  const std::string_view text = resource_text();
  std::vector<std::uint8_t> buffer(
      Base64StreamDecoder::output_capacity(kPiece));
  for (auto _ : state) {
    Base64StreamDecoder stream(Base64Alphabet::kStandard, *decoder);
    for (std::size_t start = 0; start < text.size(); start += kPiece) {
      benchmark::DoNotOptimize(
          stream.decode(text.substr(start, kPiece), buffer.data()));
      benchmark::ClobberMemory();
    }
    if (!stream.complete()) state.SkipWithError("the text does not decode");
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(text.size()));
}

#define WORDORACLE_DECODE_BENCHMARKS(name, decoder)                          \
  BENCHMARK_CAPTURE(BM_Whole, name, decoder)->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(BM_Pieces, name, decoder)->Unit(benchmark::kMicrosecond)

WORDORACLE_DECODE_BENCHMARKS(avx512_vbmi, "avx512-vbmi");
WORDORACLE_DECODE_BENCHMARKS(avx2, "avx2");
WORDORACLE_DECODE_BENCHMARKS(portable, "portable");
WORDORACLE_DECODE_BENCHMARKS(byte_wise, "byte-wise");

}  // namespace
}  // namespace wordoracle

BENCHMARK_MAIN();
