// End-to-end tests of classification runs: the built executable with its real
// embedded model, run as a user would run it.
//
// The labels are secret, so no test names one but the event word, and no
// failure message shows standard output: the checks compare the structure of
// the result lines and the labels of one run with those of another.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "output_checks.h"
#include "process.h"

namespace wordoracle::testing {
namespace {

ProcessResult run(const std::vector<std::string>& args) {
  return run_process(program(), args);
}

// Checks that out is the joined line: exactly rendered_list, ": ", the event
// word and then joined_rest, and a line feed. A failure shows the rendered
// list the program wrote (the words, nothing secret), never the labels.
::testing::AssertionResult is_joined_line(const std::string& out,
                                          const std::string& rendered_list,
                                          const std::string& joined_rest) {
  const std::string start = rendered_list + ": " + std::string(kEventWord);
  if (out.compare(0, start.size(), start) != 0) {
    const std::size_t list_end = out.find("]: ");
    return ::testing::AssertionFailure()
           << "the line does not begin with " << rendered_list << ": "
           << kEventWord << "\nit begins with "
           << (list_end == std::string::npos ? "no rendered list"
                                             : out.substr(0, list_end + 1));
  }
  if (out.compare(start.size(), std::string::npos, joined_rest + "\n") != 0) {
    return ::testing::AssertionFailure()
           << "after the event word the line does not hold the other labels in "
              "word order";
  }
  return ::testing::AssertionSuccess();
}

// The words of help lines 1 and 2, split at blanks as a shell splits them.
std::vector<std::string> riddle_words() {
  const ProcessResult help = run({"--help"});
  std::vector<std::string> words;
  std::string word;
  int line = 1;
  for (const char c : help.out) {
    if (c == ' ' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c == '\n' && ++line > 2) break;
    } else {
      word += c;
    }
  }
  return words;
}

// The rendering of a list of words that need neither escapes nor double
// quote marks.
std::string render_plain(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    out += (i == 0 ? "'" : ", '") + words[i] + "'";
  }
  return out + "]";
}

TEST(Classification, OrdinaryWordsGetOneLineEachInOrder) {
  // "WORD" and "Graag" are "word" and "graag" to the classifier.
  const std::vector<std::string> words = {"word", "graag", "WORD", "Graag",
                                          "word"};
  std::vector<std::string> labels;
  ASSERT_TRUE(has_per_word_lines(words, run(words), &labels));
  EXPECT_TRUE(labels[0] == labels[2] && labels[2] == labels[4]);
  EXPECT_TRUE(labels[1] == labels[3]);
  EXPECT_TRUE(labels[0] != kEventWord && labels[1] != kEventWord);
}

// The riddle read back, $(wordoracle --help | head -n 2), gives the joined
// line with the prize: its first word has the event word's class. The same
// words after an ordinary word give per-word lines, whose labels are the
// ones the joined line joins.
TEST(Classification, TheRiddleReadBackGivesTheJoinedLine) {
  const std::vector<std::string> riddle = riddle_words();
  ASSERT_EQ(riddle.size(), 19u);
  EXPECT_EQ(riddle.front(), "Ik");
  EXPECT_EQ(riddle.back(), "verhaal..");

  const ProcessResult joined = run(riddle);
  ASSERT_TRUE(has_joined_line(joined));
  EXPECT_TRUE(joined.out.ends_with("}\n"));

  std::vector<std::string> words = {"word"};
  words.insert(words.end(), riddle.begin(), riddle.end());
  std::vector<std::string> labels;
  ASSERT_TRUE(has_per_word_lines(words, run(words), &labels));
  // The event word's class, second here, changes nothing.
  EXPECT_TRUE(labels[1] == kEventWord);
  std::string rest;
  for (std::size_t i = 2; i < labels.size(); ++i) rest += labels[i];
  EXPECT_TRUE(rest.starts_with("{"));
  EXPECT_TRUE(is_joined_line(joined.out, render_plain(riddle), rest));
}

