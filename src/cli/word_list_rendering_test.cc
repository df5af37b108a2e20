#include "cli/word_list_rendering.h"

#include <string>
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

TEST(WordListRenderingTest, SeparatesWordsWithCommaAndBlank) {
  EXPECT_EQ(render_word_list(std::vector<std::u32string>{U"alpha", U"beta"}),
            "['alpha', 'beta']");
  EXPECT_EQ(render_word_list(std::vector<std::u32string>{U""}), "['']");
}

}  // namespace
}  // namespace wordoracle
