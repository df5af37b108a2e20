#include "classifier/leaf_masks.h"

#include <algorithm>
#include <utility>

namespace wordoracle {

using vote_count_kernels::kClassPlanes;
using vote_count_kernels::kFillUpClass;
using vote_count_kernels::kGroupTrees;
using vote_count_kernels::kTallyLanes;
using vote_count_kernels::kUntested;
using vote_count_kernels::kVectorHead;
using vote_count_kernels::VoteCount;

const KernelChoice<VoteCount>& vote_counters() {
  namespace k = vote_count_kernels;
  static const KernelChoice<VoteCount> counters =
      KernelChoice<VoteCount>()
          .add("avx512", kAvx512F | kAvx512Bw,
               {k::add_votes_avx512, k::find_winners_avx512,
                k::ascii_marks_avx512})
          .add("avx2", kAvx2,
               {k::add_votes_avx2, k::find_winners_avx2, k::ascii_head_marks})
          .add(
              "plain", 0,
              {k::add_votes_plain, k::find_winners_plain, k::ascii_head_marks});
  return counters;
}

namespace {

// The word whose bits first .. end - 1 are set. REQUIRES: first <= end <= 64.
constexpr std::uint64_t bit_range(std::uint32_t first, std::uint32_t end) {
  const auto below = [](std::uint32_t n) {
    return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  };
  return below(end) & ~below(first);
}

// The number given to a node below the side of a split that neither cell
// value goes to, or more: its leaves are never reached.
constexpr std::uint32_t kUnreached = 0x80000000;

}  // namespace

// Working space for laying out a tree, a place a node.
struct LeafMasks::TreeScratch {
  // The splits and the leaves, each in node order, listed apart so that the
  // loops below need not tell one from the other.
  std::vector<std::uint32_t> splits, leaves;
  // The number of reached leaves below each node, and the number of its
  // first leaf (kUnreached or more if it is never reached).
  std::vector<std::uint32_t> below, first;

