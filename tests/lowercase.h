// The lowercase of a whole text, for the tests and fuzz targets that check
// to_lower_at (descriptors/unicode.h) against the Unicode database: the
// program lowercases a word one position at a time as it reads it.
#ifndef WORDORACLE_TESTS_LOWERCASE_H_
#define WORDORACLE_TESTS_LOWERCASE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "descriptors/unicode.h"

namespace wordoracle {

// The full default lowercase of text, each position lowercased in its
// context by to_lower_at.
inline std::u32string to_lower(std::u32string_view text) {
  std::u32string lowered;
  lowered.reserve(text.size());
  char32_t buffer[kMaxLowerLength];
  for (std::size_t i = 0; i < text.size(); ++i) {
    lowered.append(buffer, to_lower_at(text, i, buffer));
  }
  return lowered;
}

}  // namespace wordoracle

#endif  // WORDORACLE_TESTS_LOWERCASE_H_
