/*
 * Answers category, case and lowercase queries from two-level tables, where a code point's high
 * bits pick a block and its low bits an entry. Category and case flags share one byte per code
 * point; lowercasing has its own tables. Capital sigma bypasses those and consults the case flags
 * of its neighbours instead. Values above U+10FFFF are turned away before any table is indexed.
 */
#include "descriptors/unicode.h"

#include "descriptors/unicode_tables.h"

namespace wordoracle {
namespace {

namespace tables = unicode_tables;

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// Keeps the bound that sizes callers' buffers equal to the array width that to_lower_at reads.
static_assert(sizeof(tables::LowerMapping::sequence) / sizeof(char32_t) ==
              kMaxLowerLength);

// The properties byte of c; Cn without flags above U+10FFFF.
std::uint8_t properties(char32_t c) {
  if (c > kLastCodePoint)
    return static_cast<std::uint8_t>(GeneralCategory::kCn);
  const unsigned block = tables::kPropertyIndex[c >> tables::kBlockShift];
  return tables::kPropertyBlocks[block * tables::kBlockSize +
                                 (c & (tables::kBlockSize - 1))];
}

// Capital sigma is final when a cased code point precedes it and none follows
// it, case-ignorable code points skipped on both sides. A code point that is
// both cased and case-ignorable is skipped, as the common scripting-language
// lowercasing does.
bool is_final_sigma(std::u32string_view text, std::size_t i) {
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(text[j - 1])) --j;
  // For ΟΔΟΣ at i = 3, Ο precedes and the text ends, so the sigma is final; a lone Σ stops here
  // with j == 0.
  if (j == 0 || !is_cased(text[j - 1])) return false;
  j = i + 1;
  while (j < text.size() && is_case_ignorable(text[j])) ++j;
  return j == text.size() || !is_cased(text[j]);
}

}  // namespace

GeneralCategory general_category(char32_t c) {
  return static_cast<GeneralCategory>(properties(c) & tables::kCategoryMask);
}

bool is_alphabetic(char32_t c) {
  // Relies on the enum listing the five letter categories first, Lu to Lo.
  return general_category(c) <= GeneralCategory::kLo;
}

bool is_printable(char32_t c) {
  // U+0020 is itself Zs, so the switch would reject it.
  if (c == 0x20) return true;
  switch (general_category(c)) {
    case GeneralCategory::kCc:
    case GeneralCategory::kCf:
    case GeneralCategory::kCs:
    case GeneralCategory::kCo:
    case GeneralCategory::kCn:
    case GeneralCategory::kZs:
    case GeneralCategory::kZl:
    case GeneralCategory::kZp:
      return false;
    default:
      return true;
  }
}

bool is_cased(char32_t c) { return properties(c) & tables::kCasedBit; }

bool is_case_ignorable(char32_t c) {
  return properties(c) & tables::kCaseIgnorableBit;
}

std::size_t to_lower_at(std::u32string_view text, std::size_t i,
                        char32_t* out) {
  const char32_t c = text[i];
  if (c == kCapitalSigma) {
    out[0] = is_final_sigma(text, i) ? kFinalSigma : kSmallSigma;
    return 1;
  }
  if (c > kLastCodePoint) {
    out[0] = c;
    return 1;
  }
  const unsigned block = tables::kLowerIndex[c >> tables::kBlockShift];
  const tables::LowerMapping& mapping =
      tables::kLowerMappings[tables::kLowerBlocks[block * tables::kBlockSize +
                                                  (c &
                                                   (tables::kBlockSize - 1))]];
  // A zero first element means a single-code-point result, stored as a signed offset from c.
  if (mapping.sequence[0] == 0) {
    out[0] =
        static_cast<char32_t>(static_cast<std::int32_t>(c) + mapping.delta);
    return 1;
  }
  std::size_t length = 0;
  // A zero ends a sequence shorter than the array: U+0130 writes "i" and U+0307, then returns 2.
  while (length < kMaxLowerLength && mapping.sequence[length] != 0) {
    out[length] = mapping.sequence[length];
    ++length;
  }
  return length;
}

}  // namespace wordoracle
