#include "common/utf8.h"

namespace wordoracle {
namespace {

// What a lead byte of 0x80 or more allows: the well-formed byte sequences have
// a length fixed by the lead byte, a range for the second byte, and 0x80..0xBF
// for every later byte.
struct LeadForm {
  std::size_t length;  // 0 iff the byte starts no well-formed sequence
  unsigned char second_low, second_high;
  char32_t value;  // the lead byte's bits of the code point
};

LeadForm lead_form(unsigned char lead) {
  LeadForm form = {0, 0x80, 0xBF, 0};
  if (lead >= 0xC2 && lead <= 0xDF) {
    form.length = 2;
    form.value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    form.length = 3;
    form.value = lead & 0x0F;
    if (lead == 0xE0) form.second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) form.second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    form.length = 4;
    form.value = lead & 0x07;
    if (lead == 0xF0) form.second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) form.second_high = 0x8F;  // nothing above U+10FFFF
  }
  return form;
}

// true iff byte may stand at index i (>= 1) of a sequence of form.
bool fits(const LeadForm& form, std::size_t i, unsigned char byte) {
  return i == 1 ? byte >= form.second_low && byte <= form.second_high
                : byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

std::size_t well_formed_sequence(std::string_view text, std::size_t pos,
                                 char32_t* code_point) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  const LeadForm form = lead_form(lead);
  if (form.length == 0 || text.size() - pos < form.length) return 0;
  char32_t value = form.value;
  for (std::size_t i = 1; i < form.length; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[pos + i]);
    if (!fits(form, i, b)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *code_point = value;
  return form.length;
}

bool is_cut_sequence(std::string_view text) {
  if (text.empty()) return false;
  const LeadForm form = lead_form(static_cast<unsigned char>(text[0]));
  if (text.size() >= form.length) return false;  // also every lead < 0x80
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!fits(form, i, static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (Utf8Reader r(text); !r.done(); r.next()) {
    if (r.length() == 0) return false;
  }
  return true;
}

std::u32string decode_argument(std::string_view bytes) {
  std::u32string out;
  decode_argument(bytes, out);
  return out;
}

void decode_argument(std::string_view bytes, std::u32string& out) {
  out.clear();
  out.reserve(bytes.size());
  for (Utf8Reader r(bytes); !r.done(); r.next()) {
    out.push_back(r.length() != 0
                      ? r.code_point()
                      : 0xDC00 + static_cast<unsigned char>(bytes[r.pos()]));
  }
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
