// Word lists made from fuzz input, shared by the targets that take words.
//
// The first byte picks the form of the rest; the words are split on zero:
// - even first byte: the rest is UTF-8 text, split on zero bytes, each word
//   decoded as a command-line argument (decode_argument), so ill-formed bytes
//   become the lone surrogates U+DC80..U+DCFF, as they do in a real run;
// - odd first byte: the rest is 32-bit little-endian code points, split on
//   U+0000, so any char32_t value at all reaches the code (a trailing
//   incomplete value is ignored).
// Empty input gives no words.
#ifndef WORDORACLE_FUZZ_FUZZ_WORDS_H_
#define WORDORACLE_FUZZ_FUZZ_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace wordoracle::fuzz {

inline std::vector<std::u32string> words_from(const std::uint8_t* data,
                                              std::size_t size) {
  std::vector<std::u32string> words;
  if (size == 0) return words;
  const bool raw_code_points = data[0] & 1;
  ++data, --size;
  words.emplace_back();
  if (raw_code_points) {
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
      const char32_t c = static_cast<char32_t>(data[i]) |
                         static_cast<char32_t>(data[i + 1]) << 8 |
                         static_cast<char32_t>(data[i + 2]) << 16 |
                         static_cast<char32_t>(data[i + 3]) << 24;
      if (c == 0) {
        words.emplace_back();
      } else {
        words.back().push_back(c);
      }
    }
  } else {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != text.npos;
         start = end + 1) {
      words.back() = decode_argument(text.substr(start, end - start));
      words.emplace_back();
    }
    words.back() = decode_argument(text.substr(start));
  }
  return words;
}

}  // namespace wordoracle::fuzz

#endif  // WORDORACLE_FUZZ_FUZZ_WORDS_H_
