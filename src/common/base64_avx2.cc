// The AVX2 kernel: blocks of 32 characters.
//
// A character is classified by its two nibbles: bit h - 2 of in_row[low
// nibble] is set iff the character with high nibble h (2 to 7) is in the
// alphabet, and bit 7 is never set; row[h] is bit h - 2 for h from 2 to 7 and
// bit 7 for every other high nibble, whose characters are all outside. So a
// character is outside iff row & ~in_row is non-zero. The in_row lookup takes
// the character itself as its index, which gives 0 for a character of 0x80 or
// above: with row's bit 7, such a character is outside without masking its low
// nibble first. A character's value is then the character plus roll[slot]: the
// slot is its high nibble, within which the alphabet is one run of consecutive
// values, but for the 64th character, whose slot is 0, the slot of no alphabet
// character (make_avx2_tables checks both).
#include <immintrin.h>

#include <array>

#include "common/base64_kernels.h"
#include "common/cpu_features.h"

namespace wordoracle::base64_kernels {
namespace {

struct Avx2Tables {
  std::array<std::int8_t, 16> in_row;
  std::array<std::int8_t, 16> row;
  std::array<std::int8_t, 16> roll;
  char sixty_three;
};

constexpr Avx2Tables make_avx2_tables(const Table& table) {
  Avx2Tables t{};
  for (int c = 0; c < 256; ++c) {
    if (table[c] == 63) t.sixty_three = static_cast<char>(c);
  }
  for (int h = 0; h < 16; ++h) {
    t.row[h] =
        static_cast<std::int8_t>(h >= 2 && h <= 7 ? 1 << (h - 2) : 1 << 7);
  }
  for (int l = 0; l < 16; ++l) {
    int in_row = 0;
    for (int h = 2; h <= 7; ++h) {
      if (table[h * 16 + l] != kNotInAlphabet) in_row |= 1 << (h - 2);
    }
    t.in_row[l] = static_cast<std::int8_t>(in_row);
  }
  std::array<bool, 16> used{};
  for (int c = 0; c < 256; ++c) {
    if (table[c] == kNotInAlphabet) continue;
    const int slot = table[c] == 63 ? 0 : c >> 4;
    const auto roll = static_cast<std::int8_t>(table[c] - c);
    if (used[slot] && t.roll[slot] != roll) {
      throw "two offsets in one slot";  // not a constant expression: no build
    }
    used[slot] = true;
    t.roll[slot] = roll;
  }
  return t;
}

constexpr Avx2Tables kStandard = make_avx2_tables(kStandardTable);
constexpr Avx2Tables kUrlSafe = make_avx2_tables(kUrlSafeTable);

[[gnu::always_inline]] inline WORDORACLE_TARGET("avx2") __m256i
    broadcast(const std::array<std::int8_t, 16>& lanes) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data())));
}

// The kernel's constants, in registers.
struct Avx2Constants {
  __m256i in_row, row, roll, low_nibble, sixty_three;
  __m256i merge_pairs, merge_quads, group_order;
};

[[gnu::always_inline]] inline WORDORACLE_TARGET("avx2") Avx2Constants
    avx2_constants(const Avx2Tables& t) {
  return {
      broadcast(t.in_row), broadcast(t.row), broadcast(t.roll),
      _mm256_set1_epi8(0x0F), _mm256_set1_epi8(t.sixty_three),
      // Pairs of values a, b into a * 64 + b; pairs of those into 24 bits.
      _mm256_set1_epi32(0x01400140), _mm256_set1_epi32(0x00011000),
      // The three bytes of each 32-bit group, most significant first, packed
      // into 12 bytes of each half; the 4 bytes after them are zero.
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)};
}

// A block of 32 characters: the characters and their high nibbles.
struct Avx2Block {
  __m256i c, high;
};

[[gnu::always_inline]] inline WORDORACLE_TARGET("avx2") Avx2Block
    avx2_load(const Avx2Constants& k, const unsigned char* p) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return {c, _mm256_and_si256(_mm256_srli_epi32(c, 4), k.low_nibble)};
}

// Non-zero in every byte of the block whose character is outside the
// alphabet.
[[gnu::always_inline]] inline WORDORACLE_TARGET("avx2") __m256i
    avx2_outside(const Avx2Constants& k, const Avx2Block& b) {
  return _mm256_andnot_si256(_mm256_shuffle_epi8(k.in_row, b.c),
                             _mm256_shuffle_epi8(k.row, b.high));
}

// Writes at out the 24 bytes of a block, and 4 zeros: each half's 12 bytes
// stored where they go, the high half's over the low half's zeros. (Two
// stores measured faster than putting the halves together first: the
// permutation waits for the same unit as the byte shuffles.) The bytes mean
// nothing where the block holds a character outside the alphabet.
[[gnu::always_inline]] inline WORDORACLE_TARGET("avx2") void avx2_decode(
    const Avx2Constants& k, const Avx2Block& b, std::uint8_t* out) {
  // The high nibble, or 0 for the 64th character: the comparison gives 0xFF
  // there, which the saturating subtraction takes the nibble down to 0 by.
  const __m256i slot =
      _mm256_subs_epu8(b.high, _mm256_cmpeq_epi8(b.c, k.sixty_three));
  __m256i v = _mm256_add_epi8(b.c, _mm256_shuffle_epi8(k.roll, slot));
  v = _mm256_maddubs_epi16(v, k.merge_pairs);
  v = _mm256_madd_epi16(v, k.merge_quads);
  v = _mm256_shuffle_epi8(v, k.group_order);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12),
                   _mm256_extracti128_si256(v, 1));
}

}  // namespace

// Four blocks go through each round of the main loop: all four are decoded,
// and one test then tells whether the round stands. The blocks after the last
// whole round, or of a round that did not stand, are taken one at a time.
WORDORACLE_TARGET("avx2")
std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t n,
                               std::uint8_t* out, Base64Alphabet alphabet) {
  const Avx2Constants k = avx2_constants(
      alphabet == Base64Alphabet::kStandard ? kStandard : kUrlSafe);
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128, out += 96) {
    prefetch_ahead(in + i, 128);
    __m256i bad = _mm256_setzero_si256();
    for (int j = 0; j < 4; ++j) {
      const Avx2Block b = avx2_load(k, in + i + 32 * j);
      bad = _mm256_or_si256(bad, avx2_outside(k, b));
      avx2_decode(k, b, out + 24 * j);
    }
    if (!_mm256_testz_si256(bad, bad)) break;
  }
  for (; i + 32 <= n; i += 32, out += 24) {
    const Avx2Block b = avx2_load(k, in + i);
    const __m256i bad = avx2_outside(k, b);
    if (!_mm256_testz_si256(bad, bad)) break;
    avx2_decode(k, b, out);
  }
  return i;
}

}  // namespace wordoracle::base64_kernels
