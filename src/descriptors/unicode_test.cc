/*
 * Checks the Unicode queries and to_lower in two ways: against data included from
 * unicode_samples.inc, and against literals written into the tests. The samples drive the
 * per-code-point comparison of category, lowercase, is_alphabetic and is_printable, while the
 * range lists are compared with is_cased and is_case_ignorable over the whole code space. The
 * helpers in the anonymous namespace turn a sample into the expected answer, so the expectations
 * do not come from the functions under test. The remaining tests pin boundaries: newly assigned
 * code points, surrogates, values past U+10FFFF, whitespace and the context-dependent capital
 * sigma.
 */
#include "descriptors/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <span>
#include <string>
#include <vector>

#include "tests/lowercase.h"

namespace wordoracle {

// The Unicode version of the generated tables, defined with them
// (unicode_tables.cc).
extern const std::string_view kUnicodeVersion;

namespace {

struct UnicodeSample {
  char32_t code_point;
  GeneralCategory category;
  char32_t lower[kMaxLowerLength];  // zeros: the code point itself
};

// Both ends are inclusive. The lookup below needs each list sorted by first and free of overlaps.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

using enum GeneralCategory;
#include "descriptors/testdata/unicode_samples.inc"

constexpr char32_t kLastCodePoint = 0x10FFFF;

// Zeros are padding and are left out, so {0x69, 0x307} gives two code points. An all-zero row
// gives the code point itself, which also makes a row for U+0000 come out right.
std::u32string expected_lower(const UnicodeSample& sample) {
  std::u32string lower;
  for (char32_t c : sample.lower) {
    if (c != 0) lower.push_back(c);
  }
  return lower.empty() ? std::u32string(1, sample.code_point) : lower;
}

// The expectation for is_alphabetic: the five letter categories only, so combining marks and
// letter numbers do not count.
bool is_letter(GeneralCategory category) {
  return category == kLu || category == kLl || category == kLt ||
         category == kLm || category == kLo;
}

// Includes kZs, and with it U+0020, so a caller has to except the plain space itself.
bool is_unprintable(GeneralCategory category) {
  return category == kCc || category == kCf || category == kCs ||
         category == kCo || category == kCn || category == kZs ||
         category == kZl || category == kZp;
}

TEST(UnicodeTest, VersionMatchesTheDatabaseOfTheSamples) {
  EXPECT_EQ(kUnicodeVersion, "12.1.0");
  EXPECT_EQ(kUnicodeVersion, kSampleUnicodeVersion);
}

TEST(UnicodeTest, SamplesCoverEveryCategory) {
  // One bit per category. set() throws std::out_of_range for a value of 30 or more, so an added
  // category needs a wider bitset.
  std::bitset<30> seen;
  for (const UnicodeSample& sample : kUnicodeSamples) {
    seen.set(static_cast<int>(sample.category));
  }
  EXPECT_TRUE(seen.all()) << seen;
}

// Every sampled code point, from every category and every one whose lowercase
// differs from itself, has the database's category, lowercase and derived
// tests.
TEST(UnicodeTest, TablesAgreeWithTheDatabaseSamples) {
  for (const UnicodeSample& sample : kUnicodeSamples) {
    const char32_t c = sample.code_point;
    // The cast makes the code point print as a number; C++20 deletes streaming a char32_t to a
    // narrow stream.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase
                                    << static_cast<std::uint32_t>(c));
    EXPECT_EQ(general_category(c), sample.category);
    EXPECT_EQ(is_alphabetic(c), is_letter(sample.category));
    EXPECT_EQ(is_printable(c), c == U' ' || !is_unprintable(sample.category));
    const std::u32string single(1, c);
    // Lowered alone, a capital sigma has no cased letter before it, so the final form does not
    // arise here.
    EXPECT_EQ(to_lower(single), expected_lower(sample));
  }
}

TEST(UnicodeTest, CasedAndCaseIgnorableMatchTheDatabaseEverywhere) {
  const auto in = [](std::span<const CodePointRange> ranges, char32_t c) {
    // Finds the first range that starts after c, which leaves the one before it as the only range
    // that can hold c. With ranges 41-5A and 61-7A, 0x5B lands on the second, and the first ends
    // at 0x5A, so the answer is false.
    const auto it =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](char32_t value, const CodePointRange& r) {
                           return value < r.first;
                         });
    // The begin() test must come first: for a c below the first range there is no previous element
    // to step back to.
    return it != ranges.begin() && c <= std::prev(it)->last;
  };
  int cased_mismatches = 0, ignorable_mismatches = 0;
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    // The comparison binds tighter than +=, so each disagreement adds 1. Counting yields one
    // failure per property instead of one per code point.
    cased_mismatches += is_cased(c) != in(kCasedRanges, c);
    ignorable_mismatches += is_case_ignorable(c) != in(kCaseIgnorableRanges, c);
  }
  EXPECT_EQ(cased_mismatches, 0);
  EXPECT_EQ(ignorable_mismatches, 0);
  // Spot checks that the ranges themselves mean what they say.
  EXPECT_TRUE(is_cased(U'A'));
  EXPECT_TRUE(is_cased(0x02B0));  // modifier small h: cased and case-ignorable
  EXPECT_TRUE(is_case_ignorable(0x02B0));
  EXPECT_TRUE(is_case_ignorable(U'\''));
  EXPECT_TRUE(is_case_ignorable(U'.'));
  EXPECT_FALSE(is_case_ignorable(U' '));
  EXPECT_FALSE(is_cased(U'1'));
}

