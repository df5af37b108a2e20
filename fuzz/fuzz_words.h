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

// The words of the text form (even first byte), as the argument bytes they
// are before decoding. REQUIRES: size > 0.
inline std::vector<std::string_view> arguments_from(const std::uint8_t* data,
                                                    std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  std::vector<std::string_view> arguments;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != text.npos;
       start = end + 1) {
    arguments.push_back(text.substr(start, end - start));
  }
  arguments.push_back(text.substr(start));
  return arguments;
}

inline std::vector<std::u32string> words_from(const std::uint8_t* data,
                                              std::size_t size) {
  std::vector<std::u32string> words;
  if (size == 0) return words;
  if ((data[0] & 1) == 0) {
    for (const std::string_view argument : arguments_from(data, size)) {
      words.push_back(decode_argument(argument));
    }
    return words;
  }
  ++data, --size;
  words.emplace_back();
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
  return words;
}

}  // namespace wordoracle::fuzz

#endif  // WORDORACLE_FUZZ_FUZZ_WORDS_H_
