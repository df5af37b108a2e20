#include "resource/forest_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/cpu_features.h"
#include "common/error.h"
#include "resource/model_resource.h"
#include "tests/fixture_resource.h"
#include "tests/kernel_names.h"
#include "tests/pieces.h"
#include "tests/read_forest.h"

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

// Tree 0 is a stump, tree 1 a split whose left child splits again.
const std::vector<TreeSpec> kTrees = {
    stump(0, 0, 1),
    {{split(1, 4, 5), split(2, 3, 60), leaf(2), leaf(3), leaf(4)}, 2},
};

// Offsets inside a tree of the node-record fields and the weights.
std::size_t record_field(const Serialized& s, int tree, int node, int field) {
  return s.tree_offsets[tree] + 16 + node * 64 + field;
}
std::size_t weight_at(const Serialized& s, int tree, std::size_t node_count,
                      int node, int cls) {
  return s.tree_offsets[tree] + 16 + node_count * 64 + (node * 6 + cls) * 8;
}

// Keeps the trees a reader hands over as a reader that keeps them would:
// tree after tree, each with the depth of its deepest leaf.
class KeepingSink final : public TreeSink {
 public:
  void take(std::span<const CompactForest::Node> nodes,
            std::span<const std::array<double, kClassCount>>) override {
    // A split's children come after it.
    std::vector<std::uint32_t> depth(nodes.size());
    std::uint32_t deepest = 0;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      deepest = std::max(deepest, depth[n]);
      if (nodes[n].feature == CompactForest::kLeaf) continue;
      for (const std::uint32_t child : nodes[n].next) {
        depth[child] = depth[n] + 1;
      }
    }
    kept.trees.push_back({static_cast<std::uint32_t>(kept.nodes.size()),
                          static_cast<std::uint32_t>(nodes.size()), deepest});
    kept.nodes.insert(kept.nodes.end(), nodes.begin(), nodes.end());
  }

  CompactForest kept;
};

// How a test's reader runs: its weights path, and whether it hands the trees
// to a sink.
struct ReaderSetting {
  const WeightsPath* weights;
  bool sink;
};

void PrintTo(const ReaderSetting& setting, std::ostream* os) {
  *os << setting.weights->name;
  if (setting.sink) *os << "_sink";
}

// Every test runs once for each weights path this processor runs, the
// reader's own rule among them, and for each with the trees handed to a sink;
// each must give the same forests and faults.
class ForestReaderTest : public ::testing::TestWithParam<ReaderSetting> {
 protected:
  // The forest of bytes fed to a reader cut at the given points (ascending),
  // each piece in a buffer of its own followed by other bytes. With a sink,
  // the trees it was handed.
  CompactForest read_cut(std::span<const std::uint8_t> bytes,
                         const std::vector<std::size_t>& cuts,
                         std::size_t limit) const {
    KeepingSink sink;
    ForestReader reader(limit, GetParam().sink ? &sink : nullptr,
                        *GetParam().weights);
    testing::feed_in_pieces(
        bytes, cuts, [&](std::span<const std::uint8_t> p) { reader.feed(p); });
    CompactForest forest = reader.finish(bytes.size());
    if (GetParam().sink) {
      EXPECT_TRUE(forest.trees.empty() && forest.nodes.empty())
          << "a reader with a sink keeps trees";
      forest.trees = std::move(sink.kept.trees);
      forest.nodes = std::move(sink.kept.nodes);
    }
    return forest;
  }

  // The forest of bytes fed to a reader in one piece.
  CompactForest read_forest(std::span<const std::uint8_t> bytes) const {
    return read_cut(bytes, {}, bytes.size());
  }

  // The forest of bytes fed to a reader in pieces of piece_size.
  CompactForest read_in_pieces(std::span<const std::uint8_t> bytes,
                               std::size_t piece_size,
                               std::size_t limit = 0) const {
    return read_cut(bytes, testing::even_cuts(bytes.size(), piece_size),
                    std::max(limit, bytes.size()));
  }
};

std::vector<ReaderSetting> reader_settings() {
  std::vector<ReaderSetting> settings;
  for (const WeightsPath& weights : weights_paths().runnable()) {
    for (const bool sink : {false, true}) settings.push_back({&weights, sink});
  }
  return settings;
}

