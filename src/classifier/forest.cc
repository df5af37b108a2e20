#include "classifier/forest.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "common/cpu_features.h"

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
// Each tree has the same number of 64-bit words of leaf bits, a bit a leaf
// (one word for trees of up to 64 leaves, as trained trees of this size
// are). Every column that some split tests gets a mask over the leaves of all
// trees, clear where a mark in it rules a leaf out. A row starts from the
// leaf bits of a blank row, ands in the mask of each column it marks (at most
// one a position, a few for a word), and finds the first bit left in each
// tree: a row costs a pass over the forest's leaf bits for each column it
// marks, with no branch on the row's cells and nothing to set back after.
//
// When every leaf gives one class alone, as in a trained forest whose leaves
// are pure, the sum of distributions in 64-bit floats counts each class's
// trees exactly, and dividing by the tree count keeps their order, so the
// trees' votes are counted in small integers instead, with the same winner.
class LeafMasks {
 public:
  LeafMasks(const CompactForest& forest, VoteCounter counter)
      : forest_(forest), count_votes_(count_votes_of(counter)) {
    std::uint32_t most_leaves = 1;
    for (const CompactForest::Tree& tree : forest.trees) {
      most_leaves = std::max(most_leaves, number_leaves(tree));
    }
    words_per_tree_ = (most_leaves + 63) / 64;
    // Whole groups of eight words, which the AVX-512 build reads at once.
    stride_ = (forest.trees.size() * words_per_tree_ + 7) / 8 * 8;
    initial_.assign(stride_, 0);
    row_of_column_.assign(kColumnCount, kUntested);
    leaf_distribution_.assign(stride_ * 64 + 1, 0);
    // Room for the mask of every column a split may rule leaves out by.
    std::size_t columns = 0;
    for (const CompactForest::Node& node : forest.nodes) {
      if (node.feature != CompactForest::kLeaf &&
          node.next[0] != node.next[1] &&
          row_of_column_[node.feature] == kUntested) {
        row_of_column_[node.feature] = 0;
        ++columns;
      }
    }
    row_of_column_.assign(kColumnCount, kUntested);
    masks_.reserve(columns * stride_);
    for (std::size_t t = 0; t < forest.trees.size(); ++t) {
      add_tree(forest.trees[t], t);
    }
    bits_.resize(stride_);
    votes_ = forest.trees.size() <= kMostVoters;
    for (std::size_t t = 0; t < forest.trees.size(); ++t) {
      const CompactForest::Tree& tree = forest.trees[t];
      const CompactForest::Node* nodes = forest.nodes.data() + tree.first_node;
      for (std::uint32_t n = 0; n < tree.node_count; ++n) {
        if (nodes[n].feature == CompactForest::kLeaf) {
          votes_ =
              votes_ && sole_class(forest.distributions[nodes[n].next[0]]) >= 0;
        }
      }
    }
    if (votes_ && words_per_tree_ == 1) {
      for (auto& plane : planes_) plane.assign(stride_, 0);
      marked_masks_.resize(kPositions);
      for (std::size_t t = 0; t < forest.trees.size(); ++t) {
        for (std::size_t leaf = 0; leaf < 64; ++leaf) {
          const int c = sole_class(
              forest.distributions[leaf_distribution_[64 * t + leaf]]);
          for (int k = 0; k < kClassPlanes; ++k) {
            if (c >= 0 && (c >> k & 1)) {
              planes_[k][t] |= std::uint64_t{1} << leaf;
            }
          }
        }
      }
    }
    if (votes_) {
      // One slot more than the leaves: a tree's first leaf is never past
      // its words, but the count of a word's trailing zeros may read one.
      vote_.resize(leaf_distribution_.size());
      for (std::size_t slot = 0; slot < vote_.size(); ++slot) {
        const int c =
            sole_class(forest.distributions[leaf_distribution_[slot]]);
        vote_[slot] = c < 0 ? 0 : std::uint64_t{1} << (kVoteBits * c);
      }
    }
    first_ = {};
    end_ = {};
    stack_ = {};
    splits_ = {};
  }

