#include "common/base64.h"

#include <immintrin.h>

#include <array>
#include <cassert>
#include <cstring>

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

// The fast decoders store whole words of which only the leading bytes count,
// so the output needs this much room past the last decoded byte. What they
// leave there is zero.
constexpr std::size_t kSlack = 32;

// Room for the bytes of any text of text_size characters, slack included.
constexpr std::size_t output_capacity(std::size_t text_size) {
  return text_size / 4 * 3 + 2 + kSlack;
}

// The decoding rule, fed one character at a time.
class ByteWise {
 public:
  explicit ByteWise(const Table& table) : table_(table) {}

  // Feeds c, writing at out (and moving it past) any byte c completes. true iff
  // c is a "=" that completes the group: the text ends here.
  bool feed(unsigned char c, std::uint8_t*& out) {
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

  // true iff no data character of an unfinished group is pending. The whole
  // state is then at its start: bits_ and pads_ are zero too.
  bool at_group_boundary() const { return group_position_ == 0; }

 private:
  const Table& table_;
  std::uint32_t bits_ = 0;
  int group_position_ = 0;  // data characters read of the current group of four
  int pads_ = 0;            // "=" signs read since the last data character
};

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

// AVX2 fast path. A character is classified by its two nibbles: lo[low nibble]
// has bit h - 2 set iff the character with high nibble h (2 to 7) is outside
// the alphabet, and bit 6 always; hi[high nibble] is bit h - 2 for h from 2 to
// 7 and bit 6 for every other high nibble, whose characters are all outside.
// So a character is outside iff lo & hi is non-zero. Its value is then the
// character plus roll[slot], where the slot is the high nibble, with 8 added
// for the 64th character; within each slot the alphabet is one run of
// consecutive values (make_simd_tables checks that).
struct SimdTables {
  std::array<std::int8_t, 16> lo;
  std::array<std::int8_t, 16> hi;
  std::array<std::int8_t, 16> roll;
  char sixty_three;
};

constexpr SimdTables make_simd_tables(const Table& table, char sixty_three) {
  SimdTables t{};
  t.sixty_three = sixty_three;
  for (int h = 0; h < 16; ++h) {
    t.hi[h] =
        static_cast<std::int8_t>(h >= 2 && h <= 7 ? 1 << (h - 2) : 1 << 6);
  }
  for (int l = 0; l < 16; ++l) {
    int outside = 1 << 6;
    for (int h = 2; h <= 7; ++h) {
      if (table[h * 16 + l] == kNotInAlphabet) outside |= 1 << (h - 2);
    }
    t.lo[l] = static_cast<std::int8_t>(outside);
  }
  std::array<bool, 16> used{};
  for (int c = 0; c < 256; ++c) {
    if (table[c] == kNotInAlphabet) continue;
    const int slot =
        c == static_cast<unsigned char>(sixty_three) ? (c >> 4) | 8 : c >> 4;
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
  __m256i lut_lo, lut_hi, lut_roll, low_nibble, sixty_three, eight;
  __m256i merge_pairs, merge_quads, group_order, half_order;
};

WORDORACLE_AVX2_INLINE Avx2Constants avx2_constants(const SimdTables& t) {
  return {
      broadcast(t.lo), broadcast(t.hi), broadcast(t.roll),
      _mm256_set1_epi8(0x0F), _mm256_set1_epi8(t.sixty_three),
      _mm256_set1_epi8(8),
      // Pairs of values a, b into a * 64 + b; pairs of those into 24 bits.
      _mm256_set1_epi32(0x01400140), _mm256_set1_epi32(0x00011000),
      // The three bytes of each 32-bit group, most significant first, packed
      // into 12 bytes of each half, then the halves' 24 bytes together; the 8
      // bytes after them are zero.
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                       2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1),
      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)};
}

// Non-zero in every byte of c whose character is outside the alphabet; sets
// high to the characters' high nibbles.
WORDORACLE_AVX2_INLINE __m256i avx2_outside(const Avx2Constants& k, __m256i c,
                                            __m256i& high) {
  high = _mm256_and_si256(_mm256_srli_epi32(c, 4), k.low_nibble);
  const __m256i low = _mm256_and_si256(c, k.low_nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(k.lut_lo, low),
                          _mm256_shuffle_epi8(k.lut_hi, high));
}

