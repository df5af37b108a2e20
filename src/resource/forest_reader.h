// The forest reader: the stored forest, read from resource bytes that arrive
// in pieces, checked, and kept in the compact form prediction needs.
//
// The forest sits at the start of the resource bytes (resource/format.h,
// docs/resource-format.md). ForestReader takes the bytes piece by piece, in
// order, as the decoder makes them, and keeps nothing of them but the
// compact form: a structure split between two pieces is assembled in a small
// staging area. It stops reading at the forest's end marker, so the trailer
// after the forest is never looked at.
//
// Every field is checked before it is used. A fault is held, not thrown, and
// the reading stops there; finish() throws it once the number of resource
// bytes is known, because a forest size larger than the resource bytes is
// reported before any fault after the header. Whatever a header claims, the
// reader never sets aside more memory than the bytes that can still come
// could fill.
#ifndef WORDORACLE_RESOURCE_FOREST_READER_H_
#define WORDORACLE_RESOURCE_FOREST_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "resource/format.h"

namespace wordoracle {

// A checked forest in the form prediction needs. A descriptor cell is 0 or
// 1, and a split sends a cell to its left child iff the cell, as a 32-bit
// float compared in 64-bit precision, is at most the split's threshold; so a
// split is kept as the node each of the two cell values goes to.
struct CompactForest {
  // Marks a leaf in CompactNode::feature.
  static constexpr std::uint32_t kLeaf = 0xFFFFFFFF;

  struct Node {
    // At a split, the column it tests (below kFeatureCount); kLeaf at a leaf.
    std::uint32_t feature;
    // At a split, next[v] is the node, by its index in the tree, that a cell
    // of value v goes to; always a later node. At a leaf, next[0] is the
    // index of its class distribution in distributions.
    std::array<std::uint32_t, 2> next;

    bool operator==(const Node&) const = default;
  };

  struct Tree {
    std::uint32_t first_node;  // index of its root in nodes
    std::uint32_t node_count;
    std::uint32_t max_depth;  // depth of its deepest leaf; the root's is 0

    bool operator==(const Tree&) const = default;
  };

  // The class labels (label tokens) in class order, which is ascending.
  std::array<std::string, kClassCount> labels;
  std::vector<Tree> trees;  // at least one
  std::vector<Node> nodes;  // of all trees, tree after tree
  // The leaves' class distributions: a leaf's weights divided by their sum (a
  // sum of 0 counts as 1). The first kClassCount are the distributions of a
  // single class, which every leaf with one non-zero weight shares.
  std::vector<std::array<double, kClassCount>> distributions;
  // The number of resource bytes the forest occupies, from the first byte
  // through its end marker; the trailer starts there.
  std::size_t serialized_size = 0;

  // true iff the two forests are the same in every part.
  bool operator==(const CompactForest&) const = default;
};

class ForestReader {
 public:
  // A reader for resource bytes of at most byte_limit bytes.
  explicit ForestReader(std::size_t byte_limit);

  ForestReader(const ForestReader&) = delete;
  ForestReader& operator=(const ForestReader&) = delete;

  // Reads the next piece of the resource bytes. Never throws for a fault in
  // the bytes: the first one is held for finish().
  void feed(std::span<const std::uint8_t> piece);

  // After the last piece: the forest, or throws Error, with a message
  // starting "model resource: " that names the faulty field, when the
  // resource bytes, resource_size of them, do not start with a well-formed
  // forest. Call once.
  // REQUIRES: resource_size is the number of bytes fed, at most byte_limit.
  CompactForest finish(std::size_t resource_size);

 private:
  enum class Step {
    kHeader,
    kLabelLength,
    kLabel,
    kPadding,
    kTreeHeader,
    kNodeRecord,
    kClassWeights,
    kEndMarker,
    kDone,  // the forest is read, or a fault or the size stopped the reading
  };

  void read(std::span<const std::uint8_t>& piece);
  const std::uint8_t* take(std::span<const std::uint8_t>& piece, std::size_t n);
  void start_step(Step step, std::size_t length, std::string_view what);
  void finish_structure(const std::uint8_t* p);
  void read_label_bytes(std::span<const std::uint8_t>& piece);
  void start_tree();
  void read_nodes(const std::uint8_t* p, std::size_t n,
                  const std::uint8_t* weights, std::size_t weighed);
  [[gnu::noinline]] void read_record_exactly(const std::uint8_t* p);
  void read_weights(const std::uint8_t* p, std::size_t n);
  void end_tree();
  // The number of nodes of the tree being read.
  std::size_t node_count() const { return tree_header_.node_count; }

  std::size_t byte_limit_;
  std::size_t fed_ = 0;  // bytes fed so far

  Step step_ = Step::kHeader;
  std::size_t offset_ = 0;  // of the structure being read, in the resource
  std::size_t length_ = ForestHeader::kEncodedLength;  // of that structure
  std::array<std::uint8_t, 64> staging_;  // a structure split between pieces
  std::size_t staged_ = 0;

  ForestHeader header_;
  bool header_read_ = false;
  std::optional<Error> fault_;  // the first fault, held

  int label_ = 0;               // the label being read
  std::size_t label_left_ = 0;  // its bytes still to come
  std::size_t tree_ = 0;        // the tree being read
  TreeHeader tree_header_;
  std::size_t node_ = 0;  // the node being read in that tree
  // Depth of each node of the tree being read, -1 until a split leads to it,
  // and one more entry, always -1, where the record loop looks past the last
  // node.
  std::vector<int> depth_;
  int deepest_leaf_ = 0;  // the depth of the deepest leaf read in that tree
  // The compact nodes of that tree, which join the forest's when it ends,
  // and the indices of the leaves whose distribution is left to the weights,
  // in order, followed by node_count() once the records are read. Both only
  // grow, so that they are filled only once.
  std::vector<CompactForest::Node> tree_nodes_;
  std::vector<std::uint32_t> pending_;
  std::size_t pending_count_ = 0;  // the leaves left to the weights
  std::size_t next_pending_ = 0;   // the first of them still to be given one

  CompactForest forest_;
};

// The forest at the start of resource, read in one piece.
// Not used by a run, which streams; tests and tools read whole bytes.
CompactForest read_forest(std::span<const std::uint8_t> resource);

}  // namespace wordoracle

#endif  // WORDORACLE_RESOURCE_FOREST_READER_H_
