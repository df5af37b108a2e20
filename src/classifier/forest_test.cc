#include "classifier/forest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "classifier/leaf_masks.h"
#include "classifier/word_list_prediction.h"
#include "common/error.h"
#include "common/utf8.h"
#include "resource/model_resource.h"
#include "tests/fixture_resource.h"
#include "tests/kernel_names.h"
#include "tests/read_forest.h"
#include "tests/row_words.h"

namespace wordoracle {
namespace {

using fixtures::leaf;
using fixtures::Node;
using fixtures::patch;
using fixtures::serialize;
using fixtures::Serialized;
using fixtures::split;
using fixtures::stump;
using fixtures::TreeSpec;

const std::vector<std::string>& kLabels = fixtures::kSortedLabels;

// The forest that s holds, read whole.
CompactForest forest_of(const Serialized& s) { return read_forest(s.bytes); }

// The row of a word that marks the given columns.
DescriptorRow row_with(std::initializer_list<int> columns) {
  DescriptorRow row;
  row.slots.fill(kNoSlot);
  for (int c : columns) {
    row.slots[c / kSlotsPerPosition] =
        static_cast<std::uint8_t>(c % kSlotsPerPosition);
  }
  return row;
}

TEST(ForestTest, ComparesTheCellAsA32BitFloatAgainstThe64BitThreshold) {
  const struct {
    double threshold;
    bool zero_goes_left;
    bool one_goes_left;
  } cases[] = {
      {0.5, true, false},
      {0.0, true, false},  // 0 <= 0
      {-0.0, true, false},
      {1.0, true, true},                        // 1 <= 1
      {std::nextafter(1.0, 0.0), true, false},  // just below 1 in 64 bits
      {std::nextafter(1.0, 2.0), true, true},
      {std::nextafter(0.0, -1.0), false, false},
      {-2.0, false, false},
      {1e300, true, true},
  };
  for (const auto& c : cases) {
    const Serialized s = serialize(kLabels, {stump(57, 1, 4, c.threshold)});
    const CompactForest forest = forest_of(s);
    EXPECT_EQ(predict_class(forest, row_with({})), c.zero_goes_left ? 1 : 4)
        << "threshold " << c.threshold;
    EXPECT_EQ(predict_class(forest, row_with({57})), c.one_goes_left ? 1 : 4)
        << "threshold " << c.threshold;
  }
}

TEST(ForestTest, WalksDeepTreesByTheRowsCells) {
  // Column 0 is "1a", 56 is "2a", 57 is "2b".
  const TreeSpec tree = {{split(1, 4, 0), split(2, 3, 57), leaf(0), leaf(1),
                          split(5, 6, 56), leaf(2), leaf(3)},
                         2};
  const Serialized s = serialize(kLabels, {tree});
  const CompactForest f = forest_of(s);
  EXPECT_EQ(predict_class(f, row_with({})), 0);
  EXPECT_EQ(predict_class(f, row_with({57})), 1);
  EXPECT_EQ(predict_class(f, row_with({0})), 2);
  EXPECT_EQ(predict_class(f, row_with({0, 56})), 3);
  EXPECT_EQ(predict_class(f, row_with({0, 57})), 2);  // 2a is not 2b
}

TEST(ForestTest, AveragesNormalisedLeafDistributions) {
  const struct {
    const char* name;
    std::vector<TreeSpec> trees;
    int expected;
  } cases[] = {
      // Raw weights would give class 3 (5 against 2); distributions give 1.
      {"normalised",
       {{{leaf(3, 5)}, 0}, {{leaf(1, 1)}, 0}, {{leaf(1, 1)}, 0}},
       1},
      {"tie goes to the lower index", {{{leaf(4)}, 0}, {{leaf(2)}, 0}}, 2},
      {"a leaf of zero weights votes for nothing",
       {{{Node{}}, 0}, {{leaf(5, 7)}, 0}},
       5},
      {"all zero: class 0", {{{Node{}}, 0}}, 0},
  };
  for (const auto& c : cases) {
    const Serialized s = serialize(kLabels, c.trees);
    EXPECT_EQ(predict_class(forest_of(s), row_with({})), c.expected) << c.name;
  }
  // Mixed leaves: (0.6, 0.4) and (0, 1) average to (0.3, 0.7).
  Node mixed = leaf(0, 3);
  mixed.weights[1] = 2;
  const Serialized s = serialize(kLabels, {{{mixed}, 0}, {{leaf(1, 9)}, 0}});
  EXPECT_EQ(predict_class(forest_of(s), row_with({})), 1);
}

// The words of rows (word_of), checked to describe them.
std::vector<std::string> words_of(const std::vector<DescriptorRow>& rows) {
  std::vector<std::string> words;
  for (const DescriptorRow& row : rows) {
    words.push_back(word_of(row));
    EXPECT_EQ(describe_word(decode_argument(words.back())).slots, row.slots);
  }
  return words;
}

// The classes the leaf masks of forest give words, counting votes with
// counter, fed in blocks of 1 to 601 words, past the blocks of 256 the
// masks take at a time: block sizes follow b -> b * 5 % 601 + 1.
std::vector<int> word_list_classes(const CompactForest& forest,
                                   const std::vector<std::string>& words,
                                   const VoteCounter& counter) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  const auto masks = LeafMasks::of(forest, counter);
  if (masks == nullptr) {
    ADD_FAILURE() << "the masks do not take the forest";
    return {};
  }
  std::vector<std::uint8_t> classes(words.size());
  for (std::size_t first = 0, block = 1; first < words.size();
       first += block, block = block * 5 % 601 + 1) {
    block = std::min(block, words.size() - first);
    masks->predict(std::span(views).subspan(first, block),
                   std::span(classes).subspan(first, block));
  }
  return {classes.begin(), classes.end()};
}

// The classes of rows, as the leaf masks give their words (word_of).
std::vector<int> list_classes(const CompactForest& forest,
                              const std::vector<DescriptorRow>& rows,
                              const VoteCounter& counter) {
  return word_list_classes(forest, words_of(rows), counter);
}

// The classes the one way in gives words, with the forest read from bytes.
std::vector<int> predicted_classes(std::span<const std::uint8_t> bytes,
                                   const std::vector<std::string>& words) {
  const std::vector<std::string_view> views(words.begin(), words.end());
  WordListPrediction prediction(views);
  ForestReader reader(bytes.size(), prediction.sink());
  reader.feed(bytes);
  const CompactForest forest = reader.finish(bytes.size());
  std::vector<std::uint8_t> classes(words.size());
  prediction.classes(forest, classes);
  return {classes.begin(), classes.end()};
}

// The rows of words, each described whole.
std::vector<DescriptorRow> rows_of(const std::vector<std::string>& words) {
  std::vector<DescriptorRow> rows;
  for (const std::string& word : words) {
    rows.push_back(describe_word(decode_argument(word)));
  }
  return rows;
}

// A tree of the given depth whose every split tests one of the columns of
// slots 0 to 3 ("a" to "d") at the first four positions, and whose leaves
// give one class each, all drawn by random.
TreeSpec random_pure_tree(std::mt19937& random, std::uint32_t depth) {
  TreeSpec tree{{}, depth};
  // Complete, in breadth-first order: the children of i are 2i + 1, 2i + 2.
  const int splits = (1 << depth) - 1;
  for (int i = 0; i < 2 * splits + 1; ++i) {
    if (i < splits) {
      const int column = static_cast<int>(random() % 4) * kSlotsPerPosition +
                         static_cast<int>(random() % 4);
      tree.nodes.push_back(split(2 * i + 1, 2 * i + 2, column));
    } else {
      tree.nodes.push_back(leaf(static_cast<int>(random() % kClassCount)));
    }
  }
  return tree;
}

// The classes of the walk, row by row.
std::vector<int> walked_classes(const CompactForest& forest,
                                const std::vector<DescriptorRow>& rows) {
  std::vector<int> classes;
  for (const DescriptorRow& row : rows) {
    classes.push_back(predict_class(forest, row));
  }
  return classes;
}

// The classes of the walk as the forest is read from bytes, row by row.
std::vector<int> walked_as_read(std::span<const std::uint8_t> bytes,
                                std::span<const DescriptorRow> rows) {
  WalkAsRead walk(rows);
  ForestReader reader(bytes.size(), &walk);
  reader.feed(bytes);
  const CompactForest forest = reader.finish(bytes.size());
  std::vector<std::uint8_t> classes(rows.size());
  walk.classes(forest.distributions, classes);
  return {classes.begin(), classes.end()};
}

// The vote counters offered are those the C library says can run, fastest
// first, the plain one always last; with AVX2 and AVX-512 hidden (the suite's
// run without them) only the plain one.
TEST(ForestTest, OffersTheVoteCountersTheProcessorRuns) {
  std::vector<std::string_view> expected;
  if (can_run(kAvx512F | kAvx512Bw)) expected.push_back("avx512");
  if (can_run(kAvx2)) expected.push_back("avx2");
  expected.push_back("plain");
  EXPECT_EQ(kernel_names(vote_counters()), expected);
}

// The leaf masks with every vote counter, the walk as the forest is read and
// the one way in give every row the class the walk gives it: short lists and
// lists long enough for the masks, on forests whose every kind of split and
// leaf shows in the masks: thresholds that send both cells one way, leaves of
// one class, of mixed weights and of none, trees of more than 64 leaves
// (which the masks leave to the walk).
TEST(ForestTest, WordListsAgreeWithTheWalk) {
  Node mixed = leaf(0, 3);
  mixed.weights[4] = 2;
  Node negative_zero = leaf(2, 5);
  negative_zero.weights[0] = -0.0;
  // Both cell values go left at the root (1 <= 1), to an ordinary split on
  // column 57 ("2b"); the root's right side is never reached.
  const TreeSpec both_ways_above_a_split = {
      {split(1, 4, 0, 1.0), split(2, 3, 57), leaf(3), leaf(1), leaf(5)}, 2};
  std::vector<std::vector<TreeSpec>> forests = {
      // Tree 0 always votes 5 and tree 2 always 1; the rows are decided by
      // columns 0 ("1a") and 5599.
      {stump(57, 4, 5, -1.0), stump(0, 5, 2), stump(58, 1, 4, 1.0),
       stump(5599, 3, 0)},
      {{{split(1, 4, 0), split(2, 3, 57), leaf(0), mixed, split(5, 6, 56),
         negative_zero, Node{}},
        2},
       {{leaf(5)}, 0},
       {{split(1, 2, 112), leaf(1, 0.25), leaf(3, 1e300)}, 1}},
      {both_ways_above_a_split},
      {both_ways_above_a_split, stump(0, 2, 4), stump(1, 3, 0)},
      // Pure leaves only, so votes are counted; three trees tie two ways.
      {stump(0, 1, 2),
       stump(1, 2, 1),
       stump(2, 0, 4),
       {{split(1, 2, 0, -0.5), leaf(3), leaf(5)}, 1}},
  };
  std::mt19937 random(9);
  // A complete tree of 255 nodes in breadth-first order (the children of i
  // are 2i + 1 and 2i + 2), so its leaves are not numbered left to right by
  // index, and 128 of them: two words of leaf bits.
  TreeSpec wide{{}, 7};
  for (int i = 0; i < 255; ++i) {
    if (i < 127) {
      const int column = static_cast<int>(random() % 100) * kSlotsPerPosition +
                         static_cast<int>(random() % 4);
      wide.nodes.push_back(split(2 * i + 1, 2 * i + 2, column));
    } else {
      wide.nodes.push_back(leaf(static_cast<int>(random() % kClassCount)));
    }
  }
  forests.push_back({wide, wide, stump(3, 2, 4)});
  // And three words of leaf bits: a chain of 129 splits whose 0 sides go on
  // down and whose 1 sides are leaves, 130 leaves in all, numbered from the
  // deepest up, so that a row marking the root's column ("1a") ends in the
  // third word.
  TreeSpec chain{{}, 129};
  for (int i = 0; i < 129; ++i) {
    chain.nodes.push_back(split(i + 1, 130 + i, (i % 100) * 56 + i / 100));
  }
  chain.nodes.push_back(leaf(5));
  for (int i = 0; i < 129; ++i) chain.nodes.push_back(leaf(i % kClassCount));
  forests.push_back({chain});
  // A tree of more nodes than the walk as the forest is read holds, between
  // two small ones.
  TreeSpec long_chain{{}, 1100};
  for (int i = 0; i < 1100; ++i) {
    long_chain.nodes.push_back(split(i + 1, 1101 + i, (i % 100) * 56 + i % 4));
  }
  long_chain.nodes.push_back(leaf(2));
  for (int i = 0; i < 1100; ++i) {
    long_chain.nodes.push_back(leaf(i % kClassCount));
  }
  forests.push_back({stump(0, 1, 2), long_chain, stump(57, 3, 4)});
  // Splits at position 16 ("16a") and 17 ("17b"): the first lies inside the
  // head of sixteen bytes an AVX-512 build reads at once, the second past it.
  forests.push_back({stump(15 * kSlotsPerPosition, 1, 3)});
  forests.push_back({stump(15 * kSlotsPerPosition, 1, 3),
                     stump(16 * kSlotsPerPosition + 1, 3, 2),
                     stump(16 * kSlotsPerPosition + 1, 3, 2)});
  // Forests of pure leaves whose trees fill one to five groups of eight, and
  // more than one chunk of them; and twice the trees a walk takes side by
  // side.
  for (const std::size_t count : {12, 20, 31, 32, 40, 45, 75}) {
    std::vector<TreeSpec> trees;
    for (std::size_t t = 0; t < count; ++t) {
      trees.push_back(random_pure_tree(random, 1 + t % 5));
    }
    forests.push_back(trees);
  }
  // Words of the letters a to d, one that marks nothing, a special
  // character and letters that are not ASCII (İ lowercases to two code
  // points); ASCII words of 12 to 19 characters; and words of 99 ASCII
  // characters and '#', which marks column 5599, followed by a byte that is
  // not ASCII.
  const std::vector<std::string> pieces = {"a", "B", "c",        "d",
                                           " ", "#", "\xce\xb1", "\xc4\xb0"};
  std::vector<std::string> words;
  for (int i = 0; i < 600; ++i) {
    std::string word;
    if (i % 20 == 0) {
      for (int k = 0; k < 99; ++k) word += pieces[random() % 6];
      word += "#\xff";
    } else if (i % 4 == 1) {
      for (std::size_t k = 12 + random() % 8; k > 0; --k) {
        word += pieces[random() % 6];
      }
    } else {
      for (std::size_t k = i % 20 == 10 ? 99 : random() % 8; k > 0; --k) {
        word += pieces[random() % pieces.size()];
      }
    }
    words.push_back(word);
  }
  constexpr std::size_t kMasksFrom = WordListPrediction::kLeafMasksFrom;
  for (const auto& trees : forests) {
    const Serialized s = serialize(kLabels, trees);
    const CompactForest forest = forest_of(s);
    // Trees of more than 64 leaves, and leaves of more than one class, are
    // walked instead.
    const bool masks_take = LeafMasks::of(forest) != nullptr;
    // The masks with every vote counter, and the one way in, give list the
    // classes walked.
    const auto expect_agreement = [&](const std::vector<std::string>& list,
                                      const std::vector<int>& walked,
                                      const std::string& what) {
      if (masks_take) {
        for (const VoteCounter& counter : vote_counters().runnable()) {
          EXPECT_EQ(word_list_classes(forest, list, counter), walked)
              << what << ", vote counter " << counter.name;
        }
      }
      EXPECT_EQ(predicted_classes(s.bytes, list), walked)
          << what << ", as a run predicts them";
    };
    for (const std::size_t count :
         {std::size_t{1}, kMasksFrom - 1, 4 * kMasksFrom + 5}) {
      std::vector<DescriptorRow> rows;
      for (std::size_t r = 0; r < count; ++r) {
        DescriptorRow row;
        row.slots.fill(kNoSlot);
        for (auto& slot : row.slots) {
          if (random() % 3 == 0) slot = static_cast<std::uint8_t>(random() % 4);
        }
        row.slots[99] = random() % 2 ? 55 : kNoSlot;  // column 5599
        rows.push_back(row);
      }
      const std::vector<int> walked = walked_classes(forest, rows);
      expect_agreement(words_of(rows), walked, std::to_string(count) + " rows");
      EXPECT_EQ(walked_as_read(s.bytes, rows), walked)
          << count << " rows, walked as read";
      // The rows reach more than one outcome, so the walk is really tested.
      if (count > kMasksFrom) {
        EXPECT_GT(std::set<int>(walked.begin(), walked.end()).size(), 1u);
      }
    }
    // Words, as a run gives them, short lists and long.
    for (const std::size_t count : {kMasksFrom - 1, words.size()}) {
      const std::vector<std::string> list(words.begin(), words.begin() + count);
      expect_agreement(list, walked_classes(forest, rows_of(list)),
                       std::to_string(count) + " words");
    }
  }
}

// Whatever a byte of the forest holds, and wherever the forest is cut short,
// reading either fails with Error or gives a forest that predicts; under the
// sanitizers this also shows that no read strays outside the bytes.
TEST(ForestTest, SurvivesEveryOverwrittenByteAndEveryCut) {
  const std::vector<TreeSpec> trees = {
      stump(0, 0, 1),
      {{split(1, 4, 5), split(2, 3, 60), leaf(2), leaf(3), leaf(4)}, 2},
  };
  const Serialized valid = serialize(kLabels, trees);
  const std::vector<DescriptorRow> rows = {row_with({}), row_with({0, 5, 60})};
  const auto read_and_predict = [&](const std::vector<std::uint8_t>& bytes) {
    try {
      const CompactForest forest = read_forest(bytes);
      if (LeafMasks::of(forest) != nullptr) {
        EXPECT_EQ(list_classes(forest, rows, vote_counters().best()),
                  walked_classes(forest, rows));
      }
      return true;
    } catch (const Error&) {
      return false;
    }
  };
  for (std::size_t i = 0; i < valid.bytes.size(); ++i) {
    for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
      std::vector<std::uint8_t> bytes = valid.bytes;
      bytes[i] = value;
      const bool accepted = read_and_predict(bytes);
      // Every header field is checked, so no changed header byte passes.
      if (i < 48 && value != valid.bytes[i]) {
        EXPECT_FALSE(accepted)
            << "header byte " << i << " set to " << int{value};
      }
    }
  }
  for (std::size_t n = 0; n < valid.bytes.size(); ++n) {
    std::vector<std::uint8_t> cut(valid.bytes.begin(), valid.bytes.begin() + n);
    EXPECT_FALSE(read_and_predict(cut)) << "cut at " << n;
    if (n >= 48) {
      patch<std::uint64_t>(cut, 40, n);  // the header agrees with the cut
      EXPECT_FALSE(read_and_predict(cut)) << "cut at " << n << ", size patched";
    }
  }
}

