#include "descriptors/descriptors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "descriptors/unicode.h"
#include "tests/lowercase.h"

namespace wordoracle {
namespace {

// The labels of the columns set in row, in column order, read through
// DescriptorRow::value so that it is checked on every column.
std::vector<std::string> set_labels(const DescriptorRow& row) {
  static const std::vector<std::string> labels = column_labels();
  std::vector<std::string> set;
  for (int column = 0; column < kColumnCount; ++column) {
    if (row.value(column) == 1) {
      set.push_back(labels[column]);
    } else {
      EXPECT_EQ(row.value(column), 0);
    }
  }
  return set;
}

// "1x", "2x", ..., up to the given position.
std::vector<std::string> run_of(const std::string& letter, int last_position) {
  std::vector<std::string> labels;
  for (int p = 1; p <= last_position; ++p)
    labels.push_back(std::to_string(p) + letter);
  return labels;
}

std::vector<std::string> concat(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ColumnLabelsTest, LayoutAndNames) {
  const std::vector<std::string> labels = column_labels();
  ASSERT_EQ(labels.size(), static_cast<std::size_t>(kColumnCount));
  EXPECT_EQ(labels[0], "1a");
  EXPECT_EQ(labels[25], "1z");
  EXPECT_EQ(labels[26], "1α");
  EXPECT_EQ(labels[26 + 17], "1ς");
  EXPECT_EQ(labels[26 + 18], "1σ");
  EXPECT_EQ(labels[49], "1ψ");
  EXPECT_EQ(labels[50], "1special_1");
  EXPECT_EQ(labels[55], "1special_6");
  EXPECT_EQ(labels[56], "2a");
  EXPECT_EQ(labels[36 * 56 + 25], "37z");
  EXPECT_EQ(labels[2 * 56 + 33], "3θ");
  EXPECT_EQ(labels[99 * 56 + 49], "100ψ");
  EXPECT_EQ(labels[kColumnCount - 1], "100special_6");
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(),
            labels.size());
}

struct WordCase {
  const char* name;
  std::u32string word;
  std::vector<std::string> columns;
};

std::vector<WordCase> word_cases() {
  const std::u32string a100(100, U'a');
  return {
      {"empty word", U"", {}},
      {"capitals", U"ABC", {"1a", "2b", "3c"}},
      {"small letters", U"abc", {"1a", "2b", "3c"}},
      {"150 letters", std::u32string(150, U'q'), run_of("q", 100)},
      {"blank keeps its position", U"a b", {"1a", "3b"}},
      {"other whitespace", U"\ta\u00A0\u3000b\u2028", {"2a", "5b"}},
      {"e acute and sharp s", U"\u00E9a\u00DFb\u00C9", {"2a", "4b"}},
      {"Greek with final sigma", U"ΟΔΟΣ", {"1ο", "2δ", "3ο", "4ς"}},
      {"sigma alone", U"Σ", {"1σ"}},
      {"small final sigma as given", U"ς", {"1ς"}},
      {"Greek ends", U"αΨ", {"1α", "2ψ"}},
      {"dotted capital I expands", U"\u0130a", {"1i", "2special_2", "3a"}},
      {"expansion cut at 100", std::u32string(99, U'a') + U"\u0130",
       concat(run_of("a", 99), {"100i"})},
      {"digit and punctuation", U"x1!", {"1x", "2special_2", "3special_4"}},
      {"digits",
       U"0156",
       {"1special_1", "2special_2", "3special_6", "4special_1"}},
      {"dash apostrophe full stop",
       U"-'.",
       {"1special_4", "2special_4", "3special_5"}},
      {"format and combining", U"\u200B\u0307", {"1special_2", "2special_2"}},
      {"emoji", U"\U0001F600", {"1special_5"}},  // 128512 mod 6 = 4
      {"Kelvin sign lowercases to k", U"\u212A", {"1k"}},
      {"letters outside both alphabets", U"\U00010400\u4E2D\u0416", {}},
      // ω passes the Greek range but has no column: it marks nothing.
      {"omega", U"ω", {}},
      {"capital omega", U"aΩb", {"1a", "3b"}},
      {"omega at 101", a100 + U"ω", run_of("a", 100)},
      {"omega at 100", std::u32string(99, U'a') + U"ω", run_of("a", 99)},
      {"lone surrogate", std::u32string{U'a', 0xDCFF}, {"1a", "2special_2"}},
      {"surrogate breaks sigma context",
       std::u32string{U'Α', 0xDC80, U'Σ'},
       {"1α", "2special_1", "3σ"}},  // 0xDC80 = 56448, mod 6 = 0
  };
}

TEST(DescribeWordTest, Cases) {
  for (const WordCase& t : word_cases()) {
    EXPECT_EQ(set_labels(describe_word(t.word)), t.columns) << t.name;
  }
}

// The ASCII fast path agrees with the Unicode tables for every ASCII code
// point: letters mark their lowercase letter, whitespace nothing, the rest
// its bucket.
TEST(DescribeWordTest, AsciiAgreesWithUnicodeTables) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const DescriptorRow row = describe_word(std::u32string(1, c));
    std::vector<std::string> expected;
    if (is_alphabetic(c)) {
      std::string label = "1";
      append_utf8(label, to_lower(std::u32string(1, c))[0]);
      expected.push_back(label);
    } else if (!is_whitespace(c)) {
      expected.push_back("1special_" + std::to_string(c % 6 + 1));
    }
    EXPECT_EQ(set_labels(row), expected) << static_cast<int>(c);
  }
}

