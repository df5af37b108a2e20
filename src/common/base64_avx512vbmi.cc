// The AVX-512 VBMI kernel: blocks of 64 characters (after Muła and Lemire,
// "Base64 encoding and decoding at almost the speed of a memory copy", 2020).
// Each character indexes a 128-entry table by its low seven bits; the entry is
// the character's value, or 0x80 outside the alphabet. A character of 0x80 or
// above, whose low bits index the table all the same, has the high bit set
// itself, so a block is wholly in the alphabet iff no byte of character |
// value has its high bit. Two multiply-adds pack the values, and one more
// permutation compacts the 48 bytes.
#include <immintrin.h>

#include <array>

#include "common/base64_kernels.h"
#include "common/cpu_features.h"

namespace wordoracle::base64_kernels {
namespace {

struct VbmiTables {
  alignas(64) std::array<std::uint8_t, 128> values;
  // Output byte j of a block: byte 2 - j % 3 of its group j / 3, as the
  // groups' 24 bits lie in their 32-bit lanes, least significant first.
  alignas(64) std::array<std::uint8_t, 64> group_order;
};

constexpr VbmiTables make_vbmi_tables(const Table& table) {
  VbmiTables t{};
  for (int c = 0; c < 128; ++c) {
    t.values[c] = table[c] == kNotInAlphabet ? 0x80 : table[c];
  }
  for (int j = 0; j < 48; ++j) {
    t.group_order[j] = static_cast<std::uint8_t>(j / 3 * 4 + 2 - j % 3);
  }
  return t;
}

constexpr VbmiTables kStandard = make_vbmi_tables(kStandardTable);
constexpr VbmiTables kUrlSafe = make_vbmi_tables(kUrlSafeTable);

}  // namespace

WORDORACLE_TARGET("avx512f,avx512bw,avx512vbmi")
std::size_t decode_blocks_avx512_vbmi(const unsigned char* in, std::size_t n,
                                      std::uint8_t* out,
                                      Base64Alphabet alphabet) {
  const VbmiTables& t =
      alphabet == Base64Alphabet::kStandard ? kStandard : kUrlSafe;
  const __m512i values_low = _mm512_load_si512(t.values.data());
  const __m512i values_high = _mm512_load_si512(t.values.data() + 64);
  const __m512i group_order = _mm512_load_si512(t.group_order.data());
  // Pairs of values a, b into a * 64 + b; pairs of those into 24 bits.
  const __m512i merge_pairs = _mm512_set1_epi32(0x01400140);
  const __m512i merge_quads = _mm512_set1_epi32(0x00011000);
  constexpr __mmask64 kGroupBytes = (std::uint64_t{1} << 48) - 1;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64, out += 48) {
    prefetch_ahead(in + i, 64);
    const __m512i c = _mm512_loadu_si512(in + i);
    const __m512i v = _mm512_permutex2var_epi8(values_low, c, values_high);
    if (_mm512_movepi8_mask(_mm512_or_si512(c, v)) != 0) break;
    __m512i bits = _mm512_maddubs_epi16(v, merge_pairs);
    bits = _mm512_madd_epi16(bits, merge_quads);
    // The 48 bytes in order, and 16 zeros after them.
    bits = _mm512_maskz_permutexvar_epi8(kGroupBytes, group_order, bits);
    _mm512_storeu_si512(out, bits);
  }
  return i;
}

}  // namespace wordoracle::base64_kernels