  int predict_class(const DescriptorRow& row) {
    if (votes_ && words_per_tree_ == 1) return (this->*count_votes_)(row);
    const std::uint64_t* bits = and_masks(row, bits_.data());
    const std::size_t trees = forest_.trees.size();
    const std::size_t leaves_per_tree = 64 * std::size_t{words_per_tree_};
    if (votes_) {
      std::uint64_t tally = 0;
      for (std::size_t t = 0; t < trees; ++t) {
        tally +=
            vote_[leaves_per_tree * t + first_leaf(bits + words_per_tree_ * t)];
      }
      return winner(tally);
    }
    std::array<double, kClassCount> sum{};
    for (std::size_t t = 0; t < trees; ++t) {
      const auto& d =
          forest_.distributions
              [leaf_distribution_[leaves_per_tree * t +
                                  first_leaf(bits + words_per_tree_ * t)]];
      for (int c = 0; c < kClassCount; ++c) sum[c] += d[c];
    }
    return best_class(sum, trees);
  }

 private:
  static constexpr std::uint32_t kUntested = 0xFFFFFFFF;

  // The leaf bits of a blank row, with the mask of every column row marks
  // anded in: initial_ itself if row marks none of them, else bits.
  [[gnu::always_inline]] const std::uint64_t* and_masks(
      const DescriptorRow& row, std::uint64_t* bits) const {
    const std::size_t stride = stride_;
    const std::uint64_t* from = initial_.data();
    for_each_marked_column(row, [&](int column) {
      const std::uint32_t r = row_of_column_[column];
      if (r == kUntested) return;
      const std::uint64_t* mask = masks_.data() + r * stride;
      for (std::size_t i = 0; i < stride; ++i) bits[i] = from[i] & mask[i];
      from = bits;
    });
    return from;
  }

  // The class with the most votes in tally, the lowest on a tie.
  static int winner(std::uint64_t tally) {
    const auto votes = [tally](int c) {
      return (tally >> (kVoteBits * c)) & kMostVoters;
    };
    int best = 0;
    for (int c = 1; c < kClassCount; ++c) {
      if (votes(c) > votes(best)) best = c;
    }
    return best;
  }

  // The class of row by votes, when each tree's leaf bits are one word: the
  // masks and the votes in loops that the compiler widens to the vectors
  // the processor has, each build of it chosen once, at the set-up.
  [[gnu::always_inline]] int count_votes(const DescriptorRow& row) {
    const std::uint64_t* bits = and_masks(row, bits_.data());
    const std::uint64_t* vote = vote_.data();
    const std::size_t trees = forest_.trees.size();
    std::uint64_t tally = 0;
    for (std::size_t t = 0; t < trees; ++t) {
      tally += vote[64 * t + static_cast<unsigned>(std::countr_zero(bits[t]))];
    }
    return winner(tally);
  }
  int count_votes_plain(const DescriptorRow& row) { return count_votes(row); }
  WORDORACLE_TARGET("avx2,bmi") int count_votes_avx2(const DescriptorRow& row) {
    return count_votes(row);
  }
  // Eight trees a step: the first leaf left is isolated as the lowest set
  // bit, and its class read from the three bit planes of the trees' leaf
  // classes (plane k: the leaves whose class has bit k), which shift each
  // tree's vote to its class's field.
  WORDORACLE_TARGET("avx512f,avx512bw,bmi") int count_votes_avx512(
      const DescriptorRow& row) {
    // The masks of the tested columns row marks; each group of eight trees
    // ands them into the blank row's bits in registers.
    const std::uint64_t** masks = marked_masks_.data();
    std::size_t count = 0;
    for_each_marked_column(row, [&](int column) {
      const std::uint32_t r = row_of_column_[column];
      if (r != kUntested) masks[count++] = masks_.data() + r * stride_;
    });
    const std::size_t trees = forest_.trees.size();
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    __m512i tally = zero;
    for (std::size_t t = 0; t < trees; t += 8) {
      __m512i x = _mm512_loadu_si512(initial_.data() + t);
      for (std::size_t k = 0; k < count; ++k) {
        x = _mm512_and_si512(x, _mm512_loadu_si512(masks[k] + t));
      }
      const __m512i first = _mm512_and_si512(x, _mm512_sub_epi64(zero, x));
      __m512i vote = one;
      for (int k = 0; k < kClassPlanes; ++k) {
        const __mmask8 set = _mm512_test_epi64_mask(
            first, _mm512_loadu_si512(planes_[k].data() + t));
        vote = _mm512_mask_slli_epi64(vote, set, vote, kVoteBits << k);
      }
      // Lanes past the last tree count nothing.
      const auto lanes = static_cast<__mmask8>(
          trees - t >= 8 ? 0xFF : (1u << (trees - t)) - 1);
      tally = _mm512_mask_add_epi64(tally, lanes, tally, vote);
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, tally);
    return winner(lanes[0] + lanes[1] + lanes[2] + lanes[3] + lanes[4] +
                  lanes[5] + lanes[6] + lanes[7]);
  }

