// The leaf masks at their stated limits, and each vote-count kernel against
// the plain rules it must agree with. (The masks against the walk on forests
// of every shape: forest_test.cc.)
#include "classifier/leaf_masks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "classifier/forest.h"
#include "classifier/word_list_prediction.h"
#include "common/utf8.h"
#include "tests/fixture_resource.h"
#include "tests/kernel_names.h"
#include "tests/read_forest.h"

namespace wordoracle {
namespace {

namespace k = vote_count_kernels;
using fixtures::leaf;
using fixtures::serialize;
using fixtures::split;
using fixtures::stump;
using fixtures::TreeSpec;

// Vote counters that this processor cannot run are not tested here; the
// suite says so once.
TEST(LeafMasksTest, VoteCountersThisProcessorCannotRun) {
  const std::string missing =
      kernels_not_run(vote_counters(), {"avx512", "avx2"});
  if (!missing.empty()) {
    GTEST_SKIP() << "this processor cannot run the vote counters " << missing
                 << "; every other case runs the ones it can";
  }
}

// The classes of words: the walk's, the masks' with each vote counter (none
// if the masks do not take the forest), and the one way in's.
struct Outcome {
  std::vector<int> walked;
  std::vector<std::vector<int>> masked;
  std::vector<int> predicted;
  bool masks_take = false;
};

Outcome classify(const fixtures::Serialized& s,
                 const std::vector<std::string>& words) {
  const CompactForest forest = read_forest(s.bytes);
  const std::vector<std::string_view> views(words.begin(), words.end());
  Outcome out;
  for (const std::string& word : words) {
    out.walked.push_back(
        predict_class(forest, describe_word(decode_argument(word))));
  }
  std::vector<std::uint8_t> classes(words.size());
  for (const VoteCounter& counter : vote_counters().runnable()) {
    const auto masks = LeafMasks::of(forest, counter);
    if (masks == nullptr) break;
    out.masks_take = true;
    masks->predict(views, classes);
    out.masked.emplace_back(classes.begin(), classes.end());
  }
  WordListPrediction prediction(views);
  ForestReader reader(s.bytes.size(), prediction.sink());
  reader.feed(s.bytes);
  prediction.classes(reader.finish(s.bytes.size()), classes);
  out.predicted.assign(classes.begin(), classes.end());
  return out;
}

// Every path gives each word the walk's class.
void expect_agreement(const Outcome& out, const std::string& what) {
  for (std::size_t i = 0; i < out.masked.size(); ++i) {
    EXPECT_EQ(out.masked[i], out.walked)
        << what << ", vote counter " << vote_counters().runnable()[i].name;
  }
  EXPECT_EQ(out.predicted, out.walked) << what << ", the one way in";
}

// The column at position p (from 0) and slot s, and a word that marks it.
int column(int p, int s) { return p * kSlotsPerPosition + s; }
std::string word_marking(int p, char c) { return std::string(p, ' ') + c; }

// A chain of splits on the given columns: each split's 1 side is a leaf of
// class 1 + i % 5, its 0 side the next split, the last 0 side a leaf of class
// 0. It reaches columns.size() + 1 leaves.
TreeSpec chain(const std::vector<int>& columns,
               const std::vector<int>& classes) {
  const auto n = static_cast<std::int64_t>(columns.size());
  TreeSpec tree{{}, static_cast<std::uint32_t>(n)};
  for (std::int64_t i = 0; i < n; ++i) {
    tree.nodes.push_back(split(i + 1, n + 1 + i, columns[i]));
  }
  tree.nodes.push_back(leaf(0));
  for (std::int64_t i = 0; i < n; ++i) tree.nodes.push_back(leaf(classes[i]));
  return tree;
}

// A tree takes the masks up to 64 reached leaves and no more; leaves that no
// row reaches do not count. Past the limit the walk gives the classes.
TEST(LeafMasksTest, TakeTreesOfUpTo64ReachedLeaves) {
  for (const int splits : {62, 63, 64, 65}) {
    std::vector<int> columns, classes;
    std::vector<std::string> words(WordListPrediction::kLeafMasksFrom, "");
    for (int i = 0; i < splits; ++i) {
      columns.push_back(column(i % 26, i / 26));
      classes.push_back(1 + i % 5);
      words.push_back(word_marking(i % 26, static_cast<char>('a' + i / 26)));
    }
    const Outcome out = classify(
        serialize(fixtures::kSortedLabels, {chain(columns, classes)}), words);
    EXPECT_EQ(out.masks_take, splits + 1 <= 64) << splits << " splits";
    expect_agreement(out, std::to_string(splits) + " splits");
  }
  // 66 leaves, 2 of them below a side that no cell value goes to.
  std::vector<int> columns, classes;
  std::vector<std::string> words;
  for (int i = 0; i < 63; ++i) {
    columns.push_back(column(i % 26, i / 26));
    classes.push_back(i % 6);
    words.push_back(word_marking(i % 26, static_cast<char>('a' + i / 26)));
  }
  TreeSpec tree = chain(columns, classes);
  // A root whose threshold sends both values left, to the chain; on its
  // right, never reached, a stump of its own.
  TreeSpec rooted{{split(1, 128, column(30, 0), 1.0)}, tree.max_depth + 1};
  for (fixtures::Node node : tree.nodes) {
    if (node.left >= 0) {
      node.left += 1;
      node.right += 1;
    }
    rooted.nodes.push_back(node);
  }
  rooted.nodes.push_back(split(129, 130, column(40, 0)));
  rooted.nodes.push_back(leaf(3));
  rooted.nodes.push_back(leaf(4));
  const Outcome out =
      classify(serialize(fixtures::kSortedLabels, {rooted}), words);
  EXPECT_TRUE(out.masks_take) << "64 reached leaves of 66";
  expect_agreement(out, "64 reached leaves of 66");
}

// The masks count up to 1023 trees' votes, a class's field of ten bits; one
// tree more would carry class 0's votes into class 1's field.
TEST(LeafMasksTest, CountTheVotesOfUpTo1023Trees) {
  for (const std::size_t trees :
       {LeafMasks::kMostTrees, LeafMasks::kMostTrees + 1}) {
    // All but two trees vote 0 for every row; the two vote 1, or 0 for a
    // row that marks "1a".
    std::vector<TreeSpec> forest(trees - 2, {{leaf(0)}, 0});
    forest.push_back(stump(0, 1, 0));
    forest.push_back(stump(0, 1, 0));
    const std::vector<std::string> words(WordListPrediction::kLeafMasksFrom,
                                         "a");
    const Outcome out =
        classify(serialize(fixtures::kSortedLabels, forest), words);
    EXPECT_EQ(out.masks_take, trees <= LeafMasks::kMostTrees) << trees;
    EXPECT_EQ(out.walked, std::vector<int>(words.size(), 0)) << trees;
    expect_agreement(out, std::to_string(trees) + " trees");
  }
}

// A leaf of more than one class, or of none, leaves the forest to the walk.
TEST(LeafMasksTest, TakeOnlyLeavesOfOneClass) {
  fixtures::Node mixed = leaf(1, 2);
  mixed.weights[3] = 3;
  for (const fixtures::Node& odd : {mixed, fixtures::Node{}}) {
    const TreeSpec tree{{split(1, 2, column(0, 0)), leaf(5), odd}, 1};
    std::vector<std::string> words(WordListPrediction::kLeafMasksFrom, "a");
    words.push_back("b");
    const Outcome out = classify(
        serialize(fixtures::kSortedLabels, {tree, stump(1, 2, 4)}), words);
    EXPECT_FALSE(out.masks_take);
    expect_agreement(out, "a leaf of no one class");
  }
}

// Every ASCII byte at a position marks its column through the masks' table
// as through the walk: three forests that test every column at the position,
// in which the column marked shows as three digits of its number.
TEST(LeafMasksTest, MarkTheColumnOfEveryAsciiByte) {
  for (const int p : {0, 15, 16, 39}) {
    std::vector<std::string> words;
    for (int c = 0; c < 0x80; ++c) {
      words.push_back(word_marking(p, static_cast<char>(c)));
    }
    std::vector<int> seen(words.size(), 0);
    for (int digit = 0, place = 1; digit < 3; ++digit, place *= 6) {
      // A chain over the position's 56 columns, slot s's leaf of class
      // digit `digit` of s + 1 in base 6; the blank row's leaf of class 0.
      std::vector<int> columns, classes;
      for (int s = 0; s < kSlotsPerPosition; ++s) {
        columns.push_back(column(p, s));
        classes.push_back((s + 1) / place % 6);
      }
      // A chain of 56 splits reaches 57 leaves: the masks take it.
      TreeSpec tree = chain(columns, classes);
      const Outcome out =
          classify(serialize(fixtures::kSortedLabels, {tree}), words);
      ASSERT_TRUE(out.masks_take);
      expect_agreement(out, "position " + std::to_string(p));
      for (std::size_t w = 0; w < words.size(); ++w) {
        seen[w] += out.walked[w] * place;
      }
    }
    for (int c = 0; c < 0x80; ++c) {
      const std::uint8_t slot = ascii_slot(static_cast<unsigned char>(c));
      EXPECT_EQ(seen[c], slot == kNoSlot ? 0 : slot + 1)
          << "byte " << c << " at position " << p;
    }
  }
}

// The tallies of rows, each row's votes spread over its kTallyLanes words.
std::vector<std::uint64_t> tallies_of(
    const std::vector<std::array<std::uint64_t, kClassCount>>& votes,
    std::mt19937& random) {
  std::vector<std::uint64_t> tallies(votes.size() * k::kTallyLanes, 0);
  for (std::size_t r = 0; r < votes.size(); ++r) {
    for (int c = 0; c < kClassCount; ++c) {
      for (std::uint64_t v = 0; v < votes[r][c];) {
        const std::uint64_t n =
            std::min<std::uint64_t>(votes[r][c] - v, 1 + random() % 300);
        tallies[r * k::kTallyLanes + random() % k::kTallyLanes] +=
            n << (k::kVoteBits * c);
        v += n;
      }
    }
  }
  return tallies;
}

// Each kernel's winners are the plain rule's: the most votes, the lowest
// class on a tie, for ties between every pair of classes, all six, none, the
// most votes a field holds, and for every count of rows up to past three
// vectors of eight.
TEST(LeafMasksTest, EveryKernelFindsTheWinnersOfThePlainRule) {
  std::mt19937 random(30);
  std::vector<std::array<std::uint64_t, kClassCount>> votes;
  for (int a = 0; a < kClassCount; ++a) {
    for (int b = 0; b < kClassCount; ++b) {
      std::array<std::uint64_t, kClassCount> v{};
      for (auto& x : v) x = random() % 40;
      v[a] = v[b] = 50;  // a tie of a and b above the rest (a == b: no tie)
      votes.push_back(v);
      v[a] = v[b] = k::kMostVotes;
      votes.push_back(v);
    }
  }
  votes.push_back({});
  votes.push_back({7, 7, 7, 7, 7, 7});
  for (int i = 0; i < 40; ++i) {
    std::array<std::uint64_t, kClassCount> v;
    for (auto& x : v) x = random() % 4;  // ties by chance
    votes.push_back(v);
  }
  const std::vector<std::uint64_t> tallies = tallies_of(votes, random);
  std::vector<std::uint8_t> expected;
  for (const auto& v : votes) {
    std::uint64_t tally = 0;
    for (int c = 0; c < kClassCount; ++c) tally |= v[c] << (k::kVoteBits * c);
    expected.push_back(static_cast<std::uint8_t>(winning_class(v)));
    EXPECT_EQ(k::winner(tally), expected.back());
  }
  for (const VoteCounter& counter : vote_counters().runnable()) {
    for (std::size_t rows = 0; rows <= 27; ++rows) {
      const std::size_t first = rows == 27 ? 0 : rows;  // and every row
      const std::size_t count = rows == 27 ? votes.size() : rows;
      // The byte after the last row's is left as it is.
      std::vector<std::uint8_t> classes(count + 1, 0xEE);
      counter.code.find_winners(tallies.data() + first * k::kTallyLanes, count,
                                classes.data());
      EXPECT_TRUE(std::equal(classes.begin(), classes.end() - 1,
                             expected.begin() + first))
          << counter.name << ", " << count << " rows from " << first;
      EXPECT_EQ(classes.back(), 0xEE) << counter.name << ", " << count;
    }
  }
}

// Each kernel lists the marks of a word's ASCII head as the plain rule does,
// for heads of every length up to past the vector's, ASCII or not at each
// place, with the word ending before, at and after the head; and the plain
// rule takes the words that has_ascii_head takes.
TEST(LeafMasksTest, EveryKernelListsTheMarksOfThePlainRule) {
  std::mt19937 random(31);
  constexpr std::size_t kMostPositions = k::kVectorHead + 4;
  std::vector<std::uint32_t> mark_of_ascii(kMostPositions * 0x80);
  for (auto& m : mark_of_ascii) {
    m = random() % 3 == 0 ? k::kUntested : random() % 500;
  }
  for (const VoteCounter& counter : vote_counters().runnable()) {
    for (std::size_t positions = 1; positions <= kMostPositions; ++positions) {
      for (int round = 0; round < 200; ++round) {
        std::string word(random() % (positions + 3), '\0');
        for (char& c : word) c = static_cast<char>(random() % 0x80);
        if (round % 4 == 0 && !word.empty()) {
          word[random() % word.size()] |= '\x80';
        }
        std::vector<std::uint32_t> plain(kMostPositions + k::kVectorHead, 7);
        std::vector<std::uint32_t> marks(plain.size(), 7);
        std::uint32_t plain_count = 99;
        std::uint32_t count = 99;
        const bool plain_ascii = k::ascii_head_marks(
            word, positions, mark_of_ascii.data(), plain.data(), &plain_count);
        const bool ascii = counter.code.ascii_marks(
            word, positions, mark_of_ascii.data(), marks.data(), &count);
        ASSERT_EQ(plain_ascii, has_ascii_head(word, positions)) << positions;
        ASSERT_EQ(ascii, plain_ascii) << counter.name << ", " << positions;
        if (!ascii) continue;
        ASSERT_EQ(count, plain_count) << counter.name << ", " << positions;
        EXPECT_TRUE(
            std::equal(plain.begin(), plain.begin() + count, marks.begin()))
            << counter.name << ", " << positions << " positions";
      }
    }
  }
}

}  // namespace
}  // namespace wordoracle
