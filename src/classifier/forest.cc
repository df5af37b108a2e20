#include "classifier/forest.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace wordoracle {

Forest::Forest(CompactForest forest) {
  auto data = std::make_unique<Data>();
  data->forest = std::move(forest);
  for (int c = 0; c < kClassCount; ++c) {
    data->labels[c] = data->forest.labels[c];
  }
  data_ = std::move(data);
}

namespace {

// The class with the largest mean of the summed distributions, the lowest
// index on a tie.
int best_class(const std::array<double, kClassCount>& sum, std::size_t trees) {
  int best = 0;
  double best_mean = sum[0] / static_cast<double>(trees);
  for (int c = 1; c < kClassCount; ++c) {
    const double mean = sum[c] / static_cast<double>(trees);
    if (mean > best_mean) {
      best = c;
      best_mean = mean;
    }
  }
  return best;
}

// The forest as leaf masks, for a long word list: the walk of a tree is found
// from the row's marked cells alone, without following the tree.
//
// Number each tree's leaves in the order of a walk that takes the side of a
// 0 cell first. A split whose two cell values go different ways sends 0 to
// one side and 1 to the other (a 1 never goes where 0 does not, since 0 < 1);
// a row with a 1 there rules out every leaf on the 0 side, and the leaf the
// walk ends in is the first one that no split rules out: the walk took the 1
// side at every split above it that rules anything out for the row, and every
// leaf before it lies on the 0 side of one of those. A split that sends both
// values the same way rules nothing out, and what lies on its other side is
// never reached and gets no number. A row marks at most one column at each of
// its 100 positions, so it costs a few range clears and one bit search a
// tree, where a walk costs a branch a level.
class LeafMaskForest {
 public:
  explicit LeafMaskForest(const CompactForest& forest) : forest_(forest) {
    trees_.reserve(forest.trees.size());
    for (const CompactForest::Tree& tree : forest.trees) add_tree(tree);
    finish();
  }

  // scratch is working space, kept between calls.
  int predict_class(const DescriptorRow& row,
                    std::vector<std::uint64_t>& scratch) const {
    scratch = initial_;
    for (int position = 0; position < kPositions; ++position) {
      const std::uint8_t slot = row.slots[position];
      if (slot >= kSlotsPerPosition) continue;  // kNoSlot: nothing marked
      const int column = position * kSlotsPerPosition + slot;
      for (std::uint32_t k = by_column_[column]; k < by_column_[column + 1];
           ++k) {
        clear_leaves(scratch.data(), clears_[k]);
      }
    }
    std::array<double, kClassCount> sum{};
    for (const Tree& tree : trees_) {
      std::uint32_t leaf = 0;
      for (std::uint32_t w = 0; w < tree.words; ++w) {
        const std::uint64_t bits = scratch[tree.word_offset + w];
        if (bits != 0) {
          leaf = 64 * w + static_cast<std::uint32_t>(std::countr_zero(bits));
          break;
        }
      }
      const auto& d =
          forest_.distributions[leaf_distribution_[tree.leaf_base + leaf]];
      for (int c = 0; c < kClassCount; ++c) sum[c] += d[c];
    }
    return best_class(sum, trees_.size());
  }

 private:
  struct Tree {
    std::uint32_t word_offset;  // of its leaf bits in initial_ and scratch
    std::uint32_t words;
    std::uint32_t leaf_base;  // of its leaves in leaf_distribution_
  };
  // Leaves [first, end) of the tree whose bits start at word_offset.
  struct Clear {
    std::uint32_t word_offset;
    std::uint32_t first;
    std::uint32_t end;
  };

