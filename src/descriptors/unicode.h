// Character properties and case conversion at one fixed Unicode version.
//
// Everything here follows the tables generated into unicode_tables.cc, or a
// fixed list written out below, never the C library or the locale, so results
// do not depend on the machine.
#ifndef WORDORACLE_DESCRIPTORS_UNICODE_H_
#define WORDORACLE_DESCRIPTORS_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wordoracle {

enum class GeneralCategory : std::uint8_t {
  // clang-format off
  kLu, kLl, kLt, kLm, kLo,
  kMn, kMc, kMe,
  kNd, kNl, kNo,
  kPc, kPd, kPs, kPe, kPi, kPf, kPo,
  kSm, kSc, kSk, kSo,
  kZs, kZl, kZp,
  kCc, kCf, kCs, kCo, kCn,
  // clang-format on
};

// The general category of c; kCn for unassigned code points and for values
// above U+10FFFF.
GeneralCategory general_category(char32_t c);

// true iff c is a letter: general category Lu, Ll, Lt, Lm or Lo.
bool is_alphabetic(char32_t c);

// true iff c is one of the 29 whitespace code points: U+0009..U+000D,
// U+001C..U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. Defined here so that tables built at compile
// time use the same list.
constexpr bool is_whitespace(char32_t c) {
  if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || c >= 0x1C;
  if (c < 0x85) return false;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

// true iff c is printable: the blank U+0020, or any code point whose general
// category is none of Cc, Cf, Cs, Co, Cn, Zs, Zl and Zp.
bool is_printable(char32_t c);

// true iff c has the Cased property (letters with case, and a few others).
bool is_cased(char32_t c);

// true iff c has the Case_Ignorable property (marks, format characters,
// modifiers, apostrophes, full stops and colons, among others).
bool is_case_ignorable(char32_t c);

// The most code points that one code point lowercases to.
inline constexpr std::size_t kMaxLowerLength = 3;

// Writes the full default lowercase of text[i], read in its context, to out
// and returns how many code points it wrote (1 to kMaxLowerLength). The
// lowercase is untailored: one code point may become several (U+0130 becomes
// "i" U+0307). Only capital sigma looks at its neighbours: it becomes final
// sigma U+03C2 when a cased letter precedes it and none follows it
// (case-ignorable code points skipped on both sides), small sigma U+03C3
// otherwise; a code point that is both cased and case-ignorable counts as
// case-ignorable. Values above U+10FFFF and surrogates are written unchanged.
// REQUIRES: i < text.size(), out has room for kMaxLowerLength code points.
std::size_t to_lower_at(std::u32string_view text, std::size_t i, char32_t* out);

}  // namespace wordoracle

#endif  // WORDORACLE_DESCRIPTORS_UNICODE_H_
