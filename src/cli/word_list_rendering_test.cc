#include "cli/word_list_rendering.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace wordoracle {
namespace {

TEST(WordListRenderingTest, QuotesAndEscapesEachWord) {
  const struct {
    std::u32string word;
    std::string rendered;
  } cases[] = {
      {U"alpha", "'alpha'"},
      {U"", "''"},
      {U"don't", "\"don't\""},            // apostrophe: double quotes
      {U"say \"hi\"", "'say \"hi\"'"},    // double quotes: no escape
      {U"it's \"x\"", "'it\\'s \"x\"'"},  // both: apostrophe escaped
      {U"back\\slash", "'back\\\\slash'"},
      {U"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
      {U"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'"},
      {U" ~", "' ~'"},                      // the blank is printable
      {U"\u00e9\u03b8", "'\u00e9\u03b8'"},  // printable letters stay
      {U"\u00a0", "'\\xa0'"},               // no-break space (Zs)
      {U"\u00ad", "'\\xad'"},               // soft hyphen (Cf)
      {U"\u200b", "'\\u200b'"},             // zero-width space (Cf)
      {U"\u2028", "'\\u2028'"},             // line separator (Zl)
      {U"\U000e0001", "'\\U000e0001'"},     // language tag (Cf)
      {U"\U0010ffff", "'\\U0010ffff'"},     // noncharacter (Cn)
      {U"\U0001f600", "'\U0001f600'"},      // emoji (So)
      {U"\xdcff", "'\\udcff'"},             // undecodable argument byte
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted_word(out, c.word);
    EXPECT_EQ(out, c.rendered);
  }
}

// The code points on either side of each escape form's bounds, from the
// argument bytes a run starts with to the exact text of the quoted word.
TEST(WordListRenderingTest, EscapesAtTheBoundsOfEachForm) {
  const struct {
    const char* what;
    std::string bytes;
    std::string rendered;
  } cases[] = {
      {"U+007E", "~", "'~'"},
      {"U+007F (Cc)", "\x7f", "'\\x7f'"},
      {"U+0080 (Cc)", "\u0080", "'\\x80'"},
      {"U+00FF (Ll)", "\u00ff", "'\u00ff'"},
      {"U+0100 (Lu)", "\u0100", "'\u0100'"},
      {"U+0378 (Cn)", "\u0378", "'\\u0378'"},
      {"U+FFFF (Cn)", "\uffff", "'\\uffff'"},
      {"U+10000 (Lo)", "\U00010000", "'\U00010000'"},
      {"U+1000C (Cn)", "\U0001000c", "'\\U0001000c'"},
      {"U+10FFFF (Cn)", "\U0010ffff", "'\\U0010ffff'"},
      {"a lone continuation byte", "\x80", "'\\udc80'"},
      {"a byte never in UTF-8", "\xff", "'\\udcff'"},
      {"the bytes of surrogate U+D800", "\xed\xa0\x80",
       "'\\udced\\udca0\\udc80'"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted_word(out, decode_argument(c.bytes));
    EXPECT_EQ(out, c.rendered) << c.what;
  }
}

std::string rendered(std::span<const std::string_view> words) {
  std::string out;
  append_word_list(out, words);
  return out;
}

TEST(WordListRenderingTest, SeparatesWordsWithCommaAndBlank) {
  const std::vector<std::string_view> two = {"alpha", "beta"};
  EXPECT_EQ(rendered(two), "['alpha', 'beta']");
  const std::vector<std::string_view> empty_word = {""};
  EXPECT_EQ(rendered(empty_word), "['']");
  // Each word is read from its own bytes: an apostrophe in one does not
  // change the next one's quotes, nor a cut sequence its first character.
  const std::vector<std::string_view> mixed = {"it's", "\xce",
                                               "\xb1"
                                               "b",
                                               "a"};
  EXPECT_EQ(rendered(mixed), "[\"it's\", '\\udcce', '\\udcb1b', 'a']");
}

// The first word's label picks the form; the labels are written as they are.
TEST(ResultTextTest, LinesPerWordOrTheJoinedLine) {
  const std::vector<std::string_view> labels = {"def", "BRIXOLANTEMA", "",
                                                "\t\"q\"", "BRIXOLANTEMAx"};
  const struct {
    std::vector<std::string_view> words;
    std::vector<std::uint8_t> classes;
    std::string expected;
  } cases[] = {
      {{"a"}, {0}, "a: def\n"},
      {{"", "x\ny", "\xff"}, {2, 3, 0}, ": \nx\ny: \t\"q\"\n\xff: def\n"},
      {{"a", "b"}, {0, 1}, "a: def\nb: BRIXOLANTEMA\n"},
      {{"a", "b"}, {4, 1}, "a: BRIXOLANTEMAx\nb: BRIXOLANTEMA\n"},
      {{"e"}, {1}, "['e']: BRIXOLANTEMA\n"},
      {{"e", "x\ty", "", "\xff"},
       {1, 3, 2, 1},
       "['e', 'x\\ty', '', '\\udcff']: BRIXOLANTEMA\t\"q\"BRIXOLANTEMA\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(c.words, c.classes, labels), c.expected)
        << c.expected;
  }
}

// Lines per word hold each word's bytes and its label whole, whatever their
// lengths: words of 0 to 40 bytes, each byte distinct, and labels of up to
// 70 bytes, across the blocks the line ends are copied by.
TEST(ResultTextTest, LinesHoldWordsAndLabelsOfEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>('0' + i));
  const std::string long_label(70, 'L');
  const std::vector<std::string_view> labels = {
      "def", std::string_view(long_label).substr(0, 29),
      std::string_view(long_label).substr(0, 30), "", long_label};
  for (const std::size_t first_class : {0, 2}) {
    std::vector<std::string_view> words;
    std::vector<std::uint8_t> classes;
    std::string expected;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      words.push_back(std::string_view(bytes).substr(bytes.size() - n));
      classes.push_back(
          static_cast<std::uint8_t>((first_class + n) % labels.size()));
      expected += std::string(words.back()) + ": " +
                  std::string(labels[classes.back()]) + "\n";
    }
    EXPECT_EQ(result_text(words, classes, labels), expected) << first_class;
  }
}

}  // namespace
}  // namespace wordoracle
