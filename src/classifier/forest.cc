#include "classifier/forest.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "common/cpu_features.h"
#include "resource/pages.h"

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

// The node a walk goes to from the split node: the row's cell, 0 or 1, in
// the split's column picks it.
std::uint32_t next_node(const CompactForest::Node& node,
                        const DescriptorRow& row) {
  return node.next[row.value(static_cast<int>(node.feature))];
}

// Adds to sum the distributions of the leaves that row reaches in the trees
// whose nodes start at roots, in tree order, walking them side by side.
// REQUIRES: roots.size() <= kTreesSideBySide.
void add_leaves(std::span<const CompactForest::Node* const> roots,
                const DescriptorRow& row,
                std::span<const std::array<double, kClassCount>> distributions,
                std::array<double, kClassCount>& sum) {
  std::array<std::uint32_t, kTreesSideBySide> at{};
  for (bool walking = true; walking;) {
    walking = false;
    for (std::size_t t = 0; t < roots.size(); ++t) {
      const CompactForest::Node& node = roots[t][at[t]];
      if (node.feature == CompactForest::kLeaf) continue;
      at[t] = next_node(node, row);
      walking = true;
    }
  }
  for (std::size_t t = 0; t < roots.size(); ++t) {
    const auto& distribution = distributions[roots[t][at[t]].next[0]];
    for (int c = 0; c < kClassCount; ++c) sum[c] += distribution[c];
  }
}

// Votes for a class, counted in fields of kVoteBits bits of one word.
constexpr int kVoteBits = 10;
constexpr std::size_t kMostVoters = (std::size_t{1} << kVoteBits) - 1;
static_assert(kVoteBits * kClassCount <= 64);

// The word whose bits first .. end - 1 are set. REQUIRES: first <= end <= 64.
constexpr std::uint64_t bit_range(std::uint32_t first, std::uint32_t end) {
  const auto below = [](std::uint32_t n) {
    return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  };
  return below(end) & ~below(first);
}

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
// Each tree's leaf bits are one 64-bit word, a bit a leaf. Every column that
// some split tests gets a mask over the leaves of all trees, clear where a
// mark in it rules a leaf out. A row starts from the leaf bits of a blank
// row, ands in the mask of each column it marks (at most one a position, a
// few for a word), and finds the first bit left in each tree, with no branch
// on the row's cells and nothing to set back after.
//
// Every leaf gives one class alone (of() below), so the sum of
// distributions in 64-bit floats counts each class's trees exactly, and
// dividing by the tree count keeps their order: the trees' votes are counted
// in small integers instead, with the same winner.
//
// The trees go in groups of eight, the last filled up with trees of one leaf
// that count no vote, and the groups in chunks of at most kChunkGroups,
// shared out as evenly as they go. A block of rows is taken chunk by chunk:
// one chunk's masks of all tested columns are read for every row of the
// block while they stay in the processor's nearest cache, where the masks of
// all trees would not fit.
class LeafMasks {
 public:
  static constexpr std::size_t kChunkGroups = 5;
  // Rows taken chunk by chunk at a time.
  static constexpr std::size_t kBlockRows = 256;

  // The leaf masks of forest, or null if it has more than kMostVoters trees,
  // a tree of more than 64 leaves or a leaf whose distribution is not one
  // class's alone, as it is in a trained forest whose leaves are pure.
  static std::unique_ptr<LeafMasks> of(const CompactForest& forest,
                                       VoteCounter counter) {
    if (forest.trees.size() > kMostVoters) return nullptr;
    auto masks = std::unique_ptr<LeafMasks>(new LeafMasks(forest, counter));
    std::vector<int> class_of(forest.distributions.size());
    for (std::size_t d = 0; d < class_of.size(); ++d) {
      class_of[d] = sole_class(forest.distributions[d]);
    }
    for (std::size_t t = 0; t < forest.trees.size(); ++t) {
      if (!masks->add_tree(forest, t, class_of)) return nullptr;
    }
    return masks;
  }