INSTANTIATE_TEST_SUITE_P(EveryWeightsPath, ForestReaderTest,
                         ::testing::ValuesIn(reader_settings()),
                         [](const auto& info) {
                           return ::testing::PrintToString(info.param);
                         });

// Weights paths that this processor cannot run are not tested here; the
// suite says so once.
TEST(WeightsPathsTest, PathsThisProcessorCannotRun) {
  const std::string missing =
      kernels_not_run(weights_paths(), {"avx512", "avx2"});
  if (!missing.empty()) {
    GTEST_SKIP() << "this processor cannot run the weights paths " << missing
                 << "; every other case runs the ones it can";
  }
}

TEST(WeightsPathsTest, OfferTheRuleLastAndAQuickPathWhereTheProcessorRunsIt) {
  std::vector<std::string_view> expected;
  if (can_run(kAvx512F)) expected.push_back("avx512");
  if (can_run(kAvx2)) expected.push_back("avx2");
  expected.push_back("rule");
  EXPECT_EQ(kernel_names(weights_paths()), expected);
  EXPECT_EQ(weights_paths().best().name, expected.front());
}

TEST_P(ForestReaderTest, ReadsAValidForestIntoItsCompactFormAndStopsAtItsEnd) {
  Node mixed = leaf(2, 3);
  mixed.weights[5] = 1;
  const std::vector<TreeSpec> trees = {
      stump(0, 0, 1),
      {{split(1, 4, 5), split(2, 3, 60, 1.0), leaf(2), mixed,
        split(5, 6, 9, -1.0), Node{}, leaf(4, 0.5)},
       2},
      {{leaf(5)}, 0},
  };
  // A trailer that would be no forest at all is never looked at.
  const Serialized s = serialize(kLabels, trees, "\xff\x00^@trailer\n");
  const CompactForest forest = read_forest(s.bytes);
  ASSERT_EQ(forest.trees.size(), 3u);
  EXPECT_EQ(forest.nodes.size(), 11u);
  const std::uint32_t first[] = {0, 3, 10};
  const std::uint32_t depth[] = {1, 2, 0};
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(forest.trees[t].first_node, first[t]) << t;
    EXPECT_EQ(forest.trees[t].node_count, trees[t].nodes.size()) << t;
    EXPECT_EQ(forest.trees[t].max_depth, depth[t]) << t;
  }
  EXPECT_EQ(forest.serialized_size, s.end_marker_offset + 8);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(forest.labels[c], kLabels[c]);

  // Splits as where a cell of 0 and of 1 goes: threshold 0.5 parts them,
  // 1.0 sends both left, -1.0 both right. Leaves of one class share its
  // distribution; the others get their weights divided by their sum.
  using N = CompactForest::Node;
  constexpr auto kLeaf = CompactForest::kLeaf;
  const std::vector<N> expected = {
      {0, {1, 2}},     {kLeaf, {0, 0}}, {kLeaf, {1, 0}},  // tree 0
      {5, {1, 4}},     {60, {2, 2}},    {kLeaf, {2, 0}},  // tree 1
      {kLeaf, {6, 0}}, {9, {6, 6}},     {kLeaf, {7, 0}},
      {kLeaf, {4, 0}},  // tree 2:
      {kLeaf, {5, 0}},
  };
  EXPECT_EQ(forest.nodes, expected);
  ASSERT_EQ(forest.distributions.size(), 8u);
  for (int c = 0; c < 6; ++c) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(forest.distributions[c][k], c == k);
  }
  EXPECT_EQ(forest.distributions[6],
            (std::array<double, 6>{0, 0, 0.75, 0, 0, 0.25}));
  EXPECT_EQ(forest.distributions[7], (std::array<double, 6>{}));
}

// kTrees with tree 1 replaced by tree.
Serialized with_tree_1(const TreeSpec& tree) {
  return serialize(kLabels, {kTrees[0], tree}, "trailer");
}

