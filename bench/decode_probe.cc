// One resource decoding as a whole process, for the decoder and destination
// named on the command line, so that the levers of decoding can be weighed
// the way a run meets them: against the floor, with their page faults.
//
//   wordoracle_decode_probe DECODER DESTINATION
//     DECODER      best | avx512-vbmi | avx2 | portable | byte-wise
//     DESTINATION  vector | pieces
//
// "vector" decodes the whole text into a std::vector, and "pieces" decodes it
// 16 KiB of text at a time, as a run does, into one small buffer that every
// piece reuses. It prints the sum of the decoded bytes, so that nothing is
// left out.
#include <emmintrin.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "common/base64.h"

extern "C" const char wordoracle_bench_text_begin[];
extern "C" const char wordoracle_bench_text_end[];

namespace {

// The sum of the bytes, 16 at a time as the floor sums its text.
std::uint64_t sum_of(std::span<const std::uint8_t> bytes) {
  __m128i sums = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= bytes.size(); i += 16) {
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(b, _mm_setzero_si128()));
  }
  std::uint64_t sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                      static_cast<std::uint64_t>(
                          _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  for (; i < bytes.size(); ++i) sum += bytes[i];
  return sum;
}

constexpr char kUsage[] =
    "usage: %s best|avx512-vbmi|avx2|portable|byte-wise vector|pieces\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace wordoracle;
  const std::string_view decoder_name = argc == 3 ? argv[1] : "";
  const std::string_view destination = argc == 3 ? argv[2] : "";
  const Base64Kernel* decoder = decoder_name == "best"
                                    ? &base64_decoders().best()
                                    : base64_decoders().find(decoder_name);
  if (decoder == nullptr) {
    std::fprintf(stderr, kUsage, argv[0]);
    std::fprintf(stderr, "(or this processor cannot run that decoder)\n");
    return 2;
  }
  const std::string_view file(
      wordoracle_bench_text_begin,
      static_cast<std::size_t>(wordoracle_bench_text_end -
                               wordoracle_bench_text_begin));
  const std::string_view text = file.substr(file.find('\n') + 1);
  std::uint64_t sum = 0;
  if (destination == "vector") {
    const auto bytes = decode_base64(text, Base64Alphabet::kStandard, *decoder);
    if (!bytes) return 1;
    sum = sum_of(*bytes);
  } else if (destination == "pieces") {
    constexpr std::size_t kPiece = 16 * 1024;
    static std::uint8_t buffer[Base64StreamDecoder::output_capacity(kPiece)];
    Base64StreamDecoder stream(Base64Alphabet::kStandard, *decoder);
    for (std::size_t start = 0; start < text.size(); start += kPiece) {
      const std::size_t size =
          stream.decode(text.substr(start, kPiece), buffer);
      sum += sum_of({buffer, size});
    }
    if (!stream.complete()) return 1;
  } else {
    std::fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
