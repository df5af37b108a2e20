// Fuzz target: UTF-8 decoding and encoding of arbitrary bytes.
//
// The input is the byte string. What must hold: the table-driven decoder
// agrees, sequence by sequence, with the plain reference below, which decodes
// by the bit pattern first and then rejects overlong forms, surrogates and
// values above U+10FFFF; both lenient decoders keep exactly the well-formed
// sequences; and a command-line argument decoded with decode_argument and
// written back with append_utf8 gives its bytes back unchanged. Utf8Reader
// takes the same steps as the reference walk, and calls a step cut exactly
// when the bytes from it to the end are the start of a sequence that the
// lowest or the highest continuation bytes complete into a well-formed one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "tests/utf8_dropping.h"

namespace {

// Length of the well-formed sequence at text[pos] and its code point, or 0.
std::size_t reference_sequence(std::string_view text, std::size_t pos,
                               char32_t* code_point) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(text[pos + i]));
  };
  std::size_t length;
  std::uint32_t value;
  if (byte(0) < 0x80) {
    length = 1, value = byte(0);
  } else if ((byte(0) & 0xE0) == 0xC0) {
    length = 2, value = byte(0) & 0x1F;
  } else if ((byte(0) & 0xF0) == 0xE0) {
    length = 3, value = byte(0) & 0x0F;
  } else if ((byte(0) & 0xF8) == 0xF0) {
    length = 4, value = byte(0) & 0x07;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length]) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  if (value > 0x10FFFF) return 0;
  *code_point = value;
  return length;
}

// true iff the bytes, at most three, become a well-formed sequence when
// continuation bytes all 0x80 or all 0xBF follow. The well-formed values of a
// given length form a range with the surrogates cut out, and the values the
// continuations can complete lie in a range from the lowest to the highest
// completion, so one of those two is well-formed if any completion is.
bool reference_cut(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  char32_t unused;
  for (const char fill : {'\x80', '\xbf'}) {
    const std::string completed = std::string(text) + std::string(3, fill);
    const std::size_t length = reference_sequence(completed, 0, &unused);
    if (length > text.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace wordoracle;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Walk the text as the lenient decoders do, building their expected output.
  bool valid = true;
  std::u32string kept, argument;
  Utf8Reader reader(text);
  for (std::size_t pos = 0; pos < text.size(); reader.next()) {
    char32_t expected = 0, actual = 0;
    const std::size_t length = reference_sequence(text, pos, &expected);
    FUZZ_CHECK(well_formed_sequence(text, pos, &actual) == length);
    FUZZ_CHECK(!reader.done() && reader.pos() == pos &&
               reader.length() == length);
    FUZZ_CHECK(reader.cut() ==
               (length == 0 && reference_cut(text.substr(pos))));
    if (length != 0) {
      FUZZ_CHECK(actual == expected);
      FUZZ_CHECK(reader.code_point() == expected);
      kept.push_back(expected);
      argument.push_back(expected);
      pos += length;
    } else {
      valid = false;
      argument.push_back(0xDC00 + static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  FUZZ_CHECK(reader.done());
  for (std::size_t back = 0; back <= 4 && back <= text.size(); ++back) {
    const std::string_view tail = text.substr(text.size() - back);
    FUZZ_CHECK(is_cut_sequence(tail) == reference_cut(tail));
  }
  FUZZ_CHECK(is_valid_utf8(text) == valid);
  FUZZ_CHECK(decode_utf8_dropping_invalid(text) == kept);
  FUZZ_CHECK(decode_argument(text) == argument);

  std::string written;
  for (const char32_t c : argument) append_utf8(written, c);
  FUZZ_CHECK(written == text);

  // What the dropping decoder keeps is valid UTF-8 once written back.
  written.clear();
  for (const char32_t c : kept) append_utf8(written, c);
  FUZZ_CHECK(is_valid_utf8(written));
  FUZZ_CHECK(valid == (written == text));
  return 0;
}