// Each malformed forest is refused with the message that names its first
// fault, read whole and in pieces. In kTrees' layout tree 0 starts at offset
// 112, tree 1 at 464, the end marker at 1040; the forest is 1,048 bytes and
// the resource, with its trailer, 1,055.
TEST_P(ForestReaderTest, RefusesMalformedForestsInEveryCut) {
  using Bytes = std::vector<std::uint8_t>;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* expected;  // the error message after "model resource: "
    std::function<void(const Serialized&, Bytes&)> corrupt;
  } cases[] = {
      // The header.
      {"header needs 48 bytes at offset 0, only 47 left",
       [](auto&, Bytes& b) { b.resize(47); }},
      {"bad magic (not a forest)", [](auto&, Bytes& b) { b[3] = 'X'; }},
      {"version 2 not supported (expected 1)",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 8, 2); }},
      {"feature count 5599, expected 5600",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 12, 5599); }},
      {"output count 2, expected 1",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 16, 2); }},
      {"class count 7, expected 6",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 20, 7); }},
      {"tree count 0", [](auto&, Bytes& b) { patch<std::uint32_t>(b, 24, 0); }},
      {"reserved header field not zero",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 28, 1); }},
      {"node count 9 in the header, 8 in the trees",
       [](auto&, Bytes& b) { patch<std::uint64_t>(b, 32, 9); }},
      // A node count no memory could hold is refused, not reserved.
      {"node count 4611686018427387904 in the header, 8 in the trees",
       [](auto&, Bytes& b) {
         patch<std::uint64_t>(b, 32, std::uint64_t{1} << 62);
       }},
      {"forest size 1056 exceeds the 1055 resource bytes",
       [](auto&, Bytes& b) { patch<std::uint64_t>(b, 40, b.size() + 1); }},
      // The size fault is found at the end, but wins over any fault after
      // the header, as it did when whole bytes were read.
      {"forest size 4611686018427387904 exceeds the 1055 resource bytes",
       [](auto&, Bytes& b) {
         patch<std::uint64_t>(b, 40, std::uint64_t{1} << 62);
         b[48 + 4 + 1] = '+';
       }},
      {"forest size 1056 exceeds the 1055 resource bytes",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint64_t>(b, 40, b.size() + 1);
         patch<std::uint64_t>(b, s.tree_offsets[0], 0);
       }},
      {"header needs 48 bytes at offset 0, only 40 left",
       [](auto&, Bytes& b) { patch<std::uint64_t>(b, 40, 40); }},
      // The end.
      {"end marker needs 8 bytes at offset 1040, only 7 left",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 7);
       }},
      {"forest ends at offset 1048, but its header gives size 1052",
       [](const Serialized& s, Bytes& b) {
         b.resize(b.size() + 4);
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 12);
       }},
      {"bad end marker at offset 1040",
       [](const Serialized& s, Bytes& b) { b[s.end_marker_offset + 7] = '!'; }},
      // The labels.
      {"class label 0 needs 4294967295 bytes at offset 52, only 996 left",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 48, 0xFFFFFFFF); }},
      {"class label 0 is empty",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 48, 0); }},
      {"class label 1: byte 2 is not a label token character",
       [](auto&, Bytes& b) { b[48 + 8 + 4 + 2] = '+'; }},
      {"class label 1 does not sort after the one before it",
       [](auto&, Bytes& b) {
         b[48 + 8 + 4] = 'A';
         b[48 + 8 + 4 + 1] = '-';
       }},
      // Equal labels, byte for byte, do not sort after each other.
      {"class label 1 does not sort after the one before it",
       [](auto&, Bytes& b) {
         std::vector<std::string> labels = kLabels;
         labels[1] = labels[0];
         b = serialize(labels, kTrees, "trailer").bytes;
       }},
      {"padding after the class labels: byte 0 is not zero",
       [](const Serialized& s, Bytes& b) { b[s.padding_offset] = 1; }},
      // A tree header that the forest's end cuts is named by the first of
      // its fields that does not fit: a third tree is announced where only
      // the end marker, and what the forest size adds, is left.
      {"tree 2 node count needs 8 bytes at offset 1040, only 7 left",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint32_t>(b, 24, 3);
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 7);
       }},
      {"tree 2 depth needs 4 bytes at offset 1048, only 0 left",
       [](auto&, Bytes& b) { patch<std::uint32_t>(b, 24, 3); }},
      {"tree 2 depth needs 4 bytes at offset 1048, only 3 left",
       [](const Serialized& s, Bytes& b) {
         b.resize(b.size() + 3);
         patch<std::uint32_t>(b, 24, 3);
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 11);
       }},
      {"tree 2 reserved field needs 4 bytes at offset 1052, only 0 left",
       [](const Serialized& s, Bytes& b) {
         b.resize(b.size() + 4);
         patch<std::uint32_t>(b, 24, 3);
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 12);
       }},
      {"tree 2 reserved field needs 4 bytes at offset 1052, only 3 left",
       [](const Serialized& s, Bytes& b) {
         b.resize(b.size() + 7);
         patch<std::uint32_t>(b, 24, 3);
         patch<std::uint64_t>(b, 40, s.end_marker_offset + 15);
       }},
      // Tree headers.
      {"tree 0: node count 0",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint64_t>(b, s.tree_offsets[0], 0);
       }},
      {"tree 1: node count 1000000 needs more than the 568 bytes left",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint64_t>(b, s.tree_offsets[1], 1000000);
       }},
      {"tree 1: reserved field not zero",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint32_t>(b, s.tree_offsets[1] + 12, 7);
       }},
      {"tree 1: node count 5 needs more than the 328 bytes left",
       [](const Serialized& s, Bytes& b) {
         // The forest cut short inside tree 1's weights.
         const std::size_t cut = weight_at(s, 1, 5, 0, 0) + 8;
         b.resize(cut);
         patch<std::uint64_t>(b, 40, cut);
       }},
      // The recorded depth is that of the deepest leaf, neither more nor
      // less.
      {"tree 1: depth 3 recorded, but its deepest leaf is at 2",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint32_t>(b, s.tree_offsets[1] + 8, 3);
       }},
      {"tree 1: depth 1 recorded, but its deepest leaf is at 2",
       [](const Serialized& s, Bytes& b) {
         patch<std::uint32_t>(b, s.tree_offsets[1] + 8, 1);
       }},
      // Node records: what one record shows.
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
         patch(b, record_field(s, 0, 0, 24), kNaN);
       }},
      {"tree 1, node 1: threshold not finite",
       [](const Serialized& s, Bytes& b) {
         patch(b, record_field(s, 1, 1, 24), -kInfinity);
       }},
      // A record with several faults is named by the first in this order:
      // a leaf's right child, its feature; a split's left child, its right
      // child, its feature, its threshold.
      {"tree 0, node 2: leaf with right child 5",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 0, 2, 8), 5);
         patch<std::int64_t>(b, record_field(s, 0, 2, 16), 3);
       }},
      {"tree 1, node 1: left child 0 out of range",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 0), 0);
         patch<std::int64_t>(b, record_field(s, 1, 1, 8), 9);
         patch<std::int64_t>(b, record_field(s, 1, 1, 16), 5600);
         patch(b, record_field(s, 1, 1, 24), kNaN);
       }},
      {"tree 1, node 1: right child 9 out of range",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 8), 9);
         patch<std::int64_t>(b, record_field(s, 1, 1, 16), 5600);
         patch(b, record_field(s, 1, 1, 24), kNaN);
       }},
      {"tree 1, node 1: feature 5600 out of range",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 16), 5600);
         patch(b, record_field(s, 1, 1, 24), kNaN);
       }},
      // Node records: the shape of the tree. What the record shows comes
      // before a child that already has a parent, and a record that no
      // split leads to is named before anything it holds.
      {"tree 1, node 1: left child 4 already has a parent",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 0), 4);
       }},
      {"tree 1, node 1: feature 5600 out of range",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 0), 4);
         patch<std::int64_t>(b, record_field(s, 1, 1, 16), 5600);
       }},
      {"tree 1, node 1: right child 3 already has a parent",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 1, 1, 0), 3);
       }},
      // A diamond: the second split's left child, the record after it, is
      // the first split's right child.
      {"tree 1, node 1: left child 2 already has a parent",
       [](auto&, Bytes& b) {
         b = with_tree_1(
                 {{split(1, 2, 7), split(2, 3, 8), leaf(0), leaf(1)}, 2})
                 .bytes;
       }},
      {"tree 0, node 1: no split leads to it",
       [](const Serialized& s, Bytes& b) {
         patch<std::int64_t>(b, record_field(s, 0, 0, 0), -1);
         patch<std::int64_t>(b, record_field(s, 0, 0, 8), -1);
         patch<std::int64_t>(b, record_field(s, 0, 0, 16), -2);
         patch<std::uint32_t>(b, s.tree_offsets[0] + 8, 0);
         patch<std::int64_t>(b, record_field(s, 0, 1, 16), 3);
       }},
      // Class weights, of leaves and splits alike, at either end of a
      // node's six and of a tree's, and beside sound ones.
      {"tree 1, node 3: class weight 4 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 1, 5, 3, 4), kInfinity);
       }},
      {"tree 0, node 2: class weight 0 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 0, 3, 2, 0), -1.0);
       }},
      {"tree 1, node 4: class weight 5 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 1, 5, 4, 5), kNaN);
       }},
      {"tree 0, node 1: class weight 3 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 0, 3, 0, 1), -0.0);
         patch(b, weight_at(s, 0, 3, 1, 3),
               -std::numeric_limits<double>::denorm_min());
       }},
      {"tree 0, node 1: class weight 1 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 0, 3, 1, 1), kInfinity);  // beside a 1
       }},
      {"tree 1, node 0: class weight 0 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 1, 5, 0, 0), kInfinity);  // of a split
       }},
      {"tree 0, node 2: class weight 5 not a finite non-negative number",
       [](const Serialized& s, Bytes& b) {
         patch(b, weight_at(s, 0, 3, 2, 5), kInfinity);  // the stump's last
       }},
  };
  const Serialized valid = serialize(kLabels, kTrees, "trailer");
  ASSERT_NO_THROW(read_forest(valid.bytes));
  for (const auto& c : cases) {
    Bytes bytes = valid.bytes;
    c.corrupt(valid, bytes);
    // Whole, in pieces of one byte, and in pieces of seven with a limit
    // above the bytes' size, as a run's decoder gives.
    const std::function<CompactForest()> reads[] = {
        [&] { return read_forest(bytes); },
        [&] { return read_in_pieces(bytes, 1); },
        [&] { return read_in_pieces(bytes, 7, bytes.size() + 100); },
    };
    for (const auto& read : reads) {
      try {
        read();
        ADD_FAILURE() << "accepted; expected: " << c.expected;
      } catch (const Error& e) {
        EXPECT_EQ(e.what(), "model resource: " + std::string(c.expected));
      }
    }
  }
}

