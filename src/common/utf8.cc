#include "common/utf8.h"

namespace wordoracle {

std::size_t well_formed_sequence(std::string_view text, std::size_t pos,
                                 char32_t* code_point) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[pos + i]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  // The well-formed byte sequences: the lead byte fixes the length and the
  // range allowed for the second byte; later bytes are 0x80..0xBF.
  std::size_t length;
  unsigned char second_low = 0x80, second_high = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(i);
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (b < low || b > high) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *code_point = value;
  return length;
}

bool is_valid_utf8(std::string_view text) {
  char32_t code_point;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = well_formed_sequence(text, pos, &code_point);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

namespace {

// Decodes text, handing each byte outside a well-formed sequence to
// on_invalid, which returns the code point to keep or 0xFFFFFFFF for none.
template <typename OnInvalid>
std::u32string decode(std::string_view text, OnInvalid on_invalid) {
  std::u32string out;
  out.reserve(text.size());
  char32_t code_point;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = well_formed_sequence(text, pos, &code_point);
    if (length != 0) {
      out.push_back(code_point);
      pos += length;
    } else {
      // Dropping one byte at a time drops exactly the maximal ill-formed
      // subparts: a continuation byte never starts a sequence of its own.
      const char32_t kept = on_invalid(static_cast<unsigned char>(text[pos]));
      if (kept != 0xFFFFFFFF) out.push_back(kept);
      ++pos;
    }
  }
  return out;
}

}  // namespace

std::u32string decode_utf8_dropping_invalid(std::string_view text) {
  return decode(text, [](unsigned char) -> char32_t { return 0xFFFFFFFF; });
}

std::u32string decode_argument(std::string_view bytes) {
  return decode(bytes, [](unsigned char b) -> char32_t { return 0xDC00 + b; });
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point >= 0xDC80 && code_point <= 0xDCFF) {
    out.push_back(static_cast<char>(code_point - 0xDC00));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace wordoracle