  // Numbers the leaves of the tree of count nodes at nodes; false iff it
  // reaches more than kMostLeaves.
  bool number_leaves(const CompactForest::Node* nodes, std::uint32_t count) {
    splits.clear();
    leaves.clear();
    for (std::uint32_t n = 0; n < count; ++n) {
      (nodes[n].feature == CompactForest::kLeaf ? leaves : splits).push_back(n);
    }
    // A split's children come after it, and each node has one parent: the
    // leaves below each node, from the last split up ...
    below.assign(count, 1);
    for (auto i = splits.rbegin(); i != splits.rend(); ++i) {
      const CompactForest::Node& node = nodes[*i];
      below[*i] = below[node.next[0]] +
                  (node.next[1] != node.next[0] ? below[node.next[1]] : 0);
    }
    if (below[0] > kMostLeaves) return false;
    // ... then each node's first leaf, from the root down. When both values
    // go one way, the second store overwrites the first.
    first.assign(count, kUnreached);
    first[0] = 0;
    for (const std::uint32_t n : splits) {
      const CompactForest::Node& node = nodes[n];
      first[node.next[1]] = first[n] + below[node.next[0]];
      first[node.next[0]] = first[n];
    }
    return true;
  }
};

std::unique_ptr<LeafMasks> LeafMasks::of(const CompactForest& forest,
                                         const VoteCounter& counter) {
  if (forest.trees.size() > kMostTrees) return nullptr;
  auto masks = std::unique_ptr<LeafMasks>(new LeafMasks(forest, counter));
  TreeScratch scratch;
  for (std::size_t t = 0; t < forest.trees.size(); ++t) {
    if (!masks->add_tree(forest, t, scratch)) return nullptr;
  }
  return masks;
}

// Room for the forest's trees, each a tree of one leaf that counts no vote
// until add_tree lays it out.
LeafMasks::LeafMasks(const CompactForest& forest, const VoteCounter& counter)
    : code_(counter.code), groups_((forest.trees.size() + 7) / kGroupTrees) {
  place_columns(forest);
  const std::size_t trees = kGroupTrees * groups_;
  masks_.assign(trees * columns_, ~std::uint64_t{0});
  // The one leaf is of kFillUpClass, whose vote is shifted out of the tally.
  initial_.assign(trees, 1);
  for (auto& plane : planes_) plane.assign(trees, 1);
  leaf_class_.assign(trees * 64, kFillUpClass);
}

// Gives each column that a split rules leaves out by its place among the
// masks, and the marks of a row, read a position at a time by its slot there
// or by the ASCII character that marks it, their columns' places.
void LeafMasks::place_columns(const CompactForest& forest) {
  mask_of_column_.assign(kColumnCount, kUntested);
  for (const CompactForest::Node& node : forest.nodes) {
    if (node.feature != CompactForest::kLeaf && node.next[0] != node.next[1] &&
        mask_of_column_[node.feature] == kUntested) {
      mask_of_column_[node.feature] = static_cast<std::uint32_t>(columns_++);
      positions_ = std::max(
          positions_, static_cast<int>(node.feature) / kSlotsPerPosition + 1);
    }
  }
  const auto positions = static_cast<std::size_t>(positions_);
  mark_of_slot_.assign(positions * kMarkSlots, kUntested);
  mark_of_ascii_.assign(std::max(positions, kVectorHead) * 0x80, kUntested);
  for (int p = 0; p < positions_; ++p) {
    const std::uint32_t* column = &mask_of_column_[p * kSlotsPerPosition];
    std::copy_n(column, kSlotsPerPosition, &mark_of_slot_[p * kMarkSlots]);
    for (unsigned char c = 0; c < 0x80; ++c) {
      const std::uint8_t s = ascii_slot(c);
      if (s != kNoSlot) mark_of_ascii_[p * 0x80 + c] = column[s];
    }
  }
}

// Lays out tree t: its leaves' bits and classes, and what each of its
// splits rules out in the mask of the split's column. Returns false if the
// masks cannot take the tree (LeafMasks::of).
bool LeafMasks::add_tree(const CompactForest& forest, std::size_t t,
                         TreeScratch& scratch) {
  const CompactForest::Tree& tree = forest.trees[t];
  const CompactForest::Node* nodes = forest.nodes.data() + tree.first_node;
  if (!scratch.number_leaves(nodes, tree.node_count)) return false;
  // The tree's word in its chunk's masks, by index.
  std::size_t c = 0;
  while (chunk_start(c + 1) <= t / kGroupTrees) ++c;
  const std::size_t group = chunk_start(c);
  const std::size_t tree_mask =
      kGroupTrees * group * columns_ + (t - kGroupTrees * group);
  const std::size_t width = kGroupTrees * (chunk_start(c + 1) - group);
  for (const std::uint32_t n : scratch.splits) {
    const CompactForest::Node& node = nodes[n];
    const std::uint32_t first = scratch.first[n];
    if (node.next[1] != node.next[0] && first < kUnreached) {
      masks_[tree_mask + mask_of_column_[node.feature] * width] &=
          ~bit_range(first, first + scratch.below[node.next[0]]);
    }
  }
  std::array<std::uint64_t, kClassPlanes> planes{};
  for (const std::uint32_t n : scratch.leaves) {
    const std::uint32_t leaf = scratch.first[n];
    if (leaf >= kUnreached) continue;
    // The first kClassCount distributions are each one class's alone.
    const std::uint32_t d = nodes[n].next[0];
    if (d >= kClassCount) return false;
    leaf_class_[64 * t + leaf] = static_cast<std::uint8_t>(d);
    for (int b = 0; b < kClassPlanes; ++b) {
      planes[b] |= std::uint64_t{(d >> b) & 1u} << leaf;
    }
  }
  initial_[t] = bit_range(0, scratch.below[0]);
  for (int b = 0; b < kClassPlanes; ++b) planes_[b][t] = planes[b];
  return true;
}

// The number of chunks, and the first group of chunk c (c <= chunks()): the
// groups are shared out as evenly as they go.
std::size_t LeafMasks::chunks() const {
  const std::size_t most = vote_count_kernels::kChunkGroups;
  return (groups_ + most - 1) / most;
}
std::size_t LeafMasks::chunk_start(std::size_t c) const {
  return c * groups_ / chunks();
}

// The masks of chunk c.
vote_count_kernels::Chunk LeafMasks::chunk(std::size_t c) {
  const std::size_t group = chunk_start(c);
  const std::size_t tree = kGroupTrees * group;
  return {masks_.data() + tree * columns_,
          initial_.data() + tree,
          {planes_[0].data() + tree, planes_[1].data() + tree,
           planes_[2].data() + tree},
          leaf_class_.data() + 64 * tree,
          chunk_start(c + 1) - group};
}

void LeafMasks::predict(std::span<const std::string_view> words,
                        std::span<std::uint8_t> classes) {
  const auto positions = static_cast<std::size_t>(positions_);
  for (std::size_t first = 0; first < words.size(); first += kBlockRows) {
    const std::size_t count = std::min(kBlockRows, words.size() - first);
    start_block(count);
    for (std::size_t r = 0; r < count; ++r) {
      // A word whose head of positions_ bytes is ASCII marks the columns of
      // those bytes, and those are all a split looks at; any other is
      // described whole.
      if (!code_.ascii_marks(words[first + r], positions, mark_of_ascii_.data(),
                             marks_.data() + r * positions, &mark_count_[r])) {
        DescriptorRow row;
        generate_descriptors(words.subspan(first + r, 1), std::span(&row, 1),
                             code_points_);
        set_marks(r, row);
      }
    }
    count_block(classes.subspan(first, count));
  }
}

// Makes room for the marks of a block of count rows, row r's from
// marks_[r * positions_], and kVectorHead more that a kernel may store.
void LeafMasks::start_block(std::size_t count) {
  marks_.resize(count * static_cast<std::size_t>(positions_) + kVectorHead);
  mark_count_.resize(count);
}

// Lists the marks of the block's row r, which is row.
void LeafMasks::set_marks(std::size_t r, const DescriptorRow& row) {
  std::uint32_t* const marks = marks_.data() + r * positions_;
  std::uint32_t* mark = marks;
  for (int p = 0; p < positions_; ++p) {
    const std::uint32_t m =
        mark_of_slot_[p * kMarkSlots +
                      std::min<int>(row.slots[p], kMarkSlots - 1)];
    *mark = m;
    mark += m != kUntested;
  }
  mark_count_[r] = static_cast<std::uint32_t>(mark - marks);
}

// classes[r] = the class of the block's row r, from its marks. The rows are
// taken in order_ by their number of marks, fewest first, so that the loops
// over a row's marks run the same number of times from one row to the next,
// and the processor foresees where each ends.
void LeafMasks::count_block(std::span<std::uint8_t> classes) {
  const std::size_t count = classes.size();
  order_.resize(count);
  rows_with_.assign(static_cast<std::size_t>(positions_) + 1, 0);
  for (std::size_t r = 0; r < count; ++r) ++rows_with_[mark_count_[r]];
  std::uint32_t start = 0;
  for (std::uint32_t& n : rows_with_) start += std::exchange(n, start);
  for (std::size_t r = 0; r < count; ++r) {
    order_[rows_with_[mark_count_[r]]++] = static_cast<std::uint32_t>(r);
  }
  tallies_.assign(count * kTallyLanes, 0);
  const vote_count_kernels::Block block = {
      order_.data(),      count,
      marks_.data(),      static_cast<std::size_t>(positions_),
      mark_count_.data(), tallies_.data()};
  for (std::size_t c = 0; c < chunks(); ++c) code_.add_votes(chunk(c), block);
  code_.find_winners(tallies_.data(), count, classes.data());
}

}  // namespace wordoracle
