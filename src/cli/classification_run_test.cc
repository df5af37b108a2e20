#include "cli/classification_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "classifier/forest.h"
#include "cli/fixed_texts.h"
#include "cli/word_list_rendering.h"
#include "common/error.h"
#include "common/utf8.h"
#include "descriptors/descriptors.h"
#include "labels/key_tag.h"
#include "resource/forest_reader.h"
#include "tests/fixture_resource.h"
#include "tests/label_cipher_fixtures.h"
#include "tests/read_forest.h"

namespace wordoracle {
namespace {

using fixtures::kTestKey;

std::string token(std::string_view what) {
  for (const auto& c : fixtures::kTokenCases) {
    if (c.what == what) return std::string(c.token);
  }
  throw std::logic_error("no fixture token " + std::string(what));
}

// The six label tokens of the fixture model, by the first letter of the words
// that get them: "a" to "f". Each opens under kTestKey to the label noted.
std::vector<std::string> good_tokens() {
  return {
      token("3-byte ASCII label"),                        // a: "def"
      token("5-byte non-ASCII label"),                    // b: "中é"
      token("label with quotes, a tab and a backslash"),  // c: "it's \"q\"\t\\"
      token("1-byte ASCII label"),                        // d: "b"
      token("event word label"),                          // e: "BRIXOLANTEMA"
      token("0-byte ASCII label"),                        // f: ""
  };
}

// A one-tree forest that gives a word the class of tokens[i] when its first
// letter (lowercased) is "a" + i, for i from 1 to 5, and tokens[0]'s class
// otherwise. The tokens are stored in ascending order, as the reader demands.
fixtures::Serialized model(const std::vector<std::string>& tokens,
                           std::string_view trailer) {
  std::vector<std::string> labels = tokens;
  std::sort(labels.begin(), labels.end());
  const auto class_of = [&](int i) {
    return static_cast<int>(std::find(labels.begin(), labels.end(), tokens[i]) -
                            labels.begin());
  };
  // Node 2k tests the letter "b" + k at position 1 (column 1 + k): a marked
  // cell goes right to the leaf at 2k + 1, else on to the next test.
  fixtures::TreeSpec tree{{}, 5};
  for (int k = 0; k < 5; ++k) {
    tree.nodes.push_back(fixtures::split(2 * k + 2, 2 * k + 1, 1 + k));
    tree.nodes.push_back(fixtures::leaf(class_of(1 + k)));
  }
  tree.nodes.push_back(fixtures::leaf(class_of(0)));
  return fixtures::serialize(labels, {tree}, trailer);
}

// A trailer of camouflage lines around a key line.
std::string trailer_around(const std::string& key_line) {
  return "^@^A<9F>^@^@\n" + key_line + "\n<FF>^?^@";
}

std::string text_of(const fixtures::Serialized& s) {
  return fixtures::resource_text(s.bytes);
}

// The fixture model with the test key, as resource text.
std::string good_resource() {
  return text_of(
      model(good_tokens(), trailer_around(fixtures::key_line(kTestKey))));
}

// What a run gave: its output, or the message of the Error it threw.
struct RunResult {
  bool succeeded = false;
  std::string out;
  std::string error;
};

RunResult run(const std::vector<std::string>& words, std::string_view text) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  try {
    return {true, run_classification(views, text), ""};
  } catch (const Error& e) {
    return {false, "", e.what()};
  }
}

std::string show(const std::vector<std::string>& words) {
  std::string s = "words:";
  for (const std::string& w : words) s += " [" + w + "]";
  return s;
}

TEST(ClassificationRunTest, WritesPerWordLinesOrTheJoinedLine) {
  const std::string resource = good_resource();
  const struct {
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      // Per-word lines: each word as given, in order, with its label as it is.
      {{"apple", "bee"}, "apple: def\nbee: 中é\n"},
      {{"Bee", "CAT", "fig", "zoo"},
       "Bee: 中é\nCAT: it's \"q\"\t\\\nfig: \nzoo: def\n"},
      {{""}, ": def\n"},
      {{"x\ty", "d\xff\xfe", "\xff"}, "x\ty: def\nd\xff\xfe: b\n\xff: def\n"},
      // Only the first word's label selects the joined line.
      {{"dog", "eve"}, "dog: b\neve: BRIXOLANTEMA\n"},
      {{"apple", "eve", "eve"},
       "apple: def\neve: BRIXOLANTEMA\neve: BRIXOLANTEMA\n"},
      // The joined line: the rendered list, then every label in word order.
      {{"eve"}, "['eve']: BRIXOLANTEMA\n"},
      {{"Eve", "apple", "cat", "fig", "e"},
       "['Eve', 'apple', 'cat', 'fig', 'e']: BRIXOLANTEMAdefit's "
       "\"q\"\t\\BRIXOLANTEMA\n"},
      {{"e\xff", "it's", "a\tb", "", "bé\xe2\x80\x8b"},
       "['e\\udcff', \"it's\", 'a\\tb', '', 'bé\\u200b']: "
       "BRIXOLANTEMAdefdefdef中é\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.words, resource);
    EXPECT_TRUE(r.succeeded) << show(c.words) << ": " << r.error;
    EXPECT_EQ(r.out, c.expected) << show(c.words);
  }
}

// Every failure is an Error that says which step failed, never with what key
// or label.
TEST(ClassificationRunTest, AnyFailureNamesTheStep) {
  const std::string good = good_resource();
  const std::string key(kTestKey);
  const auto with_tokens = [](std::size_t i, const std::string& t) {
    std::vector<std::string> tokens = good_tokens();
    tokens[i] = t;
    return text_of(model(tokens, trailer_around(fixtures::key_line(kTestKey))));
  };
  const auto with_key_line = [](const std::string& line) {
    return text_of(model(good_tokens(), trailer_around(line)));
  };
  std::string tampered = token("1-byte ASCII label");
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  fixtures::Serialized bad_magic = model(good_tokens(), "");
  bad_magic.bytes[3] = 'X';
  // The key's first character (position 87 after the tag) made non-ASCII.
  std::string non_ascii_key = fixtures::key_line(key);
  non_ascii_key.replace(kKeyTag.size() + 86, 1, "\xc3\xa9");
  std::string standard_alphabet_key = key;  // "-" becomes a stray "+"
  std::replace(standard_alphabet_key.begin(), standard_alphabet_key.end(), '-',
               '+');

  const struct {
    const char* what;
    std::vector<std::string> words;
    std::string resource;
    std::string error;
  } cases[] = {
      {"text that is not base64",
       {"apple"},
       good.substr(0, good.size() - 1),
       "model resource: the text is not valid base64"},
      {"malformed forest",
       {"apple"},
       text_of(bad_magic),
       "model resource: bad magic (not a forest)"},
      {"no key line",
       {"apple"},
       text_of(model(good_tokens(), "^@^A\n<FF>")),
       "model resource: no key line"},
      {"key line cut short",
       {"apple"},
       with_key_line(fixtures::key_line(key).substr(0, kKeyTag.size() + 80)),
       "label key does not decode to 32 bytes"},
      {"key not ASCII",
       {"apple"},
       with_key_line(non_ascii_key),
       "label key is not ASCII"},
      {"key in the wrong alphabet",
       {"apple"},
       with_key_line(fixtures::key_line(standard_alphabet_key)),
       "label key does not decode to 32 bytes"},
      {"key line for another key",
       {"apple"},
       with_key_line(
           fixtures::key_line("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=")),
       "label token failed verification"},
      {"tampered token after one that opens",
       {"apple", "bee", "dog"},
       with_tokens(3, tampered),
       "label token failed verification"},
      {"tampered token after the event word",
       {"eve", "dog"},
       with_tokens(3, tampered),
       "label token failed verification"},
      {"label not UTF-8",
       {"apple", "dog"},
       with_tokens(3, token("label not UTF-8: lone 0xFF")),
       "label is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.words, c.resource);
    EXPECT_FALSE(r.succeeded) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
  // The same words run cleanly on the good resource, so each case fails by
  // the one thing it changed.
  for (const auto& c : cases) {
    EXPECT_TRUE(run(c.words, good).succeeded) << c.what;
  }
}

// The resource is read in one pass, but its faults are reported in a fixed
// order: a text that does not decode, then a fault in the forest, then a
// missing key line, whichever of them comes first in the bytes.
TEST(ClassificationRunTest, ResourceFaultsAreReportedInTheirOrder) {
  fixtures::Serialized bad_magic = model(good_tokens(), "");
  bad_magic.bytes[3] = 'X';
  // A forest size past the resource bytes, and a fault before that end.
  fixtures::Serialized too_large =
      model(good_tokens(), trailer_around(fixtures::key_line(kTestKey)));
  fixtures::patch<std::uint64_t>(too_large.bytes, 40,
                                 too_large.bytes.size() + 1);
  too_large.bytes[too_large.end_marker_offset] = '!';
  std::string cut_text = text_of(bad_magic);
  cut_text.pop_back();  // the last group incomplete: the text does not decode
  const struct {
    const char* what;
    std::string resource;
    std::string error;
  } cases[] = {
      {"not base64 and no forest", cut_text,
       "model resource: the text is not valid base64"},
      {"no forest and no key line", text_of(bad_magic),
       "model resource: bad magic (not a forest)"},
      {"forest larger than the bytes, a bad end marker before their end",
       text_of(too_large), "exceeds the"},
  };
  for (const auto& c : cases) {
    const RunResult r = run({"apple"}, c.resource);
    EXPECT_FALSE(r.succeeded) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos)
        << c.what << ": " << r.error;
  }
}

// Long lists, a few thousand random words led by a word of the event class
// or by an ordinary one: each word gets the label that walking the fixture
// forest gives it, in the joined line or in its own line.
TEST(ClassificationRunTest, LongListsGiveEveryWordTheWalksLabel) {
  const fixtures::Serialized s =
      model(good_tokens(), trailer_around(fixtures::key_line(kTestKey)));
  const std::string resource = text_of(s);
  const CompactForest forest = read_forest(s.bytes);
  const std::vector<std::string> tokens = good_tokens();
  const std::vector<std::string> labels = {
      "def", "中é", "it's \"q\"\t\\", "b", "BRIXOLANTEMA", ""};
  const auto label_of = [&](std::string_view word) {
    const int c = predict_class(forest, describe_word(decode_argument(word)));
    const std::string_view token = forest.labels[c];
    return labels[std::find(tokens.begin(), tokens.end(), token) -
                  tokens.begin()];
  };
  std::mt19937 random(18);
  const std::vector<std::string> pieces = {
      "a", "B", "c", "D", "e", "f", "z", "'", "\t", "\xce\xb8", "\xff", " "};
  for (const std::string lead : {"Eve", "apple", "fig"}) {
    std::vector<std::string> words = {lead};
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      for (std::size_t k = random() % 6; k > 0; --k) {
        word += pieces[random() % pieces.size()];
      }
      words.push_back(word);
    }
    std::string expected;
    if (label_of(words[0]) == kEventWord) {
      expected = "[";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) expected += ", ";
        append_quoted_word(expected, decode_argument(words[i]));
      }
      expected += "]: ";
      for (const std::string& w : words) expected += label_of(w);
      expected += "\n";
    } else {
      for (const std::string& w : words) {
        expected += w + ": " + label_of(w) + "\n";
      }
    }
    const RunResult r = run(words, resource);
    EXPECT_TRUE(r.succeeded) << lead << ": " << r.error;
    EXPECT_TRUE(r.out == expected) << "led by " << lead;
  }
}

}  // namespace
}  // namespace wordoracle
