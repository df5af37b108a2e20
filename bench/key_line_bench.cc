// Timings of the key-line search over the stored resource's bytes, in-process,
// with Google Benchmark:
//
//   cmake -S . -B build/bench -DWORDORACLE_BENCH=ON -DWORDORACLE_TESTS=OFF
//   cmake --build build/bench -j2 --target wordoracle_key_line_bench
//   build/bench/bench/wordoracle_key_line_bench
//
// The bytes are decoded once and searched in place, so the figures leave out
// the decoding. The setting found is dropped unseen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/base64.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

const std::vector<std::uint8_t>& resource_bytes() {
  static const std::vector<std::uint8_t> bytes =
      *decode_base64(model_resource_text(), Base64Alphabet::kStandard);
  return bytes;
}

// The one-piece form over the whole decoded resource.
void BM_GetSettingWhole(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = resource_bytes();
  for (auto _ : state) {
    std::optional<SecretBytes> setting = get_setting(bytes, kKeyTag);
    benchmark::DoNotOptimize(setting->data());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_GetSettingWhole)->Unit(benchmark::kMicrosecond);

// The same bytes fed to a search in pieces of the given size, as a run that
// decodes the resource piece by piece hands them over.
void BM_SettingSearchPieces(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = resource_bytes();
  const std::span<const std::uint8_t> all = bytes;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    SettingSearch search(kKeyTag);
    for (std::size_t begin = 0; begin < all.size(); begin += size) {
      search.feed(all.subspan(begin, std::min(size, all.size() - begin)));
    }
    std::optional<SecretBytes> setting = search.finish();
    benchmark::DoNotOptimize(setting->data());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SettingSearchPieces)
    ->Arg(12 * 1024)
    ->Arg(4096)
    ->Arg(64)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wordoracle

BENCHMARK_MAIN();
