// Prediction with the stored random forest.
//
// A Forest holds the checked forest that the resource reader hands over
// (resource/forest_reader.h), in its compact form. Prediction walks each tree
// from its root: at a split the row's cell, 0 or 1, picks the next node. Each
// tree's leaf gives a class distribution (its weights divided by their sum),
// the distributions are added in tree order in 64-bit floats and divided by
// the tree count, and the class with the largest mean wins, the lowest index
// on a tie.
#ifndef WORDORACLE_CLASSIFIER_FOREST_H_
#define WORDORACLE_CLASSIFIER_FOREST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

  // The number of node records of tree i. REQUIRES: i < tree_count().
  std::size_t tree_node_count(std::size_t i) const {
    return data_->forest.trees[i].node_count;
  }

  // The depth of the deepest leaf of tree i (the root alone has depth 0).
  // REQUIRES: i < tree_count().
  int tree_max_depth(std::size_t i) const {
    return static_cast<int>(data_->forest.trees[i].max_depth);
  }

  // The number of node records of all trees together.
  std::size_t node_count() const { return data_->forest.nodes.size(); }

  // The number of resource bytes the forest occupies, from the first byte
  // through its end marker; the trailer starts there.
  std::size_t serialized_size() const { return data_->forest.serialized_size; }

  // The class index (0 .. kClassCount - 1) the forest gives one row.
  int predict_class(const DescriptorRow& row) const;

  // The class index of every row, in row order: predict_class of each. From
  // kLeafMasksFrom rows on, each tree is first turned into masks over its
  // leaves, one for each split, which find a row's leaf from the cells it
  // marks, many times faster than a walk; the classes are the same.
  std::vector<int> predict_classes(const DescriptorTable& rows) const;
  static constexpr std::size_t kLeafMasksFrom = 64;

  // One class label per row, in row order. The views point into the forest.
  std::vector<std::string_view> predict(const DescriptorTable& rows) const;

 private:
  // Kept behind a pointer so that the label views survive a move.
  struct Data {
    CompactForest forest;
    std::array<std::string_view, kClassCount> labels;
  };
  std::unique_ptr<const Data> data_;
};

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_FOREST_H_