  // classes[i] = the class of rows[i], for each i.
  void predict(std::span<const DescriptorRow> rows,
               std::span<std::uint8_t> classes) {
    for (std::size_t first = 0; first < rows.size(); first += kBlockRows) {
      const std::size_t count = std::min(kBlockRows, rows.size() - first);
      start_block(count);
      for (std::size_t r = 0; r < count; ++r) {
        set_marks(r, rows[first + r]);
      }
      count_block(classes.subspan(first, count));
    }
  }

  // classes[i] = the class of the row of words[i], each word read as
  // generate_descriptors reads it. A word whose first positions_ bytes are
  // ASCII marks the columns of those bytes at their positions, and those
  // are all a split looks at; any other is described whole, its code
  // points decoded into code_points, and its marks listed again.
  void predict(std::span<const std::string_view> words,
               std::span<std::uint8_t> classes, std::u32string& code_points) {
    for (std::size_t first = 0; first < words.size(); first += kBlockRows) {
      const std::size_t count = std::min(kBlockRows, words.size() - first);
      start_block(count);
      for (std::size_t r = 0; r < count; ++r) {
        if (!(this->*set_ascii_marks_)(r, words[first + r])) {
          DescriptorRow row;
          generate_descriptors(words.subspan(first + r, 1), std::span(&row, 1),
                               code_points);
          set_marks(r, row);
        }
      }
      count_block(classes.subspan(first, count));
    }
  }

 private:
  static constexpr std::uint32_t kUntested = 0xFFFFFFFF;

  // Room for the forest's trees, each a tree of one leaf that counts no vote
  // until add_tree lays it out.
  LeafMasks(const CompactForest& forest, VoteCounter counter)
      : count_votes_(count_votes_of(counter)) {
    const std::size_t trees = forest.trees.size();
    groups_ = (trees + 7) / 8;
    // A row of masks for every column a split may rule leaves out by.
    mask_of_column_.assign(kColumnCount, kUntested);
    for (const CompactForest::Node& node : forest.nodes) {
      if (node.feature != CompactForest::kLeaf &&
          node.next[0] != node.next[1] &&
          mask_of_column_[node.feature] == kUntested) {
        mask_of_column_[node.feature] = static_cast<std::uint32_t>(columns_++);
        positions_ = std::max(
            positions_, static_cast<int>(node.feature) / kSlotsPerPosition + 1);
      }
    }
    // The marks of a row are read a position at a time, by its slot there,
    // or by the ASCII character that marks it.
    mark_of_slot_.assign(static_cast<std::size_t>(positions_) * kMarkSlots,
                         kUntested);
    mark_of_ascii_.assign(
        static_cast<std::size_t>(std::max(positions_, kVectorHead)) * 0x80,
        kUntested);
    const bool avx512 = count_votes_ == &LeafMasks::count_votes_avx512;
    set_ascii_marks_ = avx512 && positions_ <= kVectorHead
                           ? &LeafMasks::set_ascii_marks_avx512
                           : &LeafMasks::set_ascii_marks;
    for (int p = 0; p < positions_; ++p) {
      for (int s = 0; s < kSlotsPerPosition; ++s) {
        mark_of_slot_[p * kMarkSlots + s] =
            mask_of_column_[p * kSlotsPerPosition + s];
      }
      for (unsigned char c = 0; c < 0x80; ++c) {
        const std::uint8_t s = ascii_slot(c);
        if (s != kNoSlot) {
          mark_of_ascii_[p * 0x80 + c] =
              mask_of_column_[p * kSlotsPerPosition + s];
        }
      }
    }
    const std::size_t slots = 8 * groups_;
    masks_.assign(slots * columns_, ~std::uint64_t{0});
    // The one leaf is of class 7, whose vote is shifted out of the word.
    initial_.assign(slots, 1);
    for (auto& plane : planes_) plane.assign(slots, 1);
    leaf_class_.assign(slots * 64, kFillUpClass);
    std::uint32_t most_nodes = 0;
    for (const CompactForest::Tree& tree : forest.trees) {
      most_nodes = std::max(most_nodes, tree.node_count);
    }
    split_nodes_.resize(most_nodes);
    leaf_nodes_.resize(most_nodes);
    leaves_.resize(most_nodes);
    first_.resize(most_nodes);
  }

