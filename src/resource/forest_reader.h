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
//
// Each rule of the format is written once: what a record alone shows in
// NodeRecord, a sound class weight in ClassWeights (resource/format.h), the
// shape of a tree and a leaf's distribution (a leaf of one non-zero weight
// takes that class's shared distribution) in forest_reader.cc. The class
// weights may take a quick path first (weights_paths()), a vector form of
// the last two rules that leaves every node it does not take to them and is
// tested against them.
#ifndef WORDORACLE_RESOURCE_FOREST_READER_H_
#define WORDORACLE_RESOURCE_FOREST_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/kernel_choice.h"
#include "resource/format.h"

namespace wordoracle {

// A checked forest in the form prediction needs. A descriptor cell is 0 or
// 1, and a split sends a cell to its left child iff the cell, as a 32-bit
// float compared in 64-bit precision, is at most the split's threshold; so a
// split is kept as the node each of the two cell values goes to.
struct CompactForest {
  // Marks a leaf in Node::feature.
  static constexpr std::uint32_t kLeaf = 0xFFFFFFFF;

  struct Node {
    // At a split, the column it tests (below kFeatureCount); kLeaf at a leaf.
    std::uint32_t feature;
    // At a split, next[v] is the node, by its index in the tree, that a cell
    // of value v goes to; always a later node. At a leaf, next[0] is the
    // index of its class distribution in distributions.
    std::array<std::uint32_t, 2> next;
  };

  struct Tree {
    std::uint32_t first_node;  // index of its root in nodes
    std::uint32_t node_count;
    std::uint32_t max_depth;  // depth of its deepest leaf; the root's is 0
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
};

// A quick path of the class weights (resource/weights_kernels.h): it takes
// the usual nodes of a run and leaves every other one to the rule. The rule
// alone has none: a null function.
using TakeWeights = std::size_t (*)(const std::uint8_t* p, std::size_t count,
                                    CompactForest::Node* nodes);
using WeightsPath = Kernel<TakeWeights>;

// The ways of taking class weights this processor runs, fastest first:
// "avx512" (a node's six weights in one AVX-512 register, checked by bits),
// "avx2" (in an AVX2 register and a 128-bit one) and "rule" (the rule alone,
// node by node, in plain C++). Each gives the
// same forest, or the same fault, for the same bytes.
const KernelChoice<TakeWeights>& weights_paths();

// Takes each tree as soon as the reader has read and checked it, in tree
// order, in place of the reader's keeping it: a run on a few words walks the
// trees for them as they come (classifier/forest.h), and the forest need not
// be kept whole.
class TreeSink {
 public:
  // nodes: the tree's nodes, by their index in the tree, the root first;
  // distributions: the forest's distributions so far, among them every one
  // that a leaf of the tree names. Both are valid during the call only.
  virtual void take(
      std::span<const CompactForest::Node> nodes,
      std::span<const std::array<double, kClassCount>> distributions) = 0;

 protected:
  ~TreeSink() = default;
};

class ForestReader {
 public:
  // A reader for resource bytes of at most byte_limit bytes. Given a sink,
  // it hands each tree to it and keeps none: the forest it gives has no trees
  // and no nodes. It takes class weights by the given path.
  // REQUIRES: byte_limit / kBytesPerNode fits in 32 bits, as node indices do;
  // sink, if any, outlives the reader; weights is one of
  // weights_paths().runnable().
  explicit ForestReader(std::size_t byte_limit, TreeSink* sink = nullptr,
                        const WeightsPath& weights = weights_paths().best());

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
  // A step of the reading: takes count structures at p, the next ones of the
  // run being read, and moves on to the next run once this one is read.
  // Gives false at a fault, which it names in fault_.
  using Step = bool (ForestReader::*)(const std::uint8_t* p, std::size_t count);

  // The steps, one for each structure, in the order the structures come.
  bool read_header(const std::uint8_t* p, std::size_t count);
  bool read_label_length(const std::uint8_t* p, std::size_t count);
  bool read_label_bytes(const std::uint8_t* p, std::size_t count);
  bool read_padding(const std::uint8_t* p, std::size_t count);
  bool read_tree_header(const std::uint8_t* p, std::size_t count);
  bool read_records(const std::uint8_t* p, std::size_t count);
  bool read_weights(const std::uint8_t* p, std::size_t count);
  bool read_end_marker(const std::uint8_t* p, std::size_t count);

  bool read_record(const std::uint8_t* p, std::size_t tree, std::size_t node,
                   std::size_t node_count, int* depth, int& deepest,
                   CompactForest::Node* nodes);
  bool adopt(std::int64_t child, int d, int* depth, std::size_t tree,
             std::size_t node, const char* side);
  std::uint32_t distribution_of(const ClassWeights::Pairs& w);
  bool end_tree();
  bool expect_tree();
  bool expect(Step step, std::size_t length, std::size_t count,
              std::string_view what);
  void start(Step step, std::size_t length, std::size_t count);
  const std::uint8_t* gather(std::span<const std::uint8_t>& piece,
                             std::size_t n);
  // The number of nodes of the tree being read.
  std::size_t node_count() const { return tree_header_.node_count; }

  std::size_t byte_limit_;
  std::size_t fed_ = 0;  // bytes fed so far
  TreeSink* sink_;       // or null: the trees are kept
  // The quick path of the class weights, or null for the rule alone.
  TakeWeights take_weights_;

  // The run being read: the step that takes it (null once the reading has
  // stopped, at the forest's end or a fault), the length of each of its
  // structures and how many of them are still to come. Node records, class
  // weights and a label's bytes (structures of one byte) come in runs; the
  // others one at a time.
  Step step_ = &ForestReader::read_header;
  std::size_t length_ = ForestHeader::kEncodedLength;
  std::size_t left_in_run_ = 1;
  std::size_t offset_ = 0;  // in the resource, of the next structure
  std::array<std::uint8_t, 64> staging_;  // a structure cut between pieces
  std::size_t staged_ = 0;

  FormatFault fault_;  // the first fault, held for finish()
  ForestHeader header_;
  bool header_read_ = false;

  int label_ = 0;         // the label being read
  std::size_t tree_ = 0;  // the tree being read
  TreeHeader tree_header_;
  std::size_t first_node_ = 0;    // the index of its root in forest_.nodes
  std::uint64_t nodes_read_ = 0;  // of all trees before it
  std::size_t node_ = 0;  // its next node whose record, then weights, come
  // The depth of each of its nodes, -1 until a split leads to it.
  std::vector<int> depth_;
  int deepest_node_ = 0;  // the depth of its deepest node read so far

  // Built in place, tree after tree; with a sink, forest_.nodes holds the
  // tree being read only.
  CompactForest forest_;
};

}  // namespace wordoracle

#endif  // WORDORACLE_RESOURCE_FOREST_READER_H_