// The compact form of trees by the plain rule, record by record: a split as
// the node a cell of 0 and one of 1 go to, a leaf as its class's shared
// distribution when one weight is not zero, else as one of its own.
CompactForest plain_compact_form(const std::vector<TreeSpec>& trees) {
  CompactForest f;
  f.distributions.resize(kClassCount);
  for (int c = 0; c < kClassCount; ++c) f.distributions[c][c] = 1;
  for (const TreeSpec& tree : trees) {
    f.trees.push_back({static_cast<std::uint32_t>(f.nodes.size()),
                       static_cast<std::uint32_t>(tree.nodes.size()),
                       tree.max_depth});
    for (const Node& node : tree.nodes) {
      if (node.left != -1) {
        const auto to = [&](float cell) {
          return static_cast<std::uint32_t>(
              static_cast<double>(cell) <= node.threshold ? node.left
                                                          : node.right);
        };
        f.nodes.push_back(
            {static_cast<std::uint32_t>(node.feature), {to(0.0f), to(1.0f)}});
        continue;
      }
      int nonzero = 0;
      std::uint32_t cls = 0;
      double total = 0;
      for (int c = 0; c < kClassCount; ++c) {
        total += node.weights[c];
        if (node.weights[c] != 0) {
          ++nonzero;
          cls = c;
        }
      }
      if (nonzero == 1) {
        f.nodes.push_back({CompactForest::kLeaf, {cls, 0}});
        continue;
      }
      std::array<double, kClassCount> d = node.weights;
      for (double& w : d) w /= total == 0 ? 1 : total;
      f.nodes.push_back(
          {CompactForest::kLeaf,
           {static_cast<std::uint32_t>(f.distributions.size()), 0}});
      f.distributions.push_back(d);
    }
  }
  return f;
}

