// The floor of a classifying run: a static process that embeds the model
// resource file, as the program does, and reads every byte of it once,
// summing them 16 at a time. Nothing the program does with its resource can
// take less than starting such a process and reading that text; bench/run.sh
// times the program against it.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" const char wordoracle_bench_text_begin[];
extern "C" const char wordoracle_bench_text_end[];

int main() {
  const auto* p =
      reinterpret_cast<const unsigned char*>(wordoracle_bench_text_begin);
  const auto* end =
      reinterpret_cast<const unsigned char*>(wordoracle_bench_text_end);
  __m128i sums = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
  }
  std::uint64_t sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                      static_cast<std::uint64_t>(
                          _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  for (; p < end; ++p) sum += *p;
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
