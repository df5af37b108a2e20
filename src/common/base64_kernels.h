// The base64 decoder's kernels, one file for each instruction set:
// base64_avx512vbmi.cc, base64_avx2.cc and base64_portable.cc. base64.cc
// lists them and chooses one; nothing else calls them.
//
// A kernel decodes blocks of its size from the start of in[0, n) while every
// character of a block is in the alphabet, and returns the characters
// consumed, a multiple of 4: their bytes are out[0, consumed / 4 * 3). It
// stops at the first block that holds a character outside the alphabet, or
// for want of a whole block. Past the last byte decoded it may write anything,
// up to Base64StreamDecoder's slack beyond the most the characters could
// decode to.
// REQUIRES: the processor runs the kernel's instructions
// (common/cpu_features.h).
#ifndef WORDORACLE_COMMON_BASE64_KERNELS_H_
#define WORDORACLE_COMMON_BASE64_KERNELS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/base64.h"

namespace wordoracle::base64_kernels {

inline constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Each character's value in an alphabet, or kNotInAlphabet.
using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table(char sixty_two, char sixty_three) {
  Table table{};
  table.fill(kNotInAlphabet);
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) {
    table['0' + i] = static_cast<std::uint8_t>(52 + i);
  }
  table[static_cast<unsigned char>(sixty_two)] = 62;
  table[static_cast<unsigned char>(sixty_three)] = 63;
  return table;
}

inline constexpr Table kStandardTable = make_table('+', '/');
inline constexpr Table kUrlSafeTable = make_table('-', '_');

constexpr const Table& table_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;
}

// The kernels, as described at the top.
std::size_t decode_blocks_avx512_vbmi(const unsigned char* in, std::size_t n,
                                      std::uint8_t* out,
                                      Base64Alphabet alphabet);
std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t n,
                               std::uint8_t* out, Base64Alphabet alphabet);
std::size_t decode_blocks_portable(const unsigned char* in, std::size_t n,
                                   std::uint8_t* out, Base64Alphabet alphabet);

}  // namespace wordoracle::base64_kernels

#endif  // WORDORACLE_COMMON_BASE64_KERNELS_H_
