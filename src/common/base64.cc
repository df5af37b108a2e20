#include "common/base64.h"

#include <immintrin.h>

#include <array>
#include <cassert>
#include <cstring>

#include "common/cpu_features.h"

namespace wordoracle {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;

using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table(char sixty_two, char sixty_three) {
  Table table{};
  table.fill(kNotInAlphabet);
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table[static_cast<unsigned char>(sixty_two)] = 62;
  table[static_cast<unsigned char>(sixty_three)] = 63;
  return table;
}

// Portable fast path: one table per position in a group, each giving the
// character's six bits already in place in the group's 24, or kBad for a
// character outside the alphabet; a group is the OR of four lookups.
constexpr std::uint32_t kBad = 0x01000000;

struct PortableTables {
  std::array<std::array<std::uint32_t, 256>, 4> at;
};

constexpr PortableTables make_portable_tables(const Table& table) {
  PortableTables tables{};
  for (int position = 0; position < 4; ++position) {
    for (int c = 0; c < 256; ++c) {
      tables.at[position][c] = table[c] == kNotInAlphabet
                                   ? kBad
                                   : std::uint32_t{table[c]}
                                         << (6 * (3 - position));
    }
  }
  return tables;
}

// The 24 bits of a group, or kBad set when one of its characters is outside
// the alphabet.
inline std::uint32_t group_bits(const PortableTables& t,
                                const unsigned char* in) {
  return t.at[0][in[0]] | t.at[1][in[1]] | t.at[2][in[2]] | t.at[3][in[3]];
}

// Writes a group's three bytes, and one zero byte after them.
inline void store_group(std::uint32_t bits, std::uint8_t* out) {
  const std::uint32_t big_endian = __builtin_bswap32(bits << 8);
  std::memcpy(out, &big_endian, 4);
}

// Decodes 8-character blocks from the start of in[0, n) while every character
// of a block is in the alphabet; returns the characters consumed.
std::size_t decode_blocks_portable(const unsigned char* in, std::size_t n,
                                   std::uint8_t*& out_ref,
                                   const PortableTables& t) {
  std::uint8_t* out = out_ref;  // a local, which the stores cannot alias
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8, out += 6) {
    const std::uint32_t first = group_bits(t, in + i);
    const std::uint32_t second = group_bits(t, in + i + 4);
    if ((first | second) & kBad) break;
    store_group(first, out);
    store_group(second, out + 3);
  }
  out_ref = out;
  return i;
}

// AVX2 fast path. A character is classified by its two nibbles: bit h - 2 of
// in_row[low nibble] is set iff the character with high nibble h (2 to 7) is
// in the alphabet, and bit 7 is never set; row[h] is bit h - 2 for h from 2
// to 7 and bit 7 for every other high nibble, whose characters are all
// outside. So a character is outside iff row & ~in_row is non-zero. The
// in_row lookup takes the character itself as its index, which gives 0 for a
// character of 0x80 or above: with row's bit 7, such a character is outside
// without masking its low nibble first. A character's value is then the
// character plus roll[slot]: the slot is its high nibble, within which the
// alphabet is one run of consecutive values, but for the 64th character,
// whose slot is 0, the slot of no alphabet character (make_simd_tables checks
// both).
struct SimdTables {
  std::array<std::int8_t, 16> in_row;
  std::array<std::int8_t, 16> row;
  std::array<std::int8_t, 16> roll;
  char sixty_three;
};

constexpr SimdTables make_simd_tables(const Table& table, char sixty_three) {
  SimdTables t{};
  t.sixty_three = sixty_three;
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
    const int slot = c == static_cast<unsigned char>(sixty_three) ? 0 : c >> 4;
    const auto roll = static_cast<std::int8_t>(table[c] - c);
    if (used[slot] && t.roll[slot] != roll) {
      throw "two offsets in one slot";  // not a constant expression: no build
    }
    used[slot] = true;
    t.roll[slot] = roll;
  }
  return t;
}

#define WORDORACLE_AVX2 __attribute__((target("avx2")))
#define WORDORACLE_AVX2_INLINE \
  __attribute__((target("avx2"), always_inline)) inline

WORDORACLE_AVX2_INLINE __m256i
broadcast(const std::array<std::int8_t, 16>& lanes) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data())));
}

// The constants of the AVX2 decoder, in registers.
struct Avx2Constants {
  __m256i in_row, row, roll, low_nibble, sixty_three;
  __m256i merge_pairs, merge_quads, group_order, half_order;
};

WORDORACLE_AVX2_INLINE Avx2Constants avx2_constants(const SimdTables& t) {
  return {
      broadcast(t.in_row), broadcast(t.row), broadcast(t.roll),
      _mm256_set1_epi8(0x0F), _mm256_set1_epi8(t.sixty_three),
      // Pairs of values a, b into a * 64 + b; pairs of those into 24 bits.
      _mm256_set1_epi32(0x01400140), _mm256_set1_epi32(0x00011000),
      // The three bytes of each 32-bit group, most significant first, packed
      // into 12 bytes of each half, then the halves' 24 bytes together; the 8
      // bytes after them are zero.
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1),
      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)};
}

