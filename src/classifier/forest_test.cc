#include "classifier/forest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "tests/fixture_resource.h"

namespace wordoracle {
namespace {

using fixtures::leaf;
using fixtures::Node;
using fixtures::serialize;
using fixtures::Serialized;
using fixtures::split;
using fixtures::stump;
using fixtures::TreeSpec;

template <typename T>
void patch(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  ASSERT_LE(offset + sizeof value, bytes.size());
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

const std::vector<std::string> kLabels = {"AAAA", "BBBB=", "Cc-_",
                                          "Dd0",  "Ee90",  "gAAAA"};

// Offsets inside a tree of the node-record fields and the weights.
std::size_t record_field(const Serialized& s, int tree, int node, int field) {
  return s.tree_offsets[tree] + 16 + node * 64 + field;
}
std::size_t weight_at(const Serialized& s, int tree, std::size_t node_count,
                      int node, int cls) {
  return s.tree_offsets[tree] + 16 + node_count * 64 + (node * 6 + cls) * 8;
}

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

TEST(ForestTest, ReadsAValidForestAndStopsAtItsEnd) {
  const std::vector<TreeSpec> trees = {
      stump(0, 0, 1),
      {{split(1, 4, 5), split(2, 3, 60), leaf(2), leaf(3), leaf(4)}, 2},
      {{leaf(5)}, 0},
  };
  // A trailer that would be no forest at all is never looked at.
  const Serialized s = serialize(kLabels, trees, "\xff\x00^@trailer\n");
  const Forest forest = Forest::read(s.bytes);
  EXPECT_EQ(forest.tree_count(), 3u);
  EXPECT_EQ(forest.node_count(), 9u);
  EXPECT_EQ(forest.tree_node_count(1), 5u);
  EXPECT_EQ(forest.tree_max_depth(0), 1);
  EXPECT_EQ(forest.tree_max_depth(1), 2);
  EXPECT_EQ(forest.tree_max_depth(2), 0);
  EXPECT_EQ(forest.serialized_size(), s.end_marker_offset + 8);
  ASSERT_EQ(forest.class_labels().size(), 6u);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(forest.class_labels()[c], kLabels[c]);
  // Records are used in place: the labels point into the resource.
  EXPECT_EQ(forest.class_labels()[0].data(),
            reinterpret_cast<const char*>(s.bytes.data()) + 52);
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
    const Forest forest = Forest::read(s.bytes);
    EXPECT_EQ(forest.predict_class(row_with({})), c.zero_goes_left ? 1 : 4)
        << "threshold " << c.threshold;
    EXPECT_EQ(forest.predict_class(row_with({57})), c.one_goes_left ? 1 : 4)
        << "threshold " << c.threshold;
  }
}

TEST(ForestTest, WalksDeepTreesByTheRowsCells) {
  // Column 0 is "1a", 56 is "2a", 57 is "2b".
  const TreeSpec tree = {{split(1, 4, 0), split(2, 3, 57), leaf(0), leaf(1),
                          split(5, 6, 56), leaf(2), leaf(3)},
                         2};
  const Serialized s = serialize(kLabels, {tree});
  const Forest f = Forest::read(s.bytes);
  EXPECT_EQ(f.predict_class(row_with({})), 0);
  EXPECT_EQ(f.predict_class(row_with({57})), 1);
  EXPECT_EQ(f.predict_class(row_with({0})), 2);
  EXPECT_EQ(f.predict_class(row_with({0, 56})), 3);
  EXPECT_EQ(f.predict_class(row_with({0, 57})), 2);  // 2a is not 2b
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
    EXPECT_EQ(Forest::read(s.bytes).predict_class(row_with({})), c.expected)
        << c.name;
  }
  // Mixed leaves: (0.6, 0.4) and (0, 1) average to (0.3, 0.7).
  Node mixed = leaf(0, 3);
  mixed.weights[1] = 2;
  const Serialized s = serialize(kLabels, {{{mixed}, 0}, {{leaf(1, 9)}, 0}});
  EXPECT_EQ(Forest::read(s.bytes).predict_class(row_with({})), 1);
}

TEST(ForestTest, PredictReturnsOneLabelPerRowInOrder) {
  const Serialized s = serialize(kLabels, {stump(0, 2, 5)});
  const Forest forest = Forest::read(s.bytes);
  const DescriptorTable rows = {row_with({0}), row_with({}), row_with({0, 57})};
  const std::vector<std::string_view> tokens = forest.predict(rows);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0], kLabels[5]);
  EXPECT_EQ(tokens[1], kLabels[2]);
  EXPECT_EQ(tokens[2], kLabels[5]);
  EXPECT_TRUE(forest.predict({}).empty());
}

