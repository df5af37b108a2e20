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
// Every leaf gives one class alone, so the sum of distributions in 64-bit
// floats counts each class's trees exactly, and dividing by the tree count
// keeps their order: the trees' votes are counted in small integers instead,
// with the same winner (classifier/vote_count_kernels.h).
//
// The trees go in groups of eight, the last filled up with trees of one leaf
// that count no vote, and the groups in chunks of at most kChunkGroups,
// shared out as evenly as they go. A block of rows is taken chunk by chunk:
// one chunk's masks of all tested columns are read for every row of the
// block while they stay in the processor's nearest cache, where the masks of
// all trees would not fit.
#ifndef WORDORACLE_CLASSIFIER_LEAF_MASKS_H_
#define WORDORACLE_CLASSIFIER_LEAF_MASKS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classifier/vote_count_kernels.h"
#include "common/kernel_choice.h"
#include "descriptors/descriptors.h"
#include "resource/forest_reader.h"

namespace wordoracle {

using VoteCounter = Kernel<vote_count_kernels::VoteCount>;

// The vote counters this processor runs, fastest first: "avx512" (eight trees
// a register), "avx2" (four trees a register) and "plain". The ASCII marks of
// a word are gathered at once on AVX-512; on AVX2 a gathered form measured
// slower than the plain loop, which it keeps.
const KernelChoice<vote_count_kernels::VoteCount>& vote_counters();

class LeafMasks {
 public:
  // The most trees whose votes the masks count, and the most leaves a tree
  // may reach: a class's votes fill a field of a tally, a tree's leaves a
  // word.
  static constexpr std::size_t kMostTrees = vote_count_kernels::kMostVotes;
  static constexpr std::uint32_t kMostLeaves = 64;
  // Rows taken chunk by chunk at a time.
  static constexpr std::size_t kBlockRows = 256;

  // The leaf masks of forest, counting votes with counter; or null if the
  // forest has more than kMostTrees trees, a tree that reaches more than
  // kMostLeaves leaves, or a reached leaf whose distribution is not one
  // class's alone (an index of kClassCount or more: resource/forest_reader.h),
  // which a trained forest whose leaves are pure has not.
  // REQUIRES: counter is one of vote_counters().runnable().
  static std::unique_ptr<LeafMasks> of(
      const CompactForest& forest,
      const VoteCounter& counter = vote_counters().best());

  // classes[i] = the class that predict_class (classifier/forest.h) gives
  // the descriptor row of words[i], each word read as generate_descriptors
  // reads it.
  // REQUIRES: classes.size() == words.size().
  void predict(std::span<const std::string_view> words,
               std::span<std::uint8_t> classes);

 private:
  struct TreeScratch;

  LeafMasks(const CompactForest& forest, const VoteCounter& counter);
  void place_columns(const CompactForest& forest);
  bool add_tree(const CompactForest& forest, std::size_t t,
                TreeScratch& scratch);

  std::size_t chunks() const;
  std::size_t chunk_start(std::size_t c) const;
  vote_count_kernels::Chunk chunk(std::size_t c);

  void start_block(std::size_t count);
  void set_marks(std::size_t r, const DescriptorRow& row);
  void count_block(std::span<std::uint8_t> classes);

  vote_count_kernels::VoteCount code_;
  std::size_t groups_ = 0;   // of eight trees, the last filled up
  std::size_t columns_ = 0;  // the tested columns
  int positions_ = 0;        // a row is read up to here: no split looks further
  // The leaf bits of a blank row, a word a tree.
  std::vector<std::uint64_t> initial_;
  // The masks, chunk after chunk, and in a chunk column after column, a word
  // a tree; and the place of each column's mask among a chunk's, kUntested
  // for a column no split tests.
  std::vector<std::uint64_t> masks_;
  std::vector<std::uint32_t> mask_of_column_;
  // The place of the mask of the column at position p and slot s (p <
  // positions_) is mark_of_slot_[p * kMarkSlots + s], kUntested for slot
  // kNoSlot, at s = kMarkSlots - 1, and for a column no split tests.
  static constexpr int kMarkSlots = kSlotsPerPosition + 1;
  std::vector<std::uint32_t> mark_of_slot_;
  // The same for the ASCII character c at position p: mark_of_ascii_[p *
  // 0x80 + c].
  std::vector<std::uint32_t> mark_of_ascii_;
  // Bit b of the class of each leaf, a word a tree.
  std::array<std::vector<std::uint64_t>, vote_count_kernels::kClassPlanes>
      planes_;
  // By tree and leaf number, 64 a tree: the leaf's class, and kFillUpClass
  // at the leaf of a fill-up tree and past a tree's leaves.
  std::vector<std::uint8_t> leaf_class_;

  // A block's working memory: the rows' marks (start_block), their order
  // (count_block) and their tallies; and the code points of a word that is
  // not ASCII.
  std::vector<std::uint32_t> marks_, mark_count_, order_, rows_with_;
  std::vector<std::uint64_t> tallies_;
  std::u32string code_points_;
};

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_LEAF_MASKS_H_