// The stored resource bytes, decoded whole.
std::vector<std::uint8_t> stored_bytes() {
  auto bytes = decode_base64(model_resource_text(), Base64Alphabet::kStandard);
  if (!bytes) throw Error("the stored resource does not decode");
  return *bytes;
}

// The stored forest, read as a run reads it: in pieces as they are decoded.
CompactForest stored_forest() {
  ResourceDecoder decoder(model_resource_text());
  ForestReader reader(decoder.byte_limit());
  for (auto piece = decoder.next(); !piece.empty(); piece = decoder.next()) {
    reader.feed(piece);
  }
  decoder.finish();
  return reader.finish(decoder.decoded_size());
}

// Every word of resources/golden_predictions.tsv gets the class index that the
// training platform predicted for it.
TEST(ForestTest, AgreesWithTheTrainingPlatformOnEveryGoldenWord) {
  std::ifstream in(WORDORACLE_GOLDEN_PREDICTIONS, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << WORDORACLE_GOLDEN_PREDICTIONS;
  const CompactForest forest = stored_forest();

  std::string line;
  int checked = 0;
  int disagreements = 0;
  std::array<int, kClassCount> per_class{};
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line[1], '\t') << line;
    const int expected = line[0] - '0';
    ASSERT_TRUE(expected >= 0 && expected < kClassCount) << line;
    const std::string word = line.substr(2);
    const int got = predict_class(forest, describe_word(decode_argument(word)));
    if (got != expected && ++disagreements <= 10) {
      ADD_FAILURE() << "word \"" << word << "\": class " << got << ", platform "
                    << expected;
    }
    ++per_class[expected];
    ++checked;
  }
  EXPECT_EQ(disagreements, 0);
  EXPECT_GT(checked, 3000);
  // A long word list gives every golden word the same class as the walk.
  std::ifstream again(WORDORACLE_GOLDEN_PREDICTIONS, std::ios::binary);
  std::vector<DescriptorRow> rows;
  std::vector<int> expected;
  while (std::getline(again, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(describe_word(decode_argument(line.substr(2))));
    expected.push_back(line[0] - '0');
  }
  ASSERT_GE(rows.size(), WordListPrediction::kLeafMasksFrom);
  for (const VoteCounter& counter : vote_counters().runnable()) {
    EXPECT_EQ(list_classes(forest, rows, counter), expected)
        << "vote counter " << counter.name;
  }
  // And so does the walk as the stored forest is read.
  EXPECT_EQ(walked_as_read(stored_bytes(), rows), expected);
  // The file exercises every class.
  for (int c = 0; c < kClassCount; ++c) EXPECT_GT(per_class[c], 0) << c;
}

