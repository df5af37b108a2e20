// Prediction by walking the trees of the stored random forest: the rule every
// other way of predicting is tested against.
//
// The forest comes checked from the resource reader (resource/forest_reader.h)
// in its compact form. A walk starts at a tree's root; at a split the row's
// cell, 0 or 1, picks the next node, and the leaf it ends in gives the tree's
// class distribution (the leaf's weights divided by their sum). The trees'
// distributions are added in tree order in 64-bit floats and divided by the
// tree count, and the class with the largest mean wins (classifier/winner.h).
//
// A word list is predicted through classifier/word_list_prediction.h, which
// walks the trees as they are read for a few words (WalkAsRead, below) and
// uses the leaf masks (classifier/leaf_masks.h) for more.
#ifndef WORDORACLE_CLASSIFIER_FOREST_H_
#define WORDORACLE_CLASSIFIER_FOREST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "descriptors/descriptors.h"
#include "resource/forest_reader.h"

namespace wordoracle {

static_assert(kFeatureCount == kColumnCount,
              "a forest's features are the descriptor columns");

// The class index (0 .. kClassCount - 1) that forest gives row, by walking
// every tree.
int predict_class(const CompactForest& forest, const DescriptorRow& row);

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

  void take(
      std::span<const CompactForest::Node> nodes,
      std::span<const std::array<double, kClassCount>> distributions) override;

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
  std::size_t trees_ = 0;                              // walked so far
  // The nodes held at most, unless a single tree has more: 24 KiB, room
  // for sixteen trees of a forest trained with 64 leaves a tree or fewer.
  static constexpr std::size_t kHeldNodes = 2048;

  // The trees taken and not yet walked: their nodes, tree after tree, and
  // where each tree's nodes start.
  std::vector<CompactForest::Node> held_nodes_;
  std::array<std::size_t, kTreesSideBySide> held_roots_;
  std::size_t held_trees_ = 0;
};

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_FOREST_H_
