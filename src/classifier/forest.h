// Prediction with the stored random forest.
//
// A Forest holds the checked forest that the resource reader hands over
// (resource/forest_reader.h), in its compact form. Prediction walks each tree
// from its root: at a split the row's cell, 0 or 1, picks the next node. Each
// tree's leaf gives a class distribution (its weights divided by their sum),
// the distributions are added in tree order in 64-bit floats and divided by
// the tree count, and the class with the largest mean wins, the lowest index
// on a tie.
//
// A word list is predicted by a ListPrediction, which takes the rows, or the
// words, a block at a time and gives every row the class the walk gives it.
#ifndef WORDORACLE_CLASSIFIER_FOREST_H_
#define WORDORACLE_CLASSIFIER_FOREST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors/descriptors.h"
#include "resource/forest_reader.h"

namespace wordoracle {

static_assert(kFeatureCount == kColumnCount,
              "a forest's features are the descriptor columns");

class Forest {
 public:
  // The forest the reader checked and handed over.
  explicit Forest(CompactForest forest);

  // The class labels (label tokens), in class order, which is ascending.
  std::span<const std::string_view> class_labels() const {
    return data_->labels;
  }

  // The number of trees.
  std::size_t tree_count() const { return data_->forest.trees.size(); }

  // The class index (0 .. kClassCount - 1) the forest gives one row, by
  // walking every tree.
  int predict_class(const DescriptorRow& row) const;

 private:
  friend class ListPrediction;

  // Kept behind a pointer so that the label views survive a move.
  struct Data {
    CompactForest forest;
    std::array<std::string_view, kClassCount> labels;
  };
  std::unique_ptr<const Data> data_;
};

// A walk is a chain of loads, each waiting for the one before it; the walks
// of up to this many trees are taken a step at a time together, so that their
// loads overlap.
inline constexpr std::size_t kTreesSideBySide = 16;

// The classes of a few rows, found as the forest is read: the reader hands
// it each tree (a TreeSink), which it holds until it has kTreesSideBySide of
// them or their nodes fill its room, and then walks for every row, side by
// side, adding the leaves' distributions to the row's sum in tree order; the
// forest is never kept whole. Every row gets the class predict_class gives
// it.
class WalkAsRead final : public TreeSink {
 public:
  // REQUIRES: rows outlives the walk.
  explicit WalkAsRead(std::span<const DescriptorRow> rows);

  void take(std::span<const CompactForest::Node> nodes,
            std::span<const std::array<double, kClassCount>> distributions)
      override;

  // classes[i] = the class index of rows[i], for each i, once the reader has
  // read the whole forest, whose distributions are distributions. Call once.
  // REQUIRES: every tree of a forest of at least one has been taken;
  // classes.size() == rows.size().
  void classes(std::span<const std::array<double, kClassCount>> distributions,
               std::span<std::uint8_t> classes);

 private:
  // Walks the held trees for every row and lets them go.
  void walk_held(
      std::span<const std::array<double, kClassCount>> distributions);

  std::span<const DescriptorRow> rows_;
  std::vector<std::array<double, kClassCount>> sums_;  // a row each
  std::size_t trees_ = 0;  // walked so far
  // The nodes held at most, unless a single tree has more: 24 KiB, room
  // for sixteen trees of a forest trained with 64 leaves a tree or fewer.
  static constexpr std::size_t kHeldNodes = 2048;

  // The trees taken and not yet walked: their nodes, tree after tree, and
  // where each tree's nodes start.
  std::vector<CompactForest::Node> held_nodes_;
  std::array<std::size_t, kTreesSideBySide> held_roots_;
  std::size_t held_trees_ = 0;
};

class LeafMasks;

// The builds of the list prediction's vote count: the same loops compiled for
// each instruction set.
enum class VoteCounter {
  kBest,    // the fastest one this processor runs
  kAvx512,  // eight trees a step in AVX-512 registers
  kAvx2,    // the loops widened to AVX2
  kPlain,   // the loops as the build's own target compiles them
};

// The vote counters this processor runs, fastest first, kBest not among
// them: the first is the one kBest stands for. The answer comes from the
// processor features the C library read at start-up (common/cpu_features.h).
std::vector<VoteCounter> vote_counters();

// Prediction for a word list whose rows arrive in blocks. For a short list
// each row is walked; from kLeafMasksFrom rows on, the trees are first turned
// into masks over their leaves (see forest.cc), which find a row's leaves
// from the few cells it marks at a fraction of a walk's cost, once their
// set-up is paid. Either way every row gets the class predict_class gives it.
// The forest must outlive the prediction.
class ListPrediction {
 public:
  // A whole process of 16 words or more takes no more time with the masks
  // than with walks, measured with the stored forest, where a word's walks
  // of the 101 trees, sixteen side by side, take some 12 µs and the masks'
  // set-up some 110 µs, faults and all (at 8 words the walks are 6 % faster,
  // at 16 the two within 1.5 %, at 24 the masks 4 to 7 % faster).
  static constexpr std::size_t kLeafMasksFrom = 16;

  // For a list of row_count rows, counting votes with counter.
  // REQUIRES: counter is kBest or one of vote_counters().
  ListPrediction(const Forest& forest, std::size_t row_count,
                 VoteCounter counter = VoteCounter::kBest);
  ~ListPrediction();
  ListPrediction(const ListPrediction&) = delete;
  ListPrediction& operator=(const ListPrediction&) = delete;

  // classes[i] = the class index of rows[i], for each i.
  // REQUIRES: classes.size() == rows.size().
  void predict(std::span<const DescriptorRow> rows,
               std::span<std::uint8_t> classes);

  // classes[i] = the class index of the descriptor row of words[i], each
  // word read as generate_descriptors reads it, for each i.
  // REQUIRES: classes.size() == words.size().
  void predict(std::span<const std::string_view> words,
               std::span<std::uint8_t> classes);

 private:
  const Forest& forest_;
  // Null for a short list, whose rows are walked, and for a forest that
  // leaf masks do not fit (see forest.cc).
  std::unique_ptr<LeafMasks> masks_;
  std::u32string code_points_;  // of a word that is not ASCII
};

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_FOREST_H_
