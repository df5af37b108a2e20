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

// A line end is laid out at a stride that the longest line end of the
// words' classes rounds up to whole blocks, and copied a block at a time:
// the lengths on either side of a block's end are where a stride or a copy
// off by one goes wrong. Every longest line end, from the shortest (an empty
// label, 3 bytes) to past three blocks, at each of the six class positions,
// the other classes' ends shorter. Every class is some word's, the next one's
// end lying right after its own, and the last word is of the longest class,
// so that an end cut short, run into the next class's, or copied from past
// the last class's end (which the sanitizers see) shows. Two labels differ
// at every place they share, and the words are of other letters.
TEST(ResultTextTest, LineEndsOfEveryLengthAtEachClass) {
  constexpr std::size_t kClasses = 6;
  constexpr std::size_t kLongestLabel = 3 * 32 + 4;  // blocks of 32 bytes
  std::string wrong;  // the cases whose text is wrong
  for (std::size_t longest = 0; longest <= kLongestLabel; ++longest) {
    for (std::size_t position = 0; position < kClasses; ++position) {
      std::vector<std::string> label_texts(kClasses);
      for (std::size_t c = 0; c < kClasses; ++c) {
        const std::size_t size =
            c == position ? longest : longest * (c + 1) / (kClasses + 1);
        for (std::size_t i = 0; i < size; ++i)
          label_texts[c].push_back(static_cast<char>('a' + (7 * c + i) % 26));
      }
      const std::vector<std::string_view> labels(label_texts.begin(),
                                                 label_texts.end());
      std::vector<std::string> word_texts;
      std::vector<std::uint8_t> classes;
      std::string expected;
      for (std::size_t i = 0; i < 2 * kClasses; ++i) {
        word_texts.push_back(std::string(i, static_cast<char>('A' + i)));
        classes.push_back(
            static_cast<std::uint8_t>((position + 1 + i) % kClasses));
        expected +=
            word_texts.back() + ": " + label_texts[classes.back()] + "\n";
      }
      const std::vector<std::string_view> words(word_texts.begin(),
                                                word_texts.end());
      const std::string text = result_text(words, classes, labels);
      if (text != expected) {
        if (wrong.empty()) {
          EXPECT_EQ(text, expected) << "the first wrong case";
        }
        wrong += ' ';
        wrong += std::to_string(longest + 3) + "@" + std::to_string(position);
      }
    }
  }
  EXPECT_EQ(wrong, "") << "longest line end @ its class";
}

}  // namespace
}  // namespace wordoracle