  // The first leaf whose bit is set among a tree's words. The walk's leaf is
  // never ruled out, so there is one.
  std::uint32_t first_leaf(const std::uint64_t* bits) const {
    for (std::uint32_t w = 0; w < words_per_tree_; ++w) {
      if (bits[w] != 0) {
        return 64 * w + static_cast<std::uint32_t>(std::countr_zero(bits[w]));
      }
    }
    return 0;
  }

  // Calls apply(column) for each column row marks below positions_.
  template <typename Apply>
  void for_each_marked_column(const DescriptorRow& row, Apply apply) const {
    // The marked positions as bits, 16 positions a step while a whole step
    // lies inside the row: a word marks only its first few.
    static_assert(kPositions <= 128);
    std::uint64_t marked[2] = {0, 0};
    int position = 0;
    const __m128i none = _mm_set1_epi8(static_cast<char>(kNoSlot));
    for (; position < positions_ && position + 16 <= kPositions;
         position += 16) {
      const __m128i slots = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(row.slots.data() + position));
      const auto blank = static_cast<std::uint64_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(slots, none)));
      marked[position / 64] |= (~blank & 0xFFFF) << (position % 64);
    }
    for (; position < positions_; ++position) {
      if (row.slots[position] != kNoSlot) {
        marked[position / 64] |= std::uint64_t{1} << (position % 64);
      }
    }
    for (int half = 0; half < 2; ++half) {
      for (std::uint64_t m = marked[half]; m != 0; m &= m - 1) {
        const int p = 64 * half + std::countr_zero(m);
        if (p >= positions_) return;  // no split looks further
        const std::uint8_t slot = row.slots[p];
        if (slot < kSlotsPerPosition) apply(p * kSlotsPerPosition + slot);
      }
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

  // Lays out tree t: its leaves' bits and distributions, and what each of
  // its splits rules out in the mask of the split's column.
  void add_tree(const CompactForest::Tree& tree, std::size_t t) {
    const CompactForest::Node* nodes = forest_.nodes.data() + tree.first_node;
    const std::uint32_t leaves = number_leaves(tree);
    const std::size_t base = t * words_per_tree_;
    for (std::uint32_t leaf = 0; leaf < leaves; ++leaf) {
      initial_[base + leaf / 64] |= std::uint64_t{1} << (leaf % 64);
    }
    for (std::uint32_t n = 0; n < tree.node_count; ++n) {
      if (nodes[n].feature == CompactForest::kLeaf && end_[n] > first_[n]) {
        leaf_distribution_[64 * base + first_[n]] = nodes[n].next[0];
      }
    }
    for (const std::uint32_t n : splits_) {
      std::uint32_t& r = row_of_column_[nodes[n].feature];
      if (r == kUntested) {
        r = static_cast<std::uint32_t>(masks_.size() / stride_);
        masks_.resize(masks_.size() + stride_, ~std::uint64_t{0});
        positions_ = std::max(
            positions_,
            static_cast<int>(nodes[n].feature) / kSlotsPerPosition + 1);
      }
      std::uint64_t* mask = masks_.data() + r * stride_ + base;
      const std::uint32_t zero_side = nodes[n].next[0];
      const std::uint32_t first = first_[zero_side];
      const std::uint32_t end = end_[zero_side];
      for (std::uint32_t leaf = first; leaf < end; ++leaf) {
        mask[leaf / 64] &= ~(std::uint64_t{1} << (leaf % 64));
      }
    }
  }

  const CompactForest& forest_;
  std::uint32_t words_per_tree_ = 1;
  std::size_t stride_ = 0;              // words of leaf bits of all trees
  std::vector<std::uint64_t> initial_;  // the leaf bits of a blank row
  std::vector<std::uint64_t> bits_;     // a row's, as it is predicted
  // The masks of the tested columns, stride_ words each, and the index of
  // each column's mask, kUntested for a column no split tests.
  std::vector<std::uint64_t> masks_;
  std::vector<std::uint32_t> row_of_column_;
  int positions_ = 0;  // a row is read up to here: no split looks further
  // By tree and leaf number (64 * words_per_tree_ a tree, and one more):
  // the leaf's distribution, and when every leaf gives one class alone, its
  // vote.
  std::vector<std::uint32_t> leaf_distribution_;
  std::vector<std::uint64_t> vote_;
  // With one word a tree: bit k of the class of each leaf, a word a tree.
  static constexpr int kClassPlanes = 3;
  static_assert(kClassCount <= 1 << kClassPlanes);
  std::array<std::vector<std::uint64_t>, kClassPlanes> planes_;
  // The masks of the columns a row marks, as count_votes_avx512 finds them.
  std::vector<const std::uint64_t*> marked_masks_;
  bool votes_ = false;
  // The build of count_votes that counter names.
  using CountVotes = int (LeafMasks::*)(const DescriptorRow&);
  static CountVotes count_votes_of(VoteCounter counter) {
    if (counter == VoteCounter::kBest) counter = vote_counters().front();
    switch (counter) {
      case VoteCounter::kAvx512:
        return &LeafMasks::count_votes_avx512;
      case VoteCounter::kAvx2:
        return &LeafMasks::count_votes_avx2;
      default:
        return &LeafMasks::count_votes_plain;
    }
  }
  const CountVotes count_votes_;

  // Working space of the set-up.
  std::vector<std::uint32_t> first_, end_, splits_;
  std::vector<std::pair<std::uint32_t, bool>> stack_;  // node, leaving it
};