TEST(ForestTest, RefusesMalformedResources) {
  // Tree 0 is a stump, tree 1 a split whose left child splits again.
  const std::vector<TreeSpec> trees = {
      stump(0, 0, 1),
      {{split(1, 4, 5), split(2, 3, 60), leaf(2), leaf(3), leaf(4)}, 2},
  };
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    const char* expected;  // a part of the error message
    std::function<void(const Serialized&, Bytes&)> corrupt;
  } cases[] = {
      {"header needs 48 bytes", [](auto&, Bytes& b) { b.resize(47); }},
      {"bad magic", [](auto&, Bytes& b) { b[3] = 'X'; }},
      {"version 2 not supported",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 8, 2); }},
      {"feature count 5599, expected 5600",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 12, 5599); }},
      {"output count 2, expected 1",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 16, 2); }},
      {"class count 7, expected 6",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 20, 7); }},
      {"tree count 0", [](auto&, Bytes& b) { patch<std::uint32_t>(b, 24, 0); }},
      {"tree 2 depth needs 4 bytes",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 24, 3); }},
      {"reserved header field",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 28, 1); }},
      {"node count 9 in the header, 8 in the trees",
       [](auto&, Bytes& b) { patch<std::uint64_t>(b, 32, 9); }},
      {"exceeds the",
       [](auto&, Bytes& b) { patch<std::uint64_t>(b, 40, b.size() + 1); }},
      {"end marker needs 8 bytes",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 7);
       }},
      {"forest ends at offset",
       [](const Serialized& s, Bytes& b) {
         b.resize(b.size() + 4);
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 12);
       }},
      {"bad end marker",
       [](const Serialized& s, Bytes& b) { b[s.end_marker_offset + 7] = '!'; }},
      {"class label 0 needs 4294967295 bytes",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 48, 0xFFFFFFFF); }},
      {"class label 0 is empty",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 48, 0); }},
      {"class label 1: byte 2 is not a label token character",
       [](auto&, Bytes& b) { b[48 + 8 + 4 + 2] = '+'; }},
      {"class label 1 does not sort after",
       [](auto&, Bytes& b) {
         b[48 + 8 + 4] = 'A';
         b[48 + 8 + 4 + 1] = '-';
       }},
      {"padding after the class labels: byte 0 is not zero",
       [](const Serialized& s, Bytes& b) { b[s.padding_offset] = 1; }},
      {"tree 0: node count 0",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint64_t>(b, s.tree_offsets[0], 0);
       }},
      {"tree 1: node count 1000000 needs more than",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint64_t>(b, s.tree_offsets[1], 1000000);
       }},
      {"tree 1: reserved field",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint32_t>(b, s.tree_offsets[1] + 12, 7);
       }},
      {"tree 1: depth 3 recorded, but its deepest leaf is at 2",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint32_t>(b, s.tree_offsets[1] + 8, 3);
       }},
      {"tree 0, node 0: left child 3 out of range",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 0, 0, 0), 3);
       }},
      {"tree 1, node 1: right child 1 out of range",  // points at itself
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 8), 1);
       }},
      {"tree 1, node 1: right child 0 out of range",  // points back
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 8), 0);
       }},
      {"tree 1, node 1: left child 4 already has a parent",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 0), 4);
       }},
      {"tree 0, node 1: no split leads to it",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 0, 0, 0), -1);
         patch<std::int64_t>(b, record_field(s, 0, 0, 8), -1);
         patch<std::int64_t>(b, record_field(s, 0, 0, 16), -2);
         patch<std::uint32_t>(b, s.tree_offsets[0] + 8, 0);
       }},
      {"tree 0, node 2: leaf with right child 5",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 0, 2, 8), 5);
       }},
      {"tree 0, node 1: leaf with feature 3",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 0, 1, 16), 3);
       }},
      {"tree 1, node 1: feature 5600 out of range",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 16), 5600);
       }},
      {"tree 1, node 0: feature -2 out of range",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 0, 16), -2);
       }},
      {"tree 0, node 0: threshold not finite",
       [](const Serialized& s, Bytes& b) {
         patch(b, record_field(s, 0, 0, 24),
               std::numeric_limits<double>::quiet_NaN());
       }},
      {"tree 1, node 1: threshold not finite",
       [](const Serialized& s, Bytes& b) {
         patch(b, record_field(s, 1, 1, 24),
               -std::numeric_limits<double>::infinity());
       }},
      {"tree 1, node 3: class weight 4 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 1, 5, 3, 4),
               std::numeric_limits<double>::infinity());
       }},
      {"tree 0, node 2: class weight 0 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 0, 3, 2, 0), -1.0);
       }},
      // The weights are checked four at a time: faults in the last ones, and
      // after a sound negative zero.
      {"tree 1, node 4: class weight 5 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 1, 5, 4, 5),
               std::numeric_limits<double>::quiet_NaN());
       }},
      {"tree 0, node 1: class weight 3 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 0, 3, 0, 1), -0.0);
         patch(b, weight_at(s, 0, 3, 1, 3),
               -std::numeric_limits<double>::denorm_min());
       }},
      {"tree 1: node count 5 needs more than the 328 bytes left",
       [](const Serialized& s, Bytes& b) {
         // The forest cut short inside tree 1's weights.
         const std::size_t cut = weight_at(s, 1, 5, 0, 0) + 8;
         b.resize(cut);
         patch<std::uint64_t>(b, 40, cut);
       }},
  };
  const Serialized valid = serialize(kLabels, trees, "trailer");
  ASSERT_NO_THROW(Forest::read(valid.bytes));
  for (const auto& c : cases) {
    Bytes bytes = valid.bytes;
    c.corrupt(valid, bytes);
    try {
      Forest::read(bytes);
      ADD_FAILURE() << "accepted; expected: " << c.expected;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << "message: " << e.what() << "\nexpected: " << c.expected;
      EXPECT_EQ(std::string(e.what()).rfind("model resource: ", 0), 0u)
          << e.what();
    }
  }
}