// Every shape of sound tree (depth first and breadth first, splits on 0.5
// and on other thresholds, weights spread over classes, all zero, negative
// zero and the largest finite) reads, whole and in pieces that cut its
// records and weights anywhere, as the plain rule says.
TEST_P(ForestReaderTest, ReadsEveryShapeOfSoundTreeAsThePlainRuleSays) {
  Node spread = leaf(1, 2);
  spread.weights[4] = 6;
  const Node zero = leaf(0, 0);
  Node negative_zero = leaf(3, 5);  // -0.0 is zero, and sound
  negative_zero.weights[1] = -0.0;
  Node only_negative_zero = leaf(2, -0.0);
  Node split_with_negative_zero = split(1, 2, 7);
  split_with_negative_zero.weights = {-0.0, 1, 0, 0, 0, 0};
  // The largest finite weight is sound; two of them sum to infinity, which
  // divides each to 0.
  constexpr double kMax = std::numeric_limits<double>::max();
  const Node largest = leaf(5, kMax);
  Node two_largest = leaf(0, kMax);
  two_largest.weights[3] = kMax;
  Node split_largest = split(1, 2, 4);
  split_largest.weights = {kMax, 0, 0, 0, 0, kMax};
  const std::vector<std::vector<TreeSpec>> shapes = {
      // Depth first, each left child after its parent, thresholds 0.5; the
      // right spine makes each next record a right child.
      {{{split(1, 4, 10), split(2, 3, 0), leaf(0), leaf(1), split(5, 6, 5599),
         leaf(2), leaf(3)},
        2},
       {{split(1, 2, 3), leaf(4), split(3, 4, 9), leaf(5), split(5, 6, 1),
         leaf(0), leaf(1)},
        3},
       {{leaf(4)}, 0}},
      // The same tree breadth first: a left child that does not follow.
      {{{split(1, 2, 10), split(3, 4, 0), split(5, 6, 5599), leaf(0), leaf(1),
         leaf(2), leaf(3)},
        2}},
      // Thresholds other than 0.5, before and after usual splits.
      {{{split(1, 6, 10, 1.0), split(2, 5, 11), split(3, 4, 12, -1.0), leaf(0),
         leaf(1), leaf(2), split(7, 8, 13, 0.25), leaf(3),
         split(9, 10, 14, 0.0), leaf(4), leaf(5)},
        3}},
      // Weights: spread, all zero, negative zeros, on leaves and a split.
      {{{split_with_negative_zero, spread, split(3, 4, 2), zero, negative_zero},
        2},
       {{split(1, 2, 8), only_negative_zero, leaf(5, 0.5)}, 1},
       {{split_largest, largest, two_largest}, 1}},
  };
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const std::vector<std::uint8_t> bytes =
        serialize(kLabels, shapes[k], "trailer").bytes;
    const CompactForest expected = plain_compact_form(shapes[k]);
    for (const std::size_t piece :
         {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{300},
          std::size_t{700}}) {
      const CompactForest forest =
          piece == 0 ? read_forest(bytes) : read_in_pieces(bytes, piece);
      EXPECT_EQ(forest.nodes, expected.nodes) << k << ", pieces of " << piece;
      EXPECT_EQ(forest.trees, expected.trees) << k << ", pieces of " << piece;
      EXPECT_EQ(forest.distributions, expected.distributions)
          << k << ", pieces of " << piece;
    }
  }
}