TEST(UnicodeTest, CategoriesNewInTwelve) {
  // U+1FA70..U+1FA73 came in 12.0, U+32FF in 12.1; U+1FA74 and U+1FAD0 only
  // in 13.0, so at 12.1.0 they are unassigned.
  for (char32_t c = 0x1FA70; c <= 0x1FA73; ++c)
    EXPECT_EQ(general_category(c), kSo);
  EXPECT_EQ(general_category(0x32FF), kSo);
  EXPECT_EQ(general_category(0x1FA74), kCn);
  EXPECT_EQ(general_category(0x1FAD0), kCn);
  EXPECT_EQ(general_category(0x0870), kCn);
}

TEST(UnicodeTest, ValuesOutsideScalarRange) {
  for (char32_t c : {0xD800u, 0xDC80u, 0xDCFFu, 0xDFFFu}) {
    EXPECT_EQ(general_category(c), kCs);
    EXPECT_FALSE(is_printable(c));
    EXPECT_EQ(to_lower(std::u32string(1, c)), std::u32string(1, c));
  }
  // The first value past the code space, then the largest signed and unsigned 32-bit values:
  // lookups must handle them without relying on a valid index.
  for (char32_t c : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(general_category(c), kCn);
    EXPECT_FALSE(is_alphabetic(c));
    EXPECT_FALSE(is_printable(c));
    EXPECT_FALSE(is_cased(c));
    EXPECT_FALSE(is_case_ignorable(c));
    EXPECT_EQ(to_lower(std::u32string(1, c)), std::u32string(1, c));
  }
  EXPECT_EQ(general_category(kLastCodePoint), kCn);  // a noncharacter
  EXPECT_EQ(general_category(0x10FFFD), kCo);
}

// Four more than Unicode's White_Space property, which leaves out U+001C..U+001F.
TEST(UnicodeTest, WhitespaceIsExactlyTheTwentyNine) {
  const std::vector<char32_t> expected = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
      0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
      0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
      0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Filled in ascending order, so the expected list must stay ascending for the vectors to compare
  // equal.
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    if (is_whitespace(c)) found.push_back(c);
  }
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(
      is_whitespace(0x200B));  // zero-width space is a format character
  // The Mongolian vowel separator, also a format character at this Unicode version.
  EXPECT_FALSE(is_whitespace(0x180E));
  EXPECT_FALSE(is_whitespace(0xFFFFFFFF));
}

TEST(UnicodeTest, PrintableExamples) {
  struct Case {
    char32_t c;
    bool printable;
  };
  for (const Case& t : std::initializer_list<Case>{{U' ', true},
                                                   {U'a', true},
                                                   {0x00E9, true},
                                                   {0x03B8, true},
                                                   {0x0307, true},
                                                   {U'\t', false},
                                                   {0x7F, false},
                                                   {0x00A0, false},
                                                   {0x200B, false},
                                                   {0x2028, false},
                                                   {0x2029, false},
                                                   {0x3000, false},
                                                   {0xE000, false},
                                                   {0x0378, false},
                                                   {0xDC80, false},
                                                   {0x1F600, true}}) {
    // The value on failure prints in decimal: U+200B shows as 8203.
    EXPECT_EQ(is_printable(t.c), t.printable)
        << static_cast<std::uint32_t>(t.c);
  }
}

TEST(UnicodeTest, LowercaseEdgeCases) {
  struct Case {
    std::u32string text;
    std::u32string lower;
  };
  // Lone surrogates and values past U+10FFFF cannot be written as literals.
  const char32_t kLone = 0xDCFF, kTooBig = 0x110000;
  // In the sigma rows, "ΑΣΣ" gives "ασς": the first sigma has a cased letter after it, the second
  // has one before and none after. In "ΑΣ.Α" the full stop is skipped and the following Α keeps
  // the sigma non-final, while the space in "ΑΣ Α" is not skipped and ends the search.
  for (const Case& t : std::initializer_list<Case>{
           {U"", U""},
           {U"ABC xyz", U"abc xyz"},
           {U"\u0130", U"i\u0307"},
           {U"I\u0130I", U"ii\u0307i"},
           {U"\u01C5", U"\u01C6"},              // titlecase letter
           {U"\U00010400", U"\U00010428"},      // Deseret, outside the BMP
           {U"\U0001E900", U"\U0001E922"},      // Adlam
           {U"\u212A", U"k"},                   // Kelvin sign
           {U"\u1E9E\u00DF", U"\u00DF\u00DF"},  // capital sharp s
           {U"\u1F88", U"\u1F80"},              // no expansion when lowering
           {U"\u00C9", U"\u00E9"},
           // Capital sigma: final after a cased letter with no cased letter
           // following, case-ignorable code points skipped on both sides.
           {U"ΟΔΟΣ", U"οδος"},
           {U"Σ", U"σ"},
           {U"ΣΑ", U"σα"},
           {U"ΑΣ'", U"ας'"},
           {U"Α'Σ", U"α'ς"},
           {U"ΑΣ.Α", U"ασ.α"},
           {U"ΑΣ Α", U"ας α"},
           {U"'Σ", U"'σ"},
           {U"1Σ", U"1σ"},
           {U"ΑΣΣ", U"ασς"},
           {U"Α\u0301Σ", U"α\u0301ς"},
           {U"ΑΣ\u00ADΒ", U"ασ\u00ADβ"},  // soft hyphen is skipped
           {U"\u02B0Σ", U"\u02B0σ"},      // cased and ignorable: skipped
           {U"ΑΣ\u0345", U"ας\u0345"},
           {{U'Α', kLone, U'Σ'},
            {U'α', kLone, U'σ'}},  // not skipped, not cased
           {{U'Α', U'Σ', kLone}, {U'α', U'ς', kLone}},
           {{U'Σ', kTooBig}, {U'σ', kTooBig}}}) {
    EXPECT_EQ(to_lower(t.text), t.lower);
  }
}

}  // namespace
}  // namespace wordoracle
