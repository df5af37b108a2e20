#include "classifier/forest.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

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

// The class whose distribution d is, when d is one class's alone (1 there, 0
// everywhere else); -1 otherwise.
int sole_class(const std::array<double, kClassCount>& d) {
  int sole = -1;
  for (int c = 0; c < kClassCount; ++c) {
    if (d[c] == 1.0 && sole < 0) {
      sole = c;
    } else if (d[c] != 0.0) {
      return -1;
    }
  }
  return sole;
}

// Votes for a class, counted in fields of kVoteBits bits of one word.
constexpr int kVoteBits = 10;
constexpr std::size_t kMostVoters = (std::size_t{1} << kVoteBits) - 1;
static_assert(kVoteBits * kClassCount <= 64);

}  // namespace

// The forest as leaf masks, for a long word list: each tree's leaf is found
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
// never reached and gets no number.
//
// Each tree has the same number of 64-bit words of leaf bits, a bit a leaf,
// all of them set for a blank row. A split that rules leaves out becomes a
// mask for each word its 0 side covers, kept under the split's column. A row
// marks at most one column at each of its 100 positions: it clears the bits
// its columns' masks rule out, finds the first bit left in each tree, and
// then sets again the words it cleared, so the next row finds them as a blank
// row does. A row so costs what its columns touch, not what the forest holds.
//
// When every leaf gives one class alone, as in a trained forest whose leaves
// are pure, the sum of distributions in 64-bit floats counts each class's
// trees exactly, and dividing by the tree count keeps their order, so the
// trees' votes are counted in small integers instead, with the same winner.
class LeafMasks {
 public:
  explicit LeafMasks(const CompactForest& forest) : forest_(forest) {
    std::uint32_t most_leaves = 1;
    for (const CompactForest::Tree& tree : forest.trees) {
      most_leaves = std::max(most_leaves, number_leaves(tree));
    }
    words_per_tree_ = (most_leaves + 63) / 64;
    bits_.assign(forest.trees.size() * words_per_tree_, 0);
    for (std::size_t t = 0; t < forest.trees.size(); ++t) {
      add_tree(forest.trees[t], static_cast<std::uint32_t>(t));
    }
    initial_ = bits_;
    group_by_column();
    votes_ = forest.trees.size() <= kMostVoters;
    for (const std::uint32_t d : leaf_distribution_) {
      votes_ = votes_ && sole_class(forest.distributions[d]) >= 0;
    }
    if (votes_) {
      leaf_class_.reserve(leaf_distribution_.size());
      for (const std::uint32_t d : leaf_distribution_) {
        leaf_class_.push_back(
            static_cast<std::uint8_t>(sole_class(forest.distributions[d])));
      }
    }
  }

  int predict_class(const DescriptorRow& row) {
    for_each_clear(row, [this](const Clear& c) { bits_[c.word] &= c.keep; });
    const std::size_t trees = forest_.trees.size();
    const std::uint32_t stride = words_per_tree_;
    const std::uint32_t leaves_per_tree = 64 * stride;
    int best = 0;
    if (votes_) {
      std::uint64_t tally = 0;
      for (std::size_t t = 0; t < trees; ++t) {
        const std::uint32_t leaf = first_leaf(&bits_[t * stride], stride);
        tally += std::uint64_t{1}
                 << (kVoteBits * leaf_class_[t * leaves_per_tree + leaf]);
      }
      const auto votes = [tally](int c) {
        return (tally >> (kVoteBits * c)) & kMostVoters;
      };
      for (int c = 1; c < kClassCount; ++c) {
        if (votes(c) > votes(best)) best = c;
      }
    } else {
      std::array<double, kClassCount> sum{};
      for (std::size_t t = 0; t < trees; ++t) {
        const std::uint32_t leaf = first_leaf(&bits_[t * stride], stride);
        const auto& d = forest_.distributions
                            [leaf_distribution_[t * leaves_per_tree + leaf]];
        for (int c = 0; c < kClassCount; ++c) sum[c] += d[c];
      }
      best = best_class(sum, trees);
    }
    for_each_clear(row,
                   [this](const Clear& c) { bits_[c.word] = initial_[c.word]; });
    return best;
  }

 private:
  // bits_[word] &= keep.
  struct Clear {
    std::uint64_t keep;
    std::uint32_t word;
  };

  // The first leaf whose bit is set among a tree's words. The walk's leaf is
  // never ruled out, so there is one.
  static std::uint32_t first_leaf(const std::uint64_t* bits,
                                  std::uint32_t words) {
    for (std::uint32_t w = 0; w < words; ++w) {
      if (bits[w] != 0) {
        return 64 * w + static_cast<std::uint32_t>(std::countr_zero(bits[w]));
      }
    }
    return 0;
  }

  template <typename Apply>
  void for_each_clear(const DescriptorRow& row, Apply apply) const {
    for (int position = 0; position < positions_; ++position) {
      const std::uint8_t slot = row.slots[position];
      if (slot >= kSlotsPerPosition) continue;  // kNoSlot: nothing marked
      const int column = position * kSlotsPerPosition + slot;
      const Clear* c = clears_.data() + by_column_[column];
      const Clear* end = clears_.data() + by_column_[column + 1];
      for (; c != end; ++c) apply(*c);
    }
  }