// A cut anywhere in or near a leaf's weights, with each piece in a buffer of
// its own followed by other bytes, as the decoder's reused buffer presents
// it: the leaf gets the distribution of its weights, not of what follows the
// piece. A leaf of all-zero weights cut within its last weight would seem to
// have one class, should those other bytes be read as its own.
TEST_P(ForestReaderTest, ACutInsideALeafsWeightsReadsAsWhole) {
  Node spread = leaf(1, 2);
  spread.weights[4] = 6;
  const Node zero = leaf(0, 0);
  const std::vector<TreeSpec> trees = {
      {{split(1, 2, 3), spread, leaf(0)}, 1},
      {{split(1, 2, 3), leaf(2), spread}, 1},
      {{split(1, 2, 3), zero, leaf(4)}, 1},
      {{split(1, 2, 3), leaf(1), zero}, 1},
  };
  const Serialized s = serialize(kLabels, trees, "trailer");
  const CompactForest whole = read_forest(s.bytes);
  const std::array<double, kClassCount> spread_distribution = {0, 0.25, 0,
                                                               0, 0.75, 0};
  ASSERT_EQ(whole.distributions.size(), 10u);
  EXPECT_EQ(whole.distributions[6], spread_distribution);
  EXPECT_EQ(whole.distributions[7], spread_distribution);
  EXPECT_EQ(whole.distributions[8], (std::array<double, kClassCount>{}));
  EXPECT_EQ(whole.distributions[9], (std::array<double, kClassCount>{}));
  for (int tree = 0; tree < 4; ++tree) {
    const std::size_t node = tree % 2 == 0 ? 1 : 2;
    const std::size_t from = weight_at(s, tree, 3, node, 0);
    const std::size_t to = std::min(from + 64, s.bytes.size() - 5);
    for (std::size_t cut = from - 64; cut <= to; ++cut) {
      EXPECT_EQ(read_cut(s.bytes, {cut}, s.bytes.size()), whole)
          << "tree " << tree << ", cut at " << cut;
      EXPECT_EQ(read_cut(s.bytes, {cut, cut + 5}, s.bytes.size()), whole)
          << "tree " << tree << ", cuts at " << cut << " and " << cut + 5;
    }
  }
}

