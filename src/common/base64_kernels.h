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
//
// Every kernel asks for the text a page ahead of each step it takes
// (prefetch_ahead).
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

// The text a kernel asks for ahead of the block it decodes. In a fresh process
// the text comes from the page cache, not the processor's caches, and the
// processor's own prefetching stops at the end of each 4 KiB page: asked for a
// page ahead, it comes in while the blocks before it are decoded
// (docs/performance.md has the figures).
inline constexpr std::size_t kPrefetchAhead = 4096;
inline constexpr std::size_t kCacheLine = 64;

// Asks for the cache lines of the n characters at p, kPrefetchAhead bytes
// further on: a line for each kCacheLine characters, or one for fewer. The
// addresses may lie past the characters given, or past the text: a prefetch
// is a hint, which reads nothing the program sees and never faults.
inline void prefetch_ahead(const unsigned char* p, std::size_t n) {
  const std::uintptr_t ahead =
      reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead;
  for (std::size_t line = 0; line < n; line += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(ahead + line));
  }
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
