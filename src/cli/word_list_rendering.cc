#include "cli/word_list_rendering.h"

#include <algorithm>

#include "common/utf8.h"
#include "descriptors/unicode.h"

namespace wordoracle {
namespace {

// Appends a backslash, the letter and the code point in `digits` lowercase
// hexadecimal digits.
void append_hex_escape(std::string& out, char letter, char32_t code_point,
                       int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back(letter);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHex[(code_point >> shift) & 0xF]);
  }
}

}  // namespace

void append_quoted_word(std::string& out, std::u32string_view word) {
  const bool has_apostrophe = word.find(U'\'') != word.npos;
  const bool has_double_quote = word.find(U'"') != word.npos;
  const char32_t quote = has_apostrophe && !has_double_quote ? U'"' : U'\'';
  out.push_back(static_cast<char>(quote));
  for (const char32_t c : word) {
    if (c == U'\\' || c == quote) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, 'x', c, 2);
    } else if (c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (is_printable(c)) {
      append_utf8(out, c);
    } else if (c <= 0xFF) {
      append_hex_escape(out, 'x', c, 2);
    } else if (c <= 0xFFFF) {
      append_hex_escape(out, 'u', c, 4);
    } else {
      append_hex_escape(out, 'U', c, 8);
    }
  }
  out.push_back(static_cast<char>(quote));
}

std::string render_word_list(std::span<const std::u32string> words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out += ", ";
    append_quoted_word(out, words[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace wordoracle
