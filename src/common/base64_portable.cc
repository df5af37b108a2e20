// The portable kernel: blocks of 8 characters, in plain C++ for any processor.
// One table per position in a group gives the character's six bits already in
// place in the group's 24, or kBad for a character outside the alphabet; a
// group is the OR of four lookups.
#include <array>
#include <cstring>

#include "common/base64_kernels.h"

namespace wordoracle::base64_kernels {
namespace {

constexpr std::uint32_t kBad = 0x01000000;

using PortableTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr PortableTables make_portable_tables(const Table& table) {
  PortableTables tables{};
  for (int position = 0; position < 4; ++position) {
    for (int c = 0; c < 256; ++c) {
      tables[position][c] = table[c] == kNotInAlphabet
                                ? kBad
                                : std::uint32_t{table[c]}
                                      << (6 * (3 - position));
    }
  }
  return tables;
}

constexpr PortableTables kStandard = make_portable_tables(kStandardTable);
constexpr PortableTables kUrlSafe = make_portable_tables(kUrlSafeTable);

// The 24 bits of a group, or kBad set when one of its characters is outside
// the alphabet.
inline std::uint32_t group_bits(const PortableTables& t,
                                const unsigned char* in) {
  return t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
}

// Writes a group's three bytes, and one zero byte after them.
inline void store_group(std::uint32_t bits, std::uint8_t* out) {
  const std::uint32_t big_endian = __builtin_bswap32(bits << 8);
  std::memcpy(out, &big_endian, 4);
}

}  // namespace

std::size_t decode_blocks_portable(const unsigned char* in, std::size_t n,
                                   std::uint8_t* out, Base64Alphabet alphabet) {
  const PortableTables& t =
      alphabet == Base64Alphabet::kStandard ? kStandard : kUrlSafe;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8, out += 6) {
    prefetch_ahead(in + i, 8);
    const std::uint32_t first = group_bits(t, in + i);
    const std::uint32_t second = group_bits(t, in + i + 4);
    if ((first | second) & kBad) break;
    store_group(first, out);
    store_group(second, out + 3);
  }
  return i;
}

}  // namespace wordoracle::base64_kernels
