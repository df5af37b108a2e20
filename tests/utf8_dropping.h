// UTF-8 read with every ill-formed byte dropped, whole: the reading the key
// line's search makes of the resource bytes (labels/key_line.h), written the
// plain way for the tests and fuzz targets that check it.
#ifndef WORDORACLE_TESTS_UTF8_DROPPING_H_
#define WORDORACLE_TESTS_UTF8_DROPPING_H_

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace wordoracle {

// Decodes text, dropping every byte that is not part of a well-formed sequence.
inline std::u32string decode_utf8_dropping_invalid(std::string_view text) {
  std::u32string out;
  for (Utf8Reader r(text); !r.done(); r.next()) {
    if (r.length() != 0) out.push_back(r.code_point());
  }
  return out;
}

}  // namespace wordoracle

#endif  // WORDORACLE_TESTS_UTF8_DROPPING_H_