  // The class whose distribution d is, when d is one class's alone (1 there,
  // 0 everywhere else); -1 otherwise.
  static int sole_class(const std::array<double, kClassCount>& d) {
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

  // Makes room for the marks of a block of count rows: the masks of the
  // tested columns that row r marks are listed, by their column's place
  // among the masks (mask_of_column_), as the first mark_count_[r] of
  // marks_[r * positions_ ...].
  void start_block(std::size_t count) {
    marks_.resize(count * static_cast<std::size_t>(positions_) + kVectorHead);
    mark_count_.resize(count);
  }

  // Lists the marks of the block's row r, which is that of word, if the
  // word's first positions_ bytes are ASCII; returns whether they are.
  bool set_ascii_marks(std::size_t r, std::string_view word) {
    const auto positions = static_cast<std::size_t>(positions_);
    const std::size_t head = std::min(word.size(), positions);
    std::uint32_t* const marks = marks_.data() + r * positions;
    std::uint32_t* mark = marks;
    unsigned high = 0;
    for (std::size_t p = 0; p < head; ++p) {
      const auto c = static_cast<unsigned char>(word[p]);
      high |= c;
      const std::uint32_t m = mark_of_ascii_[p * 0x80 + (c & 0x7F)];
      *mark = m;
      mark += m != kUntested;
    }
    mark_count_[r] = static_cast<std::uint32_t>(mark - marks);
    return high < 0x80;
  }
  // The same for a forest that looks at no more than kVectorHead positions,
  // the whole head at once: its bytes loaded under a mask, which reads
  // nothing past the word, their marks gathered from mark_of_ascii_ and
  // those of tested columns packed to the front. The stores may run on to
  // the next row's marks, which come later, and past the last row's into
  // the room start_block leaves.
  static constexpr int kVectorHead = 16;
  WORDORACLE_TARGET("avx512f,avx512bw") bool set_ascii_marks_avx512(
      std::size_t r, std::string_view word) {
    const auto head = static_cast<unsigned>(
        std::min(word.size(), static_cast<std::size_t>(positions_)));
    const auto in_head = static_cast<__mmask16>((1u << head) - 1);
    const __m512i bytes = _mm512_maskz_loadu_epi8(in_head, word.data());
    if (_mm512_movepi8_mask(bytes) != 0) return false;
    // Lane p: p * 0x80 + the byte at position p.
    // (Zero-masked forms with every lane kept, as in count_votes_avx512.)
    constexpr __mmask16 kAll = 0xFFFF;
    const __m512i places = _mm512_add_epi32(
        _mm512_maskz_cvtepu8_epi32(
            kAll, _mm512_maskz_extracti32x4_epi32(0xF, bytes, 0)),
        _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7,
                                            6, 5, 4, 3, 2, 1, 0),
                           _mm512_set1_epi32(0x80)));
    const __m512i untested = _mm512_set1_epi32(static_cast<int>(kUntested));
    const __m512i marks = _mm512_mask_i32gather_epi32(
        untested, in_head, places, mark_of_ascii_.data(), 4);
    const __mmask16 tested = _mm512_cmpneq_epi32_mask(marks, untested);
    _mm512_storeu_si512(marks_.data() + r * positions_,
                        _mm512_maskz_compress_epi32(tested, marks));
    mark_count_[r] = static_cast<std::uint32_t>(std::popcount(tested));
    return true;
  }

  // Lists the marks of the block's row r, which is row.
  void set_marks(std::size_t r, const DescriptorRow& row) {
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

  // classes[r] = the class of the block's row r, from its marks. The rows
  // are taken in order_ by their number of marks, fewest first, so that the
  // loops over a row's marks run the same number of times from one row to
  // the next, and the processor foresees where each ends.
  void count_block(std::span<std::uint8_t> classes) {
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
    (this->*count_votes_)(classes);
  }

  // classes[r] = the class with the most votes in row r's tally, for each r
  // from first on.
  void find_winners(std::size_t first, std::span<std::uint8_t> classes) const {
    for (std::size_t r = first; r < classes.size(); ++r) {
      std::uint64_t tally = 0;
      for (std::size_t i = 0; i < kTallyLanes; ++i) {
        tally += tallies_[kTallyLanes * r + i];
      }
      classes[r] = static_cast<std::uint8_t>(winner(tally));
    }
  }

  // The number of chunks, and the first group of chunk c (c <= chunks()):
  // the groups are shared out as evenly as they go.
  std::size_t chunks() const {
    return (groups_ + kChunkGroups - 1) / kChunkGroups;
  }
  std::size_t chunk_start(std::size_t c) const {
    return c * groups_ / chunks();
  }
  // Where the masks of the chunk that starts at a group start in masks_: the
  // masks of its trees, column after column, a word a tree.
  std::size_t chunk_masks(std::size_t group) const {
    return 8 * group * columns_;
  }

  // Adds the votes of every tree to the tallies of the block's first rows,
  // from their marks: the loops that the compiler widens to the vectors the
  // processor has, each build of it chosen once, at the set-up. Each build
  // of count_votes_* then sets classes[r] to row r's winner.
  [[gnu::always_inline]] void count_votes(std::size_t rows) {
    for (std::size_t c = 0; c < chunks(); ++c) {
      const std::size_t group = chunk_start(c);
      const std::uint64_t* masks = masks_.data() + chunk_masks(group);
      const std::size_t width = 8 * (chunk_start(c + 1) - group);
      const std::uint64_t* initial = initial_.data() + 8 * group;
      const std::uint8_t* leaf_class = leaf_class_.data() + 64 * 8 * group;
      for (std::size_t i = 0; i < rows; ++i) {
        const std::uint32_t r = order_[i];
        const std::uint32_t* marks = marks_.data() + r * positions_;
        std::uint64_t bits[8 * kChunkGroups];
        std::copy_n(initial, width, bits);
        for (std::uint32_t k = 0; k < mark_count_[r]; ++k) {
          const std::uint64_t* mask = masks + marks[k] * width;
          for (std::size_t j = 0; j < width; ++j) bits[j] &= mask[j];
        }
        std::uint64_t tally = 0;
        for (std::size_t j = 0; j < width; ++j) {
          tally += kVoteOf[leaf_class[64 * j + static_cast<unsigned>(
                                            std::countr_zero(bits[j]))]];
        }
        tallies_[kTallyLanes * r] += tally;
      }
    }
  }
  void count_votes_plain(std::span<std::uint8_t> classes) {
    count_votes(classes.size());
    find_winners(0, classes);
  }
  WORDORACLE_TARGET("avx2,bmi") void count_votes_avx2(
      std::span<std::uint8_t> classes) {
    count_votes(classes.size());
    find_winners(0, classes);
  }
  // A group a register: the first leaf left is isolated as the lowest set
  // bit, and its class read from the three bit planes of the trees' leaf
  // classes (plane b: the leaves whose class has bit b), which shift each
  // tree's vote to its class's field.
  WORDORACLE_TARGET("avx512f,avx512bw") void count_votes_avx512(
      std::span<std::uint8_t> classes) {
    const std::size_t rows = classes.size();
    for (std::size_t c = 0; c < chunks(); ++c) {
      const std::size_t group = chunk_start(c);
      (this->*count_chunk_avx512_of(chunk_start(c + 1) - group,
                                    std::make_index_sequence<kChunkGroups>()))(
          group, rows);
    }
    // The winners of eight rows at a time, a row a lane: their tallies'
    // lanes added up by pairs, the pairs' sums by pairs and those again.
    // (The moves are the zero-masked forms with every lane kept: GCC 12
    // warns of the plain forms' unset lanes, which none of them leaves.)
    static_assert(kTallyLanes == 8);
    constexpr __mmask8 kAll = 0xFF;
    const __m512i field = _mm512_set1_epi64(kMostVoters);
    std::size_t r = 0;
    for (; r + 8 <= rows; r += 8) {
      const std::uint64_t* tallies = tallies_.data() + kTallyLanes * r;
      // pairs[i], 128-bit block k: rows 2i and 2i + 1, lanes 2k and 2k + 1.
      __m512i pairs[4];
      for (int i = 0; i < 4; ++i) {
        const __m512i a = _mm512_loadu_si512(tallies + 16 * i);
        const __m512i b = _mm512_loadu_si512(tallies + 16 * i + 8);
        pairs[i] = _mm512_add_epi64(_mm512_maskz_unpacklo_epi64(kAll, a, b),
                                    _mm512_maskz_unpackhi_epi64(kAll, a, b));
      }
      // quads[i], block k: rows 4i + 2(k / 2) and the next, half the lanes.
      __m512i quads[2];
      for (int i = 0; i < 2; ++i) {
        quads[i] = _mm512_add_epi64(
            _mm512_maskz_shuffle_i64x2(kAll, pairs[2 * i], pairs[2 * i + 1],
                                       0x88),
            _mm512_maskz_shuffle_i64x2(kAll, pairs[2 * i], pairs[2 * i + 1],
                                       0xDD));
      }
      const __m512i tally = _mm512_add_epi64(
          _mm512_maskz_shuffle_i64x2(kAll, quads[0], quads[1], 0x88),
          _mm512_maskz_shuffle_i64x2(kAll, quads[0], quads[1], 0xDD));
      // The class with the most votes, the lowest on a tie, as winner().
      __m512i best = _mm512_and_si512(tally, field);
      __m512i winners = _mm512_setzero_si512();
      for (int c = 1; c < kClassCount; ++c) {
        const __m512i votes = _mm512_and_si512(
            _mm512_maskz_srli_epi64(kAll, tally, kVoteBits * c), field);
        const __mmask8 more = _mm512_cmpgt_epu64_mask(votes, best);
        best = _mm512_mask_mov_epi64(best, more, votes);
        winners = _mm512_mask_mov_epi64(winners, more, _mm512_set1_epi64(c));
      }
      _mm512_mask_cvtepi64_storeu_epi8(classes.data() + r, 0xFF, winners);
    }
    find_winners(r, classes);
  }
  // The build of count_chunk_avx512 for chunks of groups groups.
  using CountChunk = void (LeafMasks::*)(std::size_t, std::size_t);
  template <std::size_t... kLess>
  static CountChunk count_chunk_avx512_of(std::size_t groups,
                                          std::index_sequence<kLess...>) {
    static constexpr CountChunk kCounts[] = {
        &LeafMasks::count_chunk_avx512<kLess + 1>...};
    return kCounts[groups - 1];
  }
  template <std::size_t kGroups>
  WORDORACLE_TARGET("avx512f,avx512bw") void count_chunk_avx512(
      std::size_t group, std::size_t rows) {
    const std::uint64_t* masks = masks_.data() + chunk_masks(group);
    __m512i initial[kGroups];
    __m512i planes[kClassPlanes][kGroups];
    for (std::size_t j = 0; j < kGroups; ++j) {
      const std::size_t t = 8 * (group + j);
      initial[j] = _mm512_loadu_si512(initial_.data() + t);
      for (int b = 0; b < kClassPlanes; ++b) {
        planes[b][j] = _mm512_loadu_si512(planes_[b].data() + t);
      }
    }
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi64(1);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::uint32_t r = order_[i];
      const std::uint32_t* marks = marks_.data() + r * positions_;
      __m512i x[kGroups];
      for (std::size_t j = 0; j < kGroups; ++j) x[j] = initial[j];
      for (std::uint32_t k = 0; k < mark_count_[r]; ++k) {
        const std::uint64_t* mask = masks + marks[k] * (8 * kGroups);
        for (std::size_t j = 0; j < kGroups; ++j) {
          x[j] = _mm512_and_si512(x[j], _mm512_loadu_si512(mask + 8 * j));
        }
      }
      __m512i sum = zero;
      for (std::size_t j = 0; j < kGroups; ++j) {
        const __m512i first =
            _mm512_and_si512(x[j], _mm512_sub_epi64(zero, x[j]));
        __m512i vote = one;
        for (int b = 0; b < kClassPlanes; ++b) {
          const __mmask8 set = _mm512_test_epi64_mask(first, planes[b][j]);
          vote = _mm512_mask_slli_epi64(vote, set, vote, kVoteBits << b);
        }
        sum = _mm512_add_epi64(sum, vote);
      }
      std::uint64_t* tally = tallies_.data() + kTallyLanes * r;
      _mm512_storeu_si512(tally,
                          _mm512_add_epi64(_mm512_loadu_si512(tally), sum));
    }
  }

  // Lays out tree t: its leaves' bits and classes, and what each of its
  // splits rules out in the mask of the split's column. class_of[d] is the
  // class of distribution d, -1 if it is not one class's alone. Returns
  // false if the tree has more than 64 leaves or a leaf whose class is -1.
  bool add_tree(const CompactForest& forest, std::size_t t,
                const std::vector<int>& class_of) {
    const CompactForest::Tree& tree = forest.trees[t];
    const CompactForest::Node* nodes = forest.nodes.data() + tree.first_node;
    const std::uint32_t count = tree.node_count;
    // The splits and the leaves, each in node order, listed apart so that
    // the loops below need not tell one from the other.
    std::uint32_t splits = 0;
    std::uint32_t leaves = 0;
    for (std::uint32_t n = 0; n < count; ++n) {
      const bool leaf = nodes[n].feature == CompactForest::kLeaf;
      split_nodes_[splits] = n;
      splits += !leaf;
      leaf_nodes_[leaves] = n;
      leaves += leaf;
    }
    // A split's children come after it, and each node has one parent: the
    // number of reached leaves below each node, from the last split up ...
    std::fill_n(leaves_.begin(), count, 1);
    for (std::uint32_t i = splits; i-- > 0;) {
      const CompactForest::Node& node = nodes[split_nodes_[i]];
      const std::uint32_t zero_side = node.next[0];
      const std::uint32_t one_side = node.next[1];
      leaves_[split_nodes_[i]] =
          leaves_[zero_side] + (one_side != zero_side ? leaves_[one_side] : 0);
    }
    if (leaves_[0] > 64) return false;
    // ... then each node's first leaf, from the root down: kUnreached or
    // more below the side of a split that neither cell value goes to.
    std::fill_n(first_.begin(), count, kUnreached);
    first_[0] = 0;
    std::size_t c = 0;
    while (chunk_start(c + 1) <= t / 8) ++c;
    const std::size_t group = chunk_start(c);
    // The tree's word in its chunk's masks, by index: a forest that tests no
    // column has no masks at all.
    const std::size_t tree_mask = chunk_masks(group) + (t - 8 * group);
    const std::size_t width = 8 * (chunk_start(c + 1) - group);
    for (std::uint32_t i = 0; i < splits; ++i) {
      const std::uint32_t n = split_nodes_[i];
      const CompactForest::Node& node = nodes[n];
      const std::uint32_t zero_side = node.next[0];
      const std::uint32_t first = first_[n];
      // When both values go one way, the second store overwrites the first.
      first_[node.next[1]] = first + leaves_[zero_side];
      first_[zero_side] = first;
      if (node.next[1] != zero_side && first < kUnreached) {
        masks_[tree_mask + mask_of_column_[node.feature] * width] &=
            ~bit_range(first, first + leaves_[zero_side]);
      }
    }
    std::uint64_t planes[kClassPlanes] = {};
    for (std::uint32_t i = 0; i < leaves; ++i) {
      const std::uint32_t n = leaf_nodes_[i];
      if (first_[n] >= kUnreached) continue;
      const int c = class_of[nodes[n].next[0]];
      if (c < 0) return false;
      leaf_class_[64 * t + first_[n]] = static_cast<std::uint8_t>(c);
      for (int k = 0; k < kClassPlanes; ++k) {
        planes[k] |= std::uint64_t{(c >> k) & 1u} << first_[n];
      }
    }
    initial_[t] = bit_range(0, leaves_[0]);
    for (int k = 0; k < kClassPlanes; ++k) planes_[k][t] = planes[k];
    return true;
  }

  std::size_t groups_ = 0;   // of eight trees, the last filled up
  std::size_t columns_ = 0;  // the tested columns
  // The leaf bits of a blank row, a word a tree.
  std::vector<std::uint64_t> initial_;
  // The masks, chunk after chunk, and in a chunk column after column, a word
  // a tree; and the place of each column's mask in a chunk's, kUntested for
  // a column no split tests.
  std::vector<std::uint64_t> masks_;
  std::vector<std::uint32_t> mask_of_column_;
  int positions_ = 0;  // a row is read up to here: no split looks further
  // The place in a chunk's masks of the mask of the column at position p
  // and slot s (p < positions_) is mark_of_slot_[p * kMarkSlots + s], and
  // kUntested for slot kNoSlot, at s = kMarkSlots - 1, and for a column no
  // split tests.
  static constexpr int kMarkSlots = kSlotsPerPosition + 1;
  std::vector<std::uint32_t> mark_of_slot_;
  // The same for the ASCII character c at position p: mark_of_ascii_[p *
  // 0x80 + c].
  std::vector<std::uint32_t> mark_of_ascii_;
  // Bit k of the class of each leaf, a word a tree.
  static constexpr int kClassPlanes = 3;
  std::array<std::vector<std::uint64_t>, kClassPlanes> planes_;
  // By tree and leaf number, 64 a tree: the leaf's class, and kFillUpClass
  // at the leaf of a fill-up tree and past a tree's leaves.
  static constexpr std::uint8_t kFillUpClass = (1 << kClassPlanes) - 1;
  static_assert(kClassCount <= kFillUpClass);
  static_assert(kVoteBits * kFillUpClass >= 64,
                "a fill-up tree's vote is shifted out of the word");
  std::vector<std::uint8_t> leaf_class_;
  // The vote for each class: kFillUpClass's is none.
  static constexpr auto kVoteOf = [] {
    std::array<std::uint64_t, kFillUpClass + 1> vote{};
    for (int c = 0; c < kClassCount; ++c) {
      vote[c] = std::uint64_t{1} << (kVoteBits * c);
    }
    return vote;
  }();

  // A block's working memory: the rows' marks (start_block), their order
  // (count_block) and their tallies.
  std::vector<std::uint32_t> marks_, mark_count_, order_, rows_with_;
  // A row's tally is the sum of its kTallyLanes words, which a build of
  // count_votes adds to as it finds them.
  static constexpr std::size_t kTallyLanes = 8;
  std::vector<std::uint64_t> tallies_;

  // The build of count_votes that counter names.
  using CountVotes = void (LeafMasks::*)(std::span<std::uint8_t>);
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
  // The build of set_ascii_marks for the forest and the counter.
  bool (LeafMasks::*set_ascii_marks_)(std::size_t, std::string_view);

  // Working space of add_tree, a place a node.
  static constexpr std::uint32_t kUnreached = 0x80000000;
  std::vector<std::uint32_t> split_nodes_, leaf_nodes_, leaves_, first_;
};