int Forest::predict_class(const DescriptorRow& row) const {
  const CompactForest& forest = data_->forest;
  const std::span<const CompactForest::Tree> trees = forest.trees;
  // A walk is a chain of loads, each waiting for the one before it; the
  // walks of kSideBySide trees are taken a step at a time together, so that
  // their loads overlap. The distributions are still added in tree order.
  constexpr std::size_t kSideBySide = 16;
  std::array<double, kClassCount> sum{};
  for (std::size_t first = 0; first < trees.size(); first += kSideBySide) {
    const std::size_t count = std::min(kSideBySide, trees.size() - first);
    std::array<const CompactForest::Node*, kSideBySide> root;
    std::array<std::uint32_t, kSideBySide> at{};
    for (std::size_t t = 0; t < count; ++t) {
      root[t] = forest.nodes.data() + trees[first + t].first_node;
    }
    for (bool walking = true; walking;) {
      walking = false;
      for (std::size_t t = 0; t < count; ++t) {
        const CompactForest::Node& node = root[t][at[t]];
        if (node.feature == CompactForest::kLeaf) continue;
        at[t] = node.next[row.value(static_cast<int>(node.feature))];
        walking = true;
      }
    }
    for (std::size_t t = 0; t < count; ++t) {
      const auto& distribution = forest.distributions[root[t][at[t]].next[0]];
      for (int c = 0; c < kClassCount; ++c) sum[c] += distribution[c];
    }
  }
  return best_class(sum, trees.size());
}

std::vector<VoteCounter> vote_counters() {
  // AVX-512 is asked of the C library together with the byte permutations
  // the decoder uses, which every processor with AVX-512 of this kind has;
  // both wide builds use BMI's trailing-zero count.
  std::vector<VoteCounter> counters;
  if (CPU_FEATURE_ACTIVE(BMI1)) {
    if (has_avx512_vbmi()) counters.push_back(VoteCounter::kAvx512);
    if (has_avx2()) counters.push_back(VoteCounter::kAvx2);
  }
  counters.push_back(VoteCounter::kPlain);
  return counters;
}

ListPrediction::ListPrediction(const Forest& forest, std::size_t row_count,
                               VoteCounter counter)
    : forest_(forest) {
  if (row_count >= kLeafMasksFrom) {
    masks_ = std::make_unique<LeafMasks>(forest.data_->forest, counter);
  }
}

ListPrediction::~ListPrediction() = default;

void ListPrediction::predict(std::span<const DescriptorRow> rows,
                             std::span<std::uint8_t> classes) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    classes[i] =
        static_cast<std::uint8_t>(masks_ ? masks_->predict_class(rows[i])
                                         : forest_.predict_class(rows[i]));
  }
}

}  // namespace wordoracle