TEST(ForestTest, LeafMasksAgreeWithTheWalk) {
  // Forests whose every kind of split and leaf shows in the leaf masks:
  // thresholds that send both cells one way, leaves of one class, of mixed
  // weights and of none, trees of more than 64 leaves.
  Node mixed = leaf(0, 3);
  mixed.weights[4] = 2;
  Node negative_zero = leaf(2, 5);
  negative_zero.weights[0] = -0.0;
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
  for (const auto& trees : forests) {
    const Serialized s = serialize(kLabels, trees);
    const Forest forest = Forest::read(s.bytes);
    DescriptorTable rows;
    for (std::size_t r = 0; r < 4 * Forest::kLeafMasksFrom; ++r) {
      DescriptorRow row;
      row.slots.fill(kNoSlot);
      for (auto& slot : row.slots) {
        if (random() % 3 == 0) slot = static_cast<std::uint8_t>(random() % 4);
      }
      row.slots[99] = random() % 2 ? 55 : kNoSlot;  // column 5599
      rows.push_back(row);
    }
    const std::vector<int> classes = forest.predict_classes(rows);
    ASSERT_EQ(classes.size(), rows.size());
    std::vector<int> seen(kClassCount);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(classes[r], forest.predict_class(rows[r])) << "row " << r;
      ++seen[classes[r]];
    }
    // The rows reach more than one outcome, so the walk is really tested.
    EXPECT_LE(std::count(seen.begin(), seen.end(), 0), kClassCount - 2);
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
  const DescriptorTable rows = {row_with({}), row_with({0, 5, 60})};
  const auto read_and_predict = [&](const std::vector<std::uint8_t>& bytes) {
    try {
      const Forest forest = Forest::read(bytes);
      for (const std::string_view token : forest.predict(rows)) {
        EXPECT_FALSE(token.empty());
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

}  // namespace
}  // namespace wordoracle