// Words that the joined line must quote or escape: each is written raw in its
// per-word line and rendered in the joined line, which "ik" (a word of the
// event word's class) opens.
TEST(Classification, JoinedLineRendersTheWordsPerWordLinesWriteThemBack) {
  const struct {
    std::string word;
    std::string rendered;
  } cases[] = {
      {"", "''"},
      {"a\tb", "'a\\tb'"},
      {"line\nfeed", "'line\\nfeed'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"so\"", "'it\\'s \"so\"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"zero\u200bwidth", "'zero\\u200bwidth'"},
      {"no\u00a0break", "'no\\xa0break'"},
      {"café", "'café'"},
      {"θεός", "'θεός'"},
      // Bytes that are not UTF-8 come back raw, and render as \udcXX.
      {"\xff", "'\\udcff'"},
      {"caf\xc3", "'caf\\udcc3'"},
      {"\xe2\x82 \xc0\xaf", "'\\udce2\\udc82 \\udcc0\\udcaf'"},
  };
  std::vector<std::string> joined_words = {"ik"};
  std::vector<std::string> per_word_words = {"word"};
  std::string rendered_list = "['ik'";
  for (const auto& c : cases) {
    joined_words.push_back(c.word);
    per_word_words.push_back(c.word);
    rendered_list += ", " + c.rendered;
  }
  rendered_list += "]";

  std::vector<std::string> labels;
  ASSERT_TRUE(has_per_word_lines(per_word_words, run(per_word_words), &labels));
  std::string rest;
  for (std::size_t i = 1; i < labels.size(); ++i) rest += labels[i];

  const ProcessResult joined = run(joined_words);
  ASSERT_TRUE(has_joined_line(joined));
  EXPECT_TRUE(is_joined_line(joined.out, rendered_list, rest));
}

// A long word list costs time and memory in proportion to its length: 100,000
// words (1,000 distinct ones, each a hundred times, in two spellings of case)
// give 100,000 lines within seconds, even under the sanitizers.
TEST(Classification, AHundredThousandWordsInLinearTimeAndBoundedMemory) {
  constexpr std::size_t kDistinct = 1000;
  constexpr std::size_t kWords = 100000;
  const std::vector<std::string> letters = {"a", "e", "i", "k", "o", "r",
                                            "s", "w", "z", "é", "θ", "-"};
  std::vector<std::string> distinct = {"word"};  // an ordinary first word
  for (std::size_t j = 1; j < kDistinct; ++j) {
    std::string w;
    for (std::size_t k = j; k != 0; k /= letters.size())
      w += letters[k % letters.size()];
    distinct.push_back(w);
  }
  std::vector<std::string> words;
  words.reserve(kWords);
  for (std::size_t i = 0; i < kWords; ++i) {
    std::string w = distinct[i % kDistinct];
    if (i / kDistinct % 2 == 1) {
      for (char& c : w)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    words.push_back(std::move(w));
  }

  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = run(words);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  std::vector<std::string> labels;
  ASSERT_TRUE(has_per_word_lines(words, r, &labels));
  std::size_t differing = 0;
  for (std::size_t i = kDistinct; i < kWords; ++i)
    differing += labels[i] != labels[i % kDistinct];
  EXPECT_EQ(differing, 0u)
      << "words whose label differs from their first spelling's";
  // A run takes well under a second without sanitizers and a few seconds
  // with them; anything worse than linear in the words takes far longer.
  EXPECT_LT(seconds.count(), 30.0);
#ifndef WORDORACLE_SANITIZED
  // The kernel carries the high-water mark of the address space that exec
  // replaces into the child's figure, so it counts this test's own peak at the
  // spawn too: it bounds the program's peak from above.
  EXPECT_LT(r.max_rss_kib, 64 * 1024) << "peak resident set in KiB";
#endif
}

}  // namespace
}  // namespace wordoracle::testing