// A block of 32 characters: the characters and their high nibbles.
struct Avx2Block {
  __m256i c, high;
};

WORDORACLE_AVX2_INLINE Avx2Block avx2_load(const Avx2Constants& k,
                                           const unsigned char* p) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return {c, _mm256_and_si256(_mm256_srli_epi32(c, 4), k.low_nibble)};
}

// Non-zero in every byte of the block whose character is outside the
// alphabet.
WORDORACLE_AVX2_INLINE __m256i avx2_outside(const Avx2Constants& k,
                                            const Avx2Block& b) {
  return _mm256_andnot_si256(_mm256_shuffle_epi8(k.in_row, b.c),
                             _mm256_shuffle_epi8(k.row, b.high));
}

// Writes at out the 24 bytes of a block, and 8 zeros. The bytes mean nothing
// where the block holds a character outside the alphabet.
WORDORACLE_AVX2_INLINE void avx2_decode(const Avx2Constants& k,
                                        const Avx2Block& b, std::uint8_t* out) {
  // The high nibble, or 0 for the 64th character: the comparison gives 0xFF
  // there, which the saturating subtraction takes the nibble down to 0 by.
  const __m256i slot =
      _mm256_subs_epu8(b.high, _mm256_cmpeq_epi8(b.c, k.sixty_three));
  __m256i v = _mm256_add_epi8(b.c, _mm256_shuffle_epi8(k.roll, slot));
  v = _mm256_maddubs_epi16(v, k.merge_pairs);
  v = _mm256_madd_epi16(v, k.merge_quads);
  v = _mm256_shuffle_epi8(v, k.group_order);
  v = _mm256_permutevar8x32_epi32(v, k.half_order);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

// Decodes 32-character blocks from the start of in[0, n) while every character
// of a block is in the alphabet; returns the characters consumed. Four blocks
// go through each round of the main loop: all four are decoded, and one test
// then tells whether the round stands. The blocks after the last whole round,
// or of a round that did not stand, are taken one at a time.
WORDORACLE_AVX2 std::size_t decode_blocks_avx2(const unsigned char* in,
                                               std::size_t n,
                                               std::uint8_t*& out_ref,
                                               const SimdTables& t) {
  const Avx2Constants k = avx2_constants(t);
  std::uint8_t* out = out_ref;  // a local, which the stores cannot alias
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128, out += 96) {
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
  out_ref = out;
  return i;
}

// AVX-512 VBMI fast path (after Muła and Lemire, "Base64 encoding and decoding
// at almost the speed of a memory copy", 2020). Each of 64 characters indexes
// a 128-entry table by its low seven bits; the entry is the character's value,
// or 0x80 outside the alphabet. A character of 0x80 or above, whose low bits
// index the table all the same, has the high bit set itself, so a block is
// wholly in the alphabet iff no byte of character | value has its high bit.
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

#define WORDORACLE_AVX512_VBMI \
  __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Decodes 64-character blocks from the start of in[0, n) while every character
// of a block is in the alphabet; returns the characters consumed.
WORDORACLE_AVX512_VBMI std::size_t decode_blocks_avx512_vbmi(
    const unsigned char* in, std::size_t n, std::uint8_t*& out_ref,
    const VbmiTables& t) {
  const __m512i values_low = _mm512_load_si512(t.values.data());
  const __m512i values_high = _mm512_load_si512(t.values.data() + 64);
  const __m512i group_order = _mm512_load_si512(t.group_order.data());
  // Pairs of values a, b into a * 64 + b; pairs of those into 24 bits.
  const __m512i merge_pairs = _mm512_set1_epi32(0x01400140);
  const __m512i merge_quads = _mm512_set1_epi32(0x00011000);
  constexpr __mmask64 kGroupBytes = (std::uint64_t{1} << 48) - 1;
  std::uint8_t* out = out_ref;  // a local, which the stores cannot alias
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64, out += 48) {
    const __m512i c = _mm512_loadu_si512(in + i);
    const __m512i v = _mm512_permutex2var_epi8(values_low, c, values_high);
    if (_mm512_movepi8_mask(_mm512_or_si512(c, v)) != 0) break;
    __m512i bits = _mm512_maddubs_epi16(v, merge_pairs);
    bits = _mm512_madd_epi16(bits, merge_quads);
    // The 48 bytes in order, and 16 zeros after them.
    bits = _mm512_maskz_permutexvar_epi8(kGroupBytes, group_order, bits);
    _mm512_storeu_si512(out, bits);
  }
  out_ref = out;
  return i;
}

struct Alphabet {
  Table table;
  PortableTables portable;
  SimdTables simd;
  VbmiTables vbmi;
};

constexpr Alphabet make_alphabet(char sixty_two, char sixty_three) {
  const Table table = make_table(sixty_two, sixty_three);
  return {table, make_portable_tables(table),
          make_simd_tables(table, sixty_three), make_vbmi_tables(table)};
}

constexpr Alphabet kStandard = make_alphabet('+', '/');
constexpr Alphabet kUrlSafe = make_alphabet('-', '_');