// Writes at out the 24 bytes of a block of alphabet characters, and 8 zeros.
WORDORACLE_AVX2_INLINE void avx2_decode(const Avx2Constants& k, __m256i c,
                                        __m256i high, std::uint8_t* out) {
  const __m256i slot = _mm256_or_si256(
      high, _mm256_and_si256(_mm256_cmpeq_epi8(c, k.sixty_three), k.eight));
  __m256i v = _mm256_add_epi8(c, _mm256_shuffle_epi8(k.lut_roll, slot));
  v = _mm256_maddubs_epi16(v, k.merge_pairs);
  v = _mm256_madd_epi16(v, k.merge_quads);
  v = _mm256_shuffle_epi8(v, k.group_order);
  v = _mm256_permutevar8x32_epi32(v, k.half_order);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

WORDORACLE_AVX2_INLINE __m256i avx2_load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Decodes 32-character blocks from the start of in[0, n) while every character
// of a block is in the alphabet; returns the characters consumed. Two blocks
// go through each round of the main loop, with one test for both.
WORDORACLE_AVX2 std::size_t decode_blocks_avx2(const unsigned char* in,
                                               std::size_t n,
                                               std::uint8_t*& out_ref,
                                               const SimdTables& t) {
  const Avx2Constants k = avx2_constants(t);
  std::uint8_t* out = out_ref;  // a local, which the stores cannot alias
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64, out += 48) {
    const __m256i c0 = avx2_load(in + i);
    const __m256i c1 = avx2_load(in + i + 32);
    __m256i high0, high1;
    const __m256i bad =
        _mm256_or_si256(avx2_outside(k, c0, high0), avx2_outside(k, c1, high1));
    if (!_mm256_testz_si256(bad, bad)) break;
    avx2_decode(k, c0, high0, out);
    avx2_decode(k, c1, high1, out + 24);
  }
  // One block more, where a pair failed on its second block or fewer than 64
  // characters are left.
  if (i + 32 <= n) {
    const __m256i c = avx2_load(in + i);
    __m256i high;
    const __m256i bad = avx2_outside(k, c, high);
    if (_mm256_testz_si256(bad, bad)) {
      avx2_decode(k, c, high, out);
      i += 32;
      out += 24;
    }
  }
  out_ref = out;
  return i;
}

struct Alphabet {
  Table table;
  PortableTables portable;
  SimdTables simd;
};

constexpr Alphabet make_alphabet(char sixty_two, char sixty_three) {
  const Table table = make_table(sixty_two, sixty_three);
  return {table, make_portable_tables(table),
          make_simd_tables(table, sixty_three)};
}

constexpr Alphabet kStandard = make_alphabet('+', '/');
constexpr Alphabet kUrlSafe = make_alphabet('-', '_');

const Alphabet& alphabet_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandard : kUrlSafe;
}

bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// Fast blocks from the start of in[0, n); returns the characters consumed.
std::size_t decode_blocks(Base64Decoder decoder, const unsigned char* in,
                          std::size_t n, std::uint8_t*& out,
                          const Alphabet& alphabet) {
  std::size_t done = 0;
  if (decoder == Base64Decoder::kAvx2) {
    done = decode_blocks_avx2(in, n, out, alphabet.simd);
    // Shorter blocks for a tail of fewer than 32 characters.
    if (n - done >= 32) return done;
  }
  if (decoder == Base64Decoder::kByteWise) return 0;
  return done +
         decode_blocks_portable(in + done, n - done, out, alphabet.portable);
}

// Decodes text to out, which has room for output_capacity(text.size())
// bytes; returns the decoded size, or nothing iff the text does not decode.
std::optional<std::size_t> decode_into(std::string_view text,
                                       const Alphabet& alphabet,
                                       Base64Decoder decoder,
                                       std::uint8_t* const out_begin) {
  if (decoder == Base64Decoder::kBest) {
    decoder = has_avx2() ? Base64Decoder::kAvx2 : Base64Decoder::kPortable;
  }
  assert(base64_decoder_available(decoder));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  ByteWise rule(alphabet.table);
  std::uint8_t* out = out_begin;
  std::size_t i = 0;
  while (i < n) {
    // The fast decoders run only from a group boundary, where decoding a whole
    // block of data characters is what the rule would do with them.
    if (rule.at_group_boundary()) {
      i += decode_blocks(decoder, in + i, n - i, out, alphabet);
    }
    // The rule from the block that stopped them: past the first character
    // outside the alphabet, and on to the next group boundary (or, for a
    // short tail with nothing outside, to the end).
    bool passed_outside = false;
    while (i < n && !(passed_outside && rule.at_group_boundary())) {
      const unsigned char c = in[i++];
      passed_outside = passed_outside || alphabet.table[c] == kNotInAlphabet;
      if (rule.feed(c, out)) return static_cast<std::size_t>(out - out_begin);
    }
  }
  if (!rule.at_group_boundary()) return std::nullopt;
  return static_cast<std::size_t>(out - out_begin);
}

}  // namespace

bool base64_decoder_available(Base64Decoder decoder) {
  return decoder != Base64Decoder::kAvx2 || has_avx2();
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       Base64Alphabet alphabet,
                                                       Base64Decoder decoder) {
  std::vector<std::uint8_t> out(output_capacity(text.size()));
  const auto size =
      decode_into(text, alphabet_of(alphabet), decoder, out.data());
  if (!size) return std::nullopt;
  out.resize(*size);
  return out;
}

std::optional<ByteBuffer> decode_base64_to_buffer(std::string_view text,
                                                  Base64Alphabet alphabet,
                                                  Base64Decoder decoder) {
  ByteBuffer out(output_capacity(text.size()));
  const auto size =
      decode_into(text, alphabet_of(alphabet), decoder, out.data());
  if (!size) return std::nullopt;
  out.set_size(*size);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base64_reference(
    std::string_view text, Base64Alphabet alphabet) {
  ByteWise rule(alphabet_of(alphabet).table);
  std::vector<std::uint8_t> out(output_capacity(text.size()));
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