  // Numbers the leaves of tree t by a walk that takes the 0 side first, and
  // notes each reached split that rules leaves out; first_[n] is the first
  // leaf of node n's subtree and end_[n] one past its last. Returns the
  // number of leaves. No recursion: the walk keeps its own stack.
  std::uint32_t number_leaves(const CompactForest::Tree& t) {
    const CompactForest::Node* nodes = forest_.nodes.data() + t.first_node;
    first_.assign(t.node_count, 0);
    end_.assign(t.node_count, 0);
    stack_.assign(1, {0, false});
    splits_.clear();
    std::uint32_t leaves = 0;
    while (!stack_.empty()) {
      const auto [n, leaving] = stack_.back();
      stack_.pop_back();
      const CompactForest::Node& node = nodes[n];
      if (leaving) {
        end_[n] = leaves;
      } else if (node.feature == CompactForest::kLeaf) {
        first_[n] = leaves++;
        end_[n] = leaves;
      } else {
        first_[n] = leaves;
        stack_.push_back({n, true});
        if (node.next[1] != node.next[0]) {
          splits_.push_back(n);
          stack_.push_back({node.next[1], false});
        }
        stack_.push_back({node.next[0], false});
      }
    }
    return leaves;
  }

  // Lays out tree t: its leaves' bits and distributions, and a clear for
  // each word the 0 side of each of its splits covers.
  void add_tree(const CompactForest::Tree& tree, std::uint32_t t) {
    const CompactForest::Node* nodes = forest_.nodes.data() + tree.first_node;
    const std::uint32_t leaves = number_leaves(tree);
    const std::uint32_t base = t * words_per_tree_;
    for (std::uint32_t leaf = 0; leaf < leaves; ++leaf) {
      bits_[base + leaf / 64] |= std::uint64_t{1} << (leaf % 64);
    }
    leaf_distribution_.resize(std::size_t{t + 1} * 64 * words_per_tree_, 0);
    for (std::uint32_t n = 0; n < tree.node_count; ++n) {
      if (nodes[n].feature == CompactForest::kLeaf && end_[n] > first_[n]) {
        leaf_distribution_[std::size_t{base} * 64 + first_[n]] =
            nodes[n].next[0];
      }
    }
    for (const std::uint32_t n : splits_) {
      const std::uint32_t zero_side = nodes[n].next[0];
      const std::uint32_t first = first_[zero_side];
      const std::uint32_t end = end_[zero_side];
      for (std::uint32_t w = first / 64; w * 64 < end; ++w) {
        const std::uint32_t from = std::max(first, w * 64) - w * 64;
        const std::uint32_t to = std::min(end, w * 64 + 64) - w * 64;
        const std::uint64_t ruled_out =
            (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) &
            ~((std::uint64_t{1} << from) - 1);
        pending_.push_back({nodes[n].feature, Clear{~ruled_out, base + w}});
      }
    }
  }

  // Groups the clears by the column whose mark makes them.
  void group_by_column() {
    by_column_.assign(kColumnCount + 1, 0);
    positions_ = 0;
    for (const auto& [column, clear] : pending_) {
      ++by_column_[column + 1];
      positions_ = std::max(positions_,
                            static_cast<int>(column) / kSlotsPerPosition + 1);
    }
    for (int c = 0; c < kColumnCount; ++c) by_column_[c + 1] += by_column_[c];
    clears_.resize(pending_.size());
    std::vector<std::uint32_t> next(by_column_.begin(), by_column_.end() - 1);
    for (const auto& [column, clear] : pending_) {
      clears_[next[column]++] = clear;
    }
    pending_ = {};
    first_ = {};
    end_ = {};
    stack_ = {};
    splits_ = {};
  }

  const CompactForest& forest_;
  std::uint32_t words_per_tree_ = 1;
  std::vector<std::uint64_t> bits_;     // the working leaf bits
  std::vector<std::uint64_t> initial_;  // the leaf bits of a blank row
  // By tree and leaf number (64 * words_per_tree_ a tree): the leaf's
  // distribution, and its class when every leaf gives one class alone.
  std::vector<std::uint32_t> leaf_distribution_;
  std::vector<std::uint8_t> leaf_class_;
  bool votes_ = false;
  int positions_ = 0;  // a row is read up to here: no split looks further
  std::vector<std::uint32_t> by_column_;  // clears_ of column c: [c], [c + 1]
  std::vector<Clear> clears_;

  // Working space of the set-up.
  std::vector<std::uint32_t> first_, end_, splits_;
  std::vector<std::pair<std::uint32_t, bool>> stack_;  // node, leaving it
  std::vector<std::pair<std::uint32_t, Clear>> pending_;  // column, clear
};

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

ListPrediction::ListPrediction(const Forest& forest, std::size_t row_count)
    : forest_(forest) {
  if (row_count >= kLeafMasksFrom) {
    masks_ = std::make_unique<LeafMasks>(forest.data_->forest);
  }
}

ListPrediction::~ListPrediction() = default;

void ListPrediction::predict(std::span<const DescriptorRow> rows,
                             std::span<std::uint8_t> classes) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    classes[i] = static_cast<std::uint8_t>(
        masks_ ? masks_->predict_class(rows[i])
               : forest_.predict_class(rows[i]));
  }
}

}  // namespace wordoracle