  void add_tree(const CompactForest::Tree& t) {
    const CompactForest::Node* nodes = forest_.nodes.data() + t.first_node;
    // Leaf numbers by a walk that takes the 0 side first: first[n] is the
    // first leaf of n's subtree, end[n] one past its last.
    std::vector<std::uint32_t> first(t.node_count), end(t.node_count);
    std::vector<std::pair<std::uint32_t, bool>> stack = {{0, false}};
    std::vector<std::uint32_t> splits;  // reached, with two ways to go
    std::uint32_t leaves = 0;
    const auto base = static_cast<std::uint32_t>(leaf_distribution_.size());
    while (!stack.empty()) {
      const auto [n, leaving] = stack.back();
      stack.pop_back();
      const CompactForest::Node& node = nodes[n];
      if (leaving) {
        end[n] = leaves;
      } else if (node.feature == CompactForest::kLeaf) {
        first[n] = leaves++;
        end[n] = leaves;
        leaf_distribution_.push_back(node.next[0]);
      } else {
        first[n] = leaves;
        stack.push_back({n, true});
        if (node.next[1] != node.next[0]) {
          splits.push_back(n);
          stack.push_back({node.next[1], false});
        }
        stack.push_back({node.next[0], false});
      }
    }
    const Tree tree{static_cast<std::uint32_t>(initial_.size()),
                    (leaves + 63) / 64, base};
    initial_.resize(initial_.size() + tree.words, ~std::uint64_t{0});
    if (leaves % 64 != 0)
      initial_.back() = (std::uint64_t{1} << (leaves % 64)) - 1;
    for (const std::uint32_t n : splits) {
      const std::uint32_t zero_side = nodes[n].next[0];
      pending_.push_back(
          {nodes[n].feature,
           Clear{tree.word_offset, first[zero_side], end[zero_side]}});
    }
    trees_.push_back(tree);
  }

  // Groups the splits that depend on a cell by its column.
  void finish() {
    by_column_.assign(kColumnCount + 1, 0);
    for (const auto& [column, clear] : pending_) ++by_column_[column + 1];
    for (int c = 0; c < kColumnCount; ++c) by_column_[c + 1] += by_column_[c];
    clears_.resize(pending_.size());
    std::vector<std::uint32_t> next(by_column_.begin(), by_column_.end() - 1);
    for (const auto& [column, clear] : pending_)
      clears_[next[column]++] = clear;
    pending_.clear();
  }

  static void clear_leaves(std::uint64_t* words, const Clear& c) {
    for (std::uint32_t leaf = c.first; leaf < c.end;) {
      const std::uint32_t bit = leaf % 64;
      const std::uint32_t count =
          std::min<std::uint32_t>(64 - bit, c.end - leaf);
      const std::uint64_t ones =
          count == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << count) - 1);
      words[c.word_offset + leaf / 64] &= ~(ones << bit);
      leaf += count;
    }
  }

  const CompactForest& forest_;
  std::vector<Tree> trees_;
  std::vector<std::uint64_t>
      initial_;  // every tree's leaf bits for a blank row
  std::vector<std::uint32_t> leaf_distribution_;
  std::vector<std::pair<std::uint32_t, Clear>> pending_;  // column, clear
  std::vector<std::uint32_t> by_column_;  // clears_ of column c: [c], [c + 1]
  std::vector<Clear> clears_;
};

}  // namespace

int Forest::predict_class(const DescriptorRow& row) const {
  const CompactForest& forest = data_->forest;
  std::array<double, kClassCount> sum{};
  for (const CompactForest::Tree& tree : forest.trees) {
    const CompactForest::Node* nodes = forest.nodes.data() + tree.first_node;
    std::uint32_t i = 0;
    while (nodes[i].feature != CompactForest::kLeaf) {
      i = nodes[i].next[row.value(static_cast<int>(nodes[i].feature))];
    }
    const auto& distribution = forest.distributions[nodes[i].next[0]];
    for (int c = 0; c < kClassCount; ++c) sum[c] += distribution[c];
  }
  return best_class(sum, forest.trees.size());
}

std::vector<int> Forest::predict_classes(const DescriptorTable& rows) const {
  std::vector<int> classes;
  classes.reserve(rows.size());
  if (rows.size() < kLeafMasksFrom) {
    for (const DescriptorRow& row : rows) classes.push_back(predict_class(row));
    return classes;
  }
  const LeafMaskForest masks(data_->forest);
  std::vector<std::uint64_t> scratch;
  for (const DescriptorRow& row : rows) {
    classes.push_back(masks.predict_class(row, scratch));
  }
  return classes;
}

std::vector<std::string_view> Forest::predict(
    const DescriptorTable& rows) const {
  std::vector<std::string_view> tokens;
  tokens.reserve(rows.size());
  for (const int c : predict_classes(rows)) {
    tokens.push_back(data_->labels[c]);
  }
  return tokens;
}

}  // namespace wordoracle