// A few thousand random words, ASCII and not, of every length up to past the
// 100 positions, get the same class from the leaf masks of the stored forest
// with every vote counter, from the one way in and from the walk as it is
// read, as from the walk.
TEST(ForestTest, WordListsOfTheStoredForestAgreeWithTheWalk) {
  const CompactForest forest = stored_forest();
  std::mt19937 random(21);
  const std::vector<std::string> pieces = {"a",        "e",
                                           "s",        "t",
                                           "z",        "Q",
                                           "x",        "'",
                                           "-",        "1",
                                           " ",        "\xce\xb1",
                                           "\xce\xa3", "\xc3\xa9",
                                           "\xc4\xb0", "\xe2\x80\x8b",
                                           "\xff",     "\xf0\x9f\x98\x80"};
  std::vector<std::string> words;
  for (int i = 0; i < 4000; ++i) {
    const std::size_t length = i % 50 == 0 ? 90 + random() % 30 : random() % 14;
    std::string word;
    for (std::size_t k = 0; k < length; ++k) {
      // Mostly letters, as a word list holds.
      word += random() % 4 != 0
                  ? std::string(1, static_cast<char>('a' + random() % 26))
                  : pieces[random() % pieces.size()];
    }
    words.push_back(word);
  }
  const std::vector<std::string_view> views(words.begin(), words.end());
  std::vector<DescriptorRow> rows(views.size());
  std::u32string code_points;
  generate_descriptors(views, rows, code_points);
  const std::vector<int> walked = walked_classes(forest, rows);
  for (const VoteCounter& counter : vote_counters().runnable()) {
    EXPECT_EQ(word_list_classes(forest, words, counter), walked)
        << "words, vote counter " << counter.name;
  }
  EXPECT_EQ(predicted_classes(stored_bytes(), words), walked);
  EXPECT_EQ(walked_as_read(stored_bytes(), rows), walked);
  // The words fall in several classes, so the comparison means something.
  EXPECT_GE(std::set<int>(walked.begin(), walked.end()).size(), 3u);
}

}  // namespace
}  // namespace wordoracle