// Fed in pieces of every size and at random cut points, the reader gives
// what it gives for the whole bytes, for fixture forests and the stored one.
TEST_P(ForestReaderTest, StreamingGivesWhatReadingWholeGives) {
  Node mixed = leaf(0, 3);
  mixed.weights[4] = 2;
  TreeSpec wide{{}, 6};  // 127 nodes, children of i at 2i + 1 and 2i + 2
  for (int i = 0; i < 127; ++i) {
    wide.nodes.push_back(i < 63 ? split(2 * i + 1, 2 * i + 2, i * 7)
                                : leaf(i % kClassCount));
  }
  std::vector<std::vector<std::uint8_t>> resources = {
      serialize(kLabels, kTrees, "trailer\n^@").bytes,
      serialize(kLabels, {{{mixed}, 0}, wide, stump(5599, 3, 0, -1.0)}).bytes,
  };
  std::mt19937 random(5);
  for (const auto& bytes : resources) {
    const CompactForest whole = read_forest(bytes);
    for (std::size_t size = 1; size <= bytes.size(); ++size) {
      ASSERT_EQ(read_in_pieces(bytes, size), whole) << "pieces of " << size;
    }
    for (int round = 0; round < 200; ++round) {
      const auto cuts =
          testing::random_cuts(bytes.size(), 1 + random() % 40, random);
      ASSERT_EQ(read_cut(bytes, cuts, bytes.size()), whole)
          << "round " << round;
    }
  }

  const auto stored =
      decode_base64(model_resource_text(), Base64Alphabet::kStandard);
  ASSERT_TRUE(stored);
  const CompactForest whole = read_forest(*stored);
  {
    ForestReader by_rule(stored->size(), nullptr,
                         *weights_paths().find("rule"));
    by_rule.feed(*stored);
    EXPECT_EQ(whole, by_rule.finish(stored->size()));
  }
  for (const std::size_t size : {1, 2, 3, 7, 16, 63, 64, 65, 4096, 36867}) {
    EXPECT_EQ(read_in_pieces(*stored, size, stored->size() + 3), whole)
        << "pieces of " << size;
  }
  for (int round = 0; round < 10; ++round) {
    const auto cuts =
        testing::random_cuts(stored->size(), 1 + random() % 2000, random);
    EXPECT_EQ(read_cut(*stored, cuts, stored->size()), whole) << round;
  }
}

}  // namespace
}  // namespace wordoracle