const Alphabet& alphabet_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandard : kUrlSafe;
}

// Fast blocks from the start of in[0, n); returns the characters consumed.
// Each decoder stops either at a block with a character outside the alphabet,
// which ends the run, or for want of a whole block, which leaves the tail to
// the next smaller block size.
std::size_t decode_blocks(Base64Decoder decoder, const unsigned char* in,
                          std::size_t n, std::uint8_t*& out,
                          const Alphabet& alphabet) {
  std::size_t done = 0;
  switch (decoder) {
    case Base64Decoder::kAvx512Vbmi:
      done = decode_blocks_avx512_vbmi(in, n, out, alphabet.vbmi);
      if (n - done >= 64) return done;
      [[fallthrough]];
    case Base64Decoder::kAvx2:
      done += decode_blocks_avx2(in + done, n - done, out, alphabet.simd);
      if (n - done >= 32) return done;
      [[fallthrough]];
    case Base64Decoder::kPortable:
      return done + decode_blocks_portable(in + done, n - done, out,
                                           alphabet.portable);
    case Base64Decoder::kBest:
    case Base64Decoder::kByteWise:
      break;
  }
  return 0;
}

Base64Decoder best_decoder() {
  if (has_avx512_vbmi()) return Base64Decoder::kAvx512Vbmi;
  if (has_avx2()) return Base64Decoder::kAvx2;
  return Base64Decoder::kPortable;
}

}  // namespace

bool base64_decoder_available(Base64Decoder decoder) {
  switch (decoder) {
    case Base64Decoder::kAvx512Vbmi:
      return has_avx512_vbmi();
    case Base64Decoder::kAvx2:
      return has_avx2();
    case Base64Decoder::kBest:
    case Base64Decoder::kPortable:
    case Base64Decoder::kByteWise:
      break;
  }
  return true;
}

bool Base64StreamDecoder::Rule::feed(unsigned char c, std::uint8_t*& out) {
  if (c == '=') {
    // Padding counts only after two data characters of a group; once it
    // completes the group, the text ends here.
    return group_position_ >= 2 && group_position_ + ++pads_ >= 4;
  }
  const std::uint8_t value = table_[c];
  if (value == kNotInAlphabet) return false;
  pads_ = 0;
  bits_ = (bits_ << 6) | value;
  ++group_position_;
  // Each data character after the first of a group completes one byte.
  if (group_position_ == 2) {
    *out++ = static_cast<std::uint8_t>(bits_ >> 4);
  } else if (group_position_ == 3) {
    *out++ = static_cast<std::uint8_t>(bits_ >> 2);
  } else if (group_position_ == 4) {
    *out++ = static_cast<std::uint8_t>(bits_);
    group_position_ = 0;
    bits_ = 0;
  }
  return false;
}

Base64StreamDecoder::Base64StreamDecoder(Base64Alphabet alphabet,
                                         Base64Decoder decoder)
    : alphabet_(alphabet),
      decoder_(decoder == Base64Decoder::kBest ? best_decoder() : decoder),
      rule_(alphabet_of(alphabet).table.data()) {
  assert(base64_decoder_available(decoder_));
}

std::size_t Base64StreamDecoder::decode(std::string_view piece,
                                        std::uint8_t* const out_begin) {
  if (ended_) return 0;
  const Alphabet& alphabet = alphabet_of(alphabet_);
  const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::uint8_t* out = out_begin;
  std::size_t i = 0;
  // The fast decoders run only from a group boundary, where decoding a whole
  // block of data characters is what the rule would do with them. Where they
  // stop at a block with a character outside the alphabet, the rule goes on
  // past that character; they take over again at the next group boundary
  // after it. Where they stop for want of a whole block, the rule takes the
  // rest of the piece. A piece that starts inside a group gives them the
  // first group boundary.
  bool fast = true;
  while (i < n) {
    if (fast && rule_.at_group_boundary()) {
      i += decode_blocks(decoder_, in + i, n - i, out, alphabet);
      fast = false;
      if (i == n) break;
    }
    const unsigned char c = in[i++];
    fast = fast || alphabet.table[c] == kNotInAlphabet;
    if (rule_.feed(c, out)) {
      ended_ = true;
      break;
    }
  }
  return static_cast<std::size_t>(out - out_begin);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       Base64Alphabet alphabet,
                                                       Base64Decoder decoder) {
  Base64StreamDecoder stream(alphabet, decoder);
  std::vector<std::uint8_t> out(
      Base64StreamDecoder::output_capacity(text.size()));
  out.resize(stream.decode(text, out.data()));
  if (!stream.complete()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64_reference(
    std::string_view text, Base64Alphabet alphabet) {
  Base64StreamDecoder::Rule rule(alphabet_of(alphabet).table.data());
  std::vector<std::uint8_t> out(
      Base64StreamDecoder::output_capacity(text.size()));
  std::uint8_t* end = out.data();
  bool padded = false;
  for (const char c : text) {
    padded = rule.feed(static_cast<unsigned char>(c), end);
    if (padded) break;
  }
  if (!padded && !rule.at_group_boundary()) return std::nullopt;
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

}  // namespace wordoracle
