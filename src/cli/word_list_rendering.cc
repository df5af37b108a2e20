#include "cli/word_list_rendering.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "cli/fixed_texts.h"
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

void append_word_list(std::string& out,
                      std::span<const std::string_view> words) {
  std::u32string code_points;  // of one word at a time
  out.push_back('[');
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out += ", ";
    decode_argument(words[i], code_points);
    append_quoted_word(out, code_points);
  }
  out.push_back(']');
}

std::string result_text(std::span<const std::string_view> words,
                        std::span<const std::uint8_t> classes,
                        std::span<const std::string_view> labels) {
  assert(!words.empty() && classes.size() == words.size());
  std::size_t word_bytes = 0;
  std::size_t label_bytes = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    word_bytes += words[i].size();
    label_bytes += labels[classes[i]].size();
  }
  std::string out;
  if (labels[classes[0]] == kEventWord) {
    // The joined line. A quoted word is its bytes and two marks unless it
    // needs escapes; the string grows if it does.
    out.reserve(word_bytes + 4 * words.size() + label_bytes + 4);
    append_word_list(out, words);
    out += ": ";
    for (const std::uint8_t c : classes) out += labels[c];
    out.push_back('\n');
    return out;
  }
  // A line per word, written into a text of its exact size.
  out.resize(word_bytes + label_bytes + 3 * words.size());
  char* p = out.data();
  const auto put = [&p](std::string_view text) {
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    put(words[i]);
    put(": ");
    put(labels[classes[i]]);
    *p++ = '\n';
  }
  assert(p == out.data() + out.size());
  return out;
}

}  // namespace wordoracle