int Forest::predict_class(const DescriptorRow& row) const {
  const CompactForest& forest = data_->forest;
  const std::span<const CompactForest::Tree> trees = forest.trees;
  std::array<double, kClassCount> sum{};
  for (std::size_t first = 0; first < trees.size(); first += kTreesSideBySide) {
    const std::size_t count = std::min(kTreesSideBySide, trees.size() - first);
    std::array<const CompactForest::Node*, kTreesSideBySide> roots;
    for (std::size_t t = 0; t < count; ++t) {
      roots[t] = forest.nodes.data() + trees[first + t].first_node;
    }
    add_leaves(std::span(roots).first(count), row, forest.distributions, sum);
  }
  return best_class(sum, trees.size());
}

WalkAsRead::WalkAsRead(std::span<const DescriptorRow> rows)
    : rows_(rows), sums_(rows.size()) {
  // The room is set aside once, and its pages mapped in one call: they are
  // all written (resource/pages.h).
  held_nodes_.reserve(kHeldNodes);
  populate_for_writing(held_nodes_.data(),
                       kHeldNodes * sizeof(CompactForest::Node));
}

void WalkAsRead::take(
    std::span<const CompactForest::Node> nodes,
    std::span<const std::array<double, kClassCount>> distributions) {
  if (held_nodes_.size() + nodes.size() > kHeldNodes) walk_held(distributions);
  held_roots_[held_trees_++] = held_nodes_.size();
  held_nodes_.insert(held_nodes_.end(), nodes.begin(), nodes.end());
  if (held_trees_ == held_roots_.size()) walk_held(distributions);
}

