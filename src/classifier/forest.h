// The stored random forest: reading it from the resource bytes, and prediction.
//
// The forest sits at the start of the resource bytes in the layout described in
// docs/resource-format.md: a header, the six class labels (label tokens), then
// the trees, each a run of 64-byte node records followed by six 64-bit class
// weights per node, and an end marker. Forest::read checks every count, length,
// index and number before anything is used and throws Error naming what was
// wrong; it never reads past the end marker, so the trailer after the forest is
// never looked at. The node records and weights are used in place, not copied.
//
// Prediction walks each tree from its root: at a split it converts the row's
// cell to a 32-bit float and goes left iff that value, in 64-bit precision, is
// less than or equal to the split's threshold. Each tree's leaf weights are
// normalised to a distribution, the distributions are averaged over the trees,
// and the class with the largest mean wins, the lowest index on a tie.
#ifndef WORDORACLE_CLASSIFIER_FOREST_H_
#define WORDORACLE_CLASSIFIER_FOREST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "descriptors/descriptors.h"

namespace wordoracle {

// Number of classes, and so of class labels, in every forest this program
// reads.
inline constexpr int kClassCount = 6;

class Forest {
 public:
  // Reads and validates the forest at the start of resource. Throws Error,
  // with a message starting "model resource: " that names the faulty field,
  // when the bytes are not a well-formed forest.
  // REQUIRES: resource outlives the returned Forest (its labels, records and
  // weights are views into it).
  static Forest read(std::span<const std::uint8_t> resource);

  // The class labels (label tokens), in class order, which is ascending.
  std::span<const std::string_view> class_labels() const { return labels_; }

  // The number of trees.
  std::size_t tree_count() const { return trees_.size(); }

  // The number of node records of tree i. REQUIRES: i < tree_count().
  std::size_t tree_node_count(std::size_t i) const {
    return trees_[i].node_count;
  }

  // The depth of the deepest leaf of tree i (the root alone has depth 0).
  // REQUIRES: i < tree_count().
  int tree_max_depth(std::size_t i) const { return trees_[i].max_depth; }

  // The number of node records of all trees together.
  std::size_t node_count() const { return node_count_; }

  // The number of resource bytes the forest occupies, from the first byte
  // through its end marker; the trailer starts there.
  std::size_t serialized_size() const { return serialized_size_; }

  // The class index (0 .. kClassCount - 1) the forest gives one row.
  int predict_class(const DescriptorRow& row) const;

  // The class index of every row, in row order: predict_class of each. From
  // kLeafMasksFrom rows on, each tree is first turned into masks over its
  // leaves, one for each split, which find a row's leaf from the cells it
  // marks, many times faster than a walk; the classes are the same.
  std::vector<int> predict_classes(const DescriptorTable& rows) const;
  static constexpr std::size_t kLeafMasksFrom = 64;

  // One class label per row, in row order. The views point into the resource.
  std::vector<std::string_view> predict(const DescriptorTable& rows) const;

 private:
  struct Tree {
    const std::uint8_t* nodes;    // node_count records of kNodeRecordSize
    const std::uint8_t* weights;  // node_count * kClassCount little-endian f64
    std::size_t node_count;
    int max_depth;
  };

  Forest() = default;

  std::array<std::string_view, kClassCount> labels_;
  std::vector<Tree> trees_;
  std::size_t node_count_ = 0;
  std::size_t serialized_size_ = 0;
};

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_FOREST_H_
