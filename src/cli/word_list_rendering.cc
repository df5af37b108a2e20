#include "cli/word_list_rendering.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "cli/fixed_texts.h"
#include "common/pages.h"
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

// Copies text's bytes to out. A short text, as a word usually is, is copied
// in place, by two loads that may overlap, and no more than its bytes are
// read or written.
void copy_bytes(std::string_view text, char* out) {
  const char* in = text.data();
  const std::size_t n = text.size();
  const auto copy_pair = [&]<typename Word>(Word) {
    Word first;
    Word last;
    std::memcpy(&first, in, sizeof(Word));
    std::memcpy(&last, in + n - sizeof(Word), sizeof(Word));
    std::memcpy(out, &first, sizeof(Word));
    std::memcpy(out + n - sizeof(Word), &last, sizeof(Word));
  };
  if (n >= 8 && n <= 16) {
    copy_pair(std::uint64_t{});
  } else if (n >= 4 && n < 8) {
    copy_pair(std::uint32_t{});
  } else if (n > 0 && n < 4) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  } else if (n > 16) {
    std::memcpy(out, in, n);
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
  std::vector<bool> seen(labels.size(), false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    word_bytes += words[i].size();
    label_bytes += labels[classes[i]].size();
    seen[classes[i]] = true;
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
  // A line per word, written into a text of its exact size. The end of a
  // line of each class (": ", the label and a line feed) is laid out once,
  // padded to whole blocks of kBlock bytes, and copied a whole block at a
  // time into room that the text has to spare past its end until the last
  // line is written.
  constexpr std::size_t kBlock = 32;
  constexpr std::string_view kSeparator = ": ";
  const auto end_size = [&](std::uint8_t c) {
    return kSeparator.size() + labels[c].size() + 1;
  };
  std::size_t longest_end = 0;
  for (std::size_t c = 0; c < labels.size(); ++c) {
    if (seen[c]) longest_end = std::max(longest_end, end_size(c));
  }
  const std::size_t stride = (longest_end + kBlock - 1) / kBlock * kBlock;
  std::string ends(labels.size() * stride, '\0');
  for (std::size_t c = 0; c < labels.size(); ++c) {
    if (!seen[c]) continue;
    const std::string end =
        std::string(kSeparator) + std::string(labels[c]) + '\n';
    end.copy(ends.data() + c * stride, end.size());
  }
  // A long list's text spans hundreds of pages, which are asked for in one
  // call (common/pages.h) before they are written.
  const std::size_t size = word_bytes + label_bytes + 3 * words.size();
  out.reserve(size + stride);
  populate_for_writing(out.data(), size + stride);
  out.resize(size + stride);
  char* p = out.data();
  for (std::size_t i = 0; i < words.size(); ++i) {
    copy_bytes(words[i], p);
    p += words[i].size();
    const char* end = ends.data() + classes[i] * stride;
    const std::size_t n = end_size(classes[i]);
    for (std::size_t k = 0; k < n; k += kBlock)
      std::memcpy(p + k, end + k, kBlock);
    p += n;
  }
  assert(p == out.data() + size);
  out.resize(size);
  return out;
}

}  // namespace wordoracle
