#include "cli/word_list_rendering.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST(WordListRenderingTest, SeparatesWordsWithCommaAndBlank) {
  EXPECT_EQ(render_word_list(std::vector<std::u32string>{U"alpha", U"beta"}),
            "['alpha', 'beta']");
  EXPECT_EQ(render_word_list(std::vector<std::u32string>{U""}), "['']");
}

}  // namespace
}  // namespace wordoracle