// Every Greek small letter of a column, reached from its capital and from
// itself; capital sigma alone is small sigma.
TEST(DescribeWordTest, GreekColumns) {
  for (char32_t c = 0x03B1; c <= 0x03C8; ++c) {
    std::string expected = "1";
    append_utf8(expected, c);
    EXPECT_EQ(set_labels(describe_word(std::u32string(1, c))),
              std::vector<std::string>{expected});
    if (c != 0x03C2) {  // final sigma has no capital of its own
      EXPECT_EQ(set_labels(describe_word(std::u32string(1, c - 0x20))),
                std::vector<std::string>{expected});
    }
  }
}

// The words as command-line arguments, described a block at a time: the
// same rows as describe_word gives, whether the bytes are ASCII (read
// directly) or not (decoded first), in order, with one buffer for all.
TEST(GenerateDescriptorsTest, DescribesArgumentBytesRowByRow) {
  static_assert(sizeof(DescriptorRow) == kPositions);
  const std::vector<WordCase> cases = word_cases();
  std::vector<std::string> bytes;
  for (const WordCase& t : cases) {
    std::string word;
    for (const char32_t c : t.word) append_utf8(word, c);
    bytes.push_back(word);
  }
  // An ASCII head of 100 bytes decides the row whatever follows it.
  bytes.push_back(std::string(100, 'A') + "\xce\xa3\xff");
  bytes.push_back(std::string(99, 'A') + "\xce\xa3\xff");
  const std::vector<std::string_view> words(bytes.begin(), bytes.end());
  std::vector<DescriptorRow> rows(words.size());
  std::u32string code_points;
  generate_descriptors(std::span(words).first(5), std::span(rows).first(5),
                       code_points);
  generate_descriptors(std::span(words).subspan(5), std::span(rows).subspan(5),
                       code_points);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(set_labels(rows[i]), cases[i].columns) << cases[i].name;
  }
  EXPECT_EQ(set_labels(rows[cases.size()]), run_of("a", 100));
  EXPECT_EQ(set_labels(rows[cases.size() + 1]),
            concat(run_of("a", 99), {"100ς"}));  // final: nothing cased follows
}

}  // namespace
}  // namespace wordoracle