void WalkAsRead::walk_held(
    std::span<const std::array<double, kClassCount>> distributions) {
  std::array<const CompactForest::Node*, kTreesSideBySide> roots;
  for (std::size_t t = 0; t < held_trees_; ++t) {
    roots[t] = held_nodes_.data() + held_roots_[t];
  }
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    add_leaves(std::span(roots).first(held_trees_), rows_[r], distributions,
               sums_[r]);
  }
  trees_ += held_trees_;
  held_trees_ = 0;
  held_nodes_.clear();
}

void WalkAsRead::classes(
    std::span<const std::array<double, kClassCount>> distributions,
    std::span<std::uint8_t> classes) {
  walk_held(distributions);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    classes[r] = static_cast<std::uint8_t>(best_class(sums_[r], trees_));
  }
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
    masks_ = LeafMasks::of(forest.data_->forest, counter);
  }
}

ListPrediction::~ListPrediction() = default;

void ListPrediction::predict(std::span<const DescriptorRow> rows,
                             std::span<std::uint8_t> classes) {
  if (masks_) {
    masks_->predict(rows, classes);
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    classes[i] = static_cast<std::uint8_t>(forest_.predict_class(rows[i]));
  }
}

void ListPrediction::predict(std::span<const std::string_view> words,
                             std::span<std::uint8_t> classes) {
  if (masks_) {
    masks_->predict(words, classes, code_points_);
    return;
  }
  // The rows a block at a time: the block's rows stay in the processor's
  // cache from their description to their walks.
  constexpr std::size_t kBlockRows = LeafMasks::kBlockRows;
  std::vector<DescriptorRow> rows(std::min(words.size(), kBlockRows));
  for (std::size_t first = 0; first < words.size(); first += kBlockRows) {
    const std::size_t count = std::min(kBlockRows, words.size() - first);
    const std::span<DescriptorRow> block(rows.data(), count);
    generate_descriptors(words.subspan(first, count), block, code_points_);
    predict(block, classes.subspan(first, count));
  }
}

}  // namespace wordoracle
