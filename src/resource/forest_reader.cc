#include "resource/forest_reader.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

#include "common/pages.h"
#include "resource/weights_kernels.h"

namespace wordoracle {

const KernelChoice<TakeWeights>& weights_paths() {
  static const KernelChoice<TakeWeights> paths =
      KernelChoice<TakeWeights>()
          .add("avx512", kAvx512F, weights_kernels::take_weights_avx512)
          .add("avx2", kAvx2, weights_kernels::take_weights_avx2)
          .add("rule", 0, nullptr);
  return paths;
}

ForestReader::ForestReader(std::size_t byte_limit, TreeSink* sink,
                           const WeightsPath& weights)
    : byte_limit_(byte_limit), sink_(sink), take_weights_(weights.code) {
  assert(byte_limit / kBytesPerNode <
         std::numeric_limits<std::uint32_t>::max());
  forest_.distributions.resize(kClassCount);
  for (int c = 0; c < kClassCount; ++c) forest_.distributions[c][c] = 1;
}

void ForestReader::feed(std::span<const std::uint8_t> piece) {
  fed_ += piece.size();
  while (step_ != nullptr && !piece.empty()) {
    // As many structures of the run as lie whole in the piece are read where
    // they stand; one that the piece cuts is gathered first.
    const std::size_t count =
        staged_ == 0
            ? std::clamp(piece.size() / length_, std::size_t{1}, left_in_run_)
            : 1;
    const std::uint8_t* p = gather(piece, count * length_);
    if (p == nullptr) return;  // the rest of it comes with the next piece
    offset_ += count * length_;
    left_in_run_ -= count;
    if (!(this->*step_)(p, count)) step_ = nullptr;
  }
}

CompactForest ForestReader::finish(std::size_t resource_size) {
  assert(resource_size == fed_ && resource_size <= byte_limit_);
  if (!header_read_) {
    if (!fault_.named()) {
      fault_.name_short("header", ForestHeader::kEncodedLength, 0,
                        resource_size);
    }
    fault_.raise();
  }
  // Checked before any fault after the header, as a reader of the whole
  // bytes checks it: a forest that cannot fit is reported as such, whatever
  // its bytes hold.
  if (header_.forest_size > resource_size) {
    fail_format("forest size " + std::to_string(header_.forest_size) +
                " exceeds the " + std::to_string(resource_size) +
                " resource bytes");
  }
  if (fault_.named()) fault_.raise();
  // Each run was checked to end before the forest does, and the bytes fed
  // reach its end, so the reading stopped at the end marker.
  assert(step_ == nullptr && forest_.serialized_size == header_.forest_size);
  return std::move(forest_);
}

// Gives n bytes from the front of piece and takes them off it: where they
// stand if the piece holds them all and nothing is staged, else from the
// staging area once they are all gathered there, or null while they are not.
const std::uint8_t* ForestReader::gather(std::span<const std::uint8_t>& piece,
                                         std::size_t n) {
  if (staged_ == 0 && piece.size() >= n) {
    const std::uint8_t* p = piece.data();
    piece = piece.subspan(n);
    return p;
  }
  assert(n <= staging_.size());
  const std::size_t k = std::min(n - staged_, piece.size());
  std::memcpy(staging_.data() + staged_, piece.data(), k);
  staged_ += k;
  piece = piece.subspan(k);
  if (staged_ < n) return nullptr;
  staged_ = 0;
  return staging_.data();
}

// Moves on to a run of count structures of length bytes at offset_, which
// step reads, after checking that they end before the forest does; what
// names them in the fault if they do not.
bool ForestReader::expect(Step step, std::size_t length, std::size_t count,
                          std::string_view what) {
  const std::size_t left = header_.forest_size - offset_;
  if (count > left / length) {
    return fault_.name_short(what, length * count, offset_, left);
  }
  start(step, length, count);
  return true;
}

// Moves on to a run that is known to fit.
void ForestReader::start(Step step, std::size_t length, std::size_t count) {
  step_ = step;
  length_ = length;
  left_in_run_ = count;
}

bool ForestReader::read_header(const std::uint8_t* p, std::size_t) {
  if (!header_.decode_from(p, fault_)) return false;
  header_read_ = true;
  if (header_.forest_size > byte_limit_) {
    // finish() reports the size, whatever follows.
    step_ = nullptr;
    return true;
  }
  if (header_.forest_size < ForestHeader::kEncodedLength) {
    return fault_.name_short("header", ForestHeader::kEncodedLength, 0,
                             header_.forest_size);
  }
  // The compact form is built where it is handed over. Its room is set
  // aside once, for no more nodes and trees than the forest's bytes can
  // hold, and its pages are mapped in one call: they are all written. A
  // sink's trees take the room of the largest, as they come.
  if (sink_ != nullptr) {
    return expect(&ForestReader::read_label_length, LabelLength::kEncodedLength,
                  1, "class label 0 length");
  }
  const std::size_t room = header_.forest_size - offset_;
  forest_.trees.reserve(std::min<std::size_t>(
      header_.tree_count, room / TreeHeader::kEncodedLength));
  forest_.nodes.reserve(
      std::min<std::uint64_t>(header_.node_count, room / kBytesPerNode));
  populate_for_writing(forest_.nodes.data(),
                       forest_.nodes.capacity() * sizeof(CompactForest::Node));
  return expect(&ForestReader::read_label_length, LabelLength::kEncodedLength,
                1, "class label 0 length");
}

bool ForestReader::read_label_length(const std::uint8_t* p, std::size_t) {
  LabelLength length;
  if (!length.decode_from(p, label_, fault_)) return false;
  // Its bytes are structures of one byte, read in a run.
  if (!expect(&ForestReader::read_label_bytes, 1, length.length,
              "class label " + std::to_string(label_))) {
    return false;
  }
  forest_.labels[label_].reserve(length.length);
  return true;
}

bool ForestReader::read_label_bytes(const std::uint8_t* p, std::size_t count) {
  std::string& label = forest_.labels[label_];
  if (!LabelBytes::check(p, count, label_, label.size(), fault_)) return false;
  label.append(reinterpret_cast<const char*>(p), count);
  if (left_in_run_ != 0) return true;

  if (label_ > 0 && !(forest_.labels[label_ - 1] < label)) {
    return fault_.name("class label " + std::to_string(label_) +
                       " does not sort after the one before it");
  }
  if (++label_ < kClassCount) {
    return expect(&ForestReader::read_label_length, LabelLength::kEncodedLength,
                  1, "class label " + std::to_string(label_) + " length");
  }
  const std::size_t padding =
      (kFormatAlignment - offset_ % kFormatAlignment) % kFormatAlignment;
  if (padding == 0) return expect_tree();
  return expect(&ForestReader::read_padding, padding, 1,
                "padding after the class labels");
}

bool ForestReader::read_padding(const std::uint8_t* p, std::size_t) {
  for (std::size_t i = 0; i < length_; ++i) {
    if (p[i] != 0) {
      return fault_.name("padding after the class labels: byte " +
                         std::to_string(i) + " is not zero");
    }
  }
  return expect_tree();
}

// Moves on to the next tree's header, or to the end marker after the last.
bool ForestReader::expect_tree() {
  if (tree_ == header_.tree_count) {
    return expect(&ForestReader::read_end_marker, EndMarker::kEncodedLength, 1,
                  "end marker");
  }
  const std::size_t left = header_.forest_size - offset_;
  if (left < TreeHeader::kEncodedLength) {
    return TreeHeader::name_short(tree_, offset_, left, fault_);
  }
  start(&ForestReader::read_tree_header, TreeHeader::kEncodedLength, 1);
  return true;
}

bool ForestReader::read_tree_header(const std::uint8_t* p, std::size_t) {
  if (!tree_header_.decode_from(p, tree_, fault_)) return false;
  const std::size_t left = header_.forest_size - offset_;
  if (node_count() > left / kBytesPerNode) {
    return fault_.name("tree " + std::to_string(tree_) + ": node count " +
                       std::to_string(node_count()) + " needs more than the " +
                       std::to_string(left) + " bytes left");
  }
  first_node_ = sink_ != nullptr ? 0 : forest_.nodes.size();
  forest_.nodes.resize(first_node_ + node_count());
  depth_.assign(node_count(), -1);
  depth_[0] = 0;
  deepest_node_ = 0;
  node_ = 0;
  start(&ForestReader::read_records, NodeRecord::kEncodedLength, node_count());
  return true;
}

namespace {

// The compact form of a split: where a cell of 0 and one of 1 go. The cell
// is taken as the forest was trained on it, a 32-bit float compared in
// 64-bit precision.
CompactForest::Node compact_split(const NodeRecord& record) {
  const auto left = static_cast<std::uint32_t>(record.left_child);
  const auto right = static_cast<std::uint32_t>(record.right_child);
  return {static_cast<std::uint32_t>(record.feature),
          {0.0 <= record.threshold ? left : right,
           1.0 <= record.threshold ? left : right}};
}

}  // namespace

// Reads the record of node of tree, a tree of node_count nodes, at p, and
// keeps its compact form, or names its first fault: a node no split leads
// to, then what the record alone shows, then a child that already has a
// parent, the left child before the right. Since every split's children come
// after it, a record is reached iff a split before it leads to it; with
// exactly one parent each, the records form one tree and every walk ends at
// a leaf. deepest is the depth of the deepest node so far.
inline bool ForestReader::read_record(const std::uint8_t* p, std::size_t tree,
                                      std::size_t node, std::size_t node_count,
                                      int* depth, int& deepest,
                                      CompactForest::Node* nodes) {
  const int d = depth[node];
  if (d < 0) [[unlikely]] {
    return fault_.name_node(tree, node, "no split leads to it");
  }
  NodeRecord record;
  if (!record.decode_from(p, tree, node, node_count, fault_)) [[unlikely]] {
    return false;
  }
  deepest = std::max(deepest, d);
  if (record.is_leaf()) {
    // Its class distribution comes with its weights.
    nodes[node] = {CompactForest::kLeaf, {0, 0}};
    return true;
  }
  if (!adopt(record.left_child, d, depth, tree, node, "left child ") ||
      !adopt(record.right_child, d, depth, tree, node, "right child "))
      [[unlikely]] {
    return false;
  }
  nodes[node] = compact_split(record);
  return true;
}

// Makes child, on the given side of node of tree, a split at depth d, that
// split's child, or names the fault if it is already the child of another.
// REQUIRES: child < the tree's node count.
inline bool ForestReader::adopt(std::int64_t child, int d, int* depth,
                                std::size_t tree, std::size_t node,
                                const char* side) {
  int& child_depth = depth[static_cast<std::size_t>(child)];
  if (child_depth >= 0) [[unlikely]] {
    return fault_.name_node(tree, node, side, child, " already has a parent");
  }
  child_depth = d + 1;
  return true;
}

bool ForestReader::read_records(const std::uint8_t* p, std::size_t count) {
  int* const depth = depth_.data();
  CompactForest::Node* const nodes = forest_.nodes.data() + first_node_;
  // The index, the tree, its node count and its deepest node are kept here,
  // not in members, which the writes through depth and nodes would make the
  // compiler store and load at every record.
  const std::size_t first = node_;
  const std::size_t tree = tree_;
  const std::size_t n = node_count();
  int deepest = deepest_node_;
  for (std::size_t node = first; node != first + count; ++node) {
    if (!read_record(p, tree, node, n, depth, deepest, nodes)) return false;
    p += NodeRecord::kEncodedLength;
  }
  deepest_node_ = deepest;
  node_ = first + count;
  if (left_in_run_ == 0) {
    node_ = 0;
    start(&ForestReader::read_weights, ClassWeights::kEncodedLength,
          node_count());
  }
  return true;
}

// The index in forest_.distributions of the class distribution of a leaf
// with the sound weights w: its weights divided by their sum (a sum of 0
// counting as 1). With just one non-zero weight x, x / x is exactly 1 and
// 0 / x exactly 0: the shared distribution of its class.
inline std::uint32_t ForestReader::distribution_of(
    const ClassWeights::Pairs& w) {
  using Mask = ClassWeights::Mask;
  // A bit for each class whose weight is not zero (1 << c for class c): a
  // sound weight is not zero iff it is above zero.
  const Mask bits = ((w[0] > 0) & Mask{1, 2}) | ((w[1] > 0) & Mask{4, 8}) |
                    ((w[2] > 0) & Mask{16, 32});
  const auto nonzero = static_cast<unsigned>(bits[0] | bits[1]);
  if (nonzero != 0 && (nonzero & (nonzero - 1)) == 0) {  // a single bit
    return static_cast<std::uint32_t>(std::countr_zero(nonzero));
  }
  const ClassWeights::Pair sum = w[0] + w[1] + w[2];
  double total = sum[0] + sum[1];
  if (total == 0) total = 1;
  std::array<double, kClassCount>& d = forest_.distributions.emplace_back();
  for (int c = 0; c < kClassCount; ++c) d[c] = w[c / 2][c % 2] / total;
  return static_cast<std::uint32_t>(forest_.distributions.size() - 1);
}

bool ForestReader::read_weights(const std::uint8_t* p, std::size_t count) {
  CompactForest::Node* const nodes = forest_.nodes.data() + first_node_;
  const std::size_t end = node_ + count;
  for (std::size_t node = node_; node != end;) {
    if (take_weights_ != nullptr) {
      // The quick path takes what it can; the rule takes the node where it
      // stops.
      const std::size_t taken = take_weights_(p, end - node, nodes + node);
      node += taken;
      p += taken * ClassWeights::kEncodedLength;
      if (node == end) break;
    }
    const ClassWeights::Pairs w = ClassWeights::load(p);
    if (!ClassWeights::all_sound(w)) {
      return ClassWeights().decode_from(p, tree_, node, fault_);
    }
    if (nodes[node].feature == CompactForest::kLeaf) {
      nodes[node].next[0] = distribution_of(w);
    }
    ++node;
    p += ClassWeights::kEncodedLength;
  }
  node_ = end;
  return left_in_run_ != 0 || end_tree();
}

bool ForestReader::end_tree() {
  // Every node has a parent and every split children after it, so the
  // deepest node is a leaf.
  if (static_cast<std::uint32_t>(deepest_node_) != tree_header_.max_depth) {
    return fault_.name("tree " + std::to_string(tree_) + ": depth " +
                       std::to_string(tree_header_.max_depth) +
                       " recorded, but its deepest leaf is at " +
                       std::to_string(deepest_node_));
  }
  if (sink_ != nullptr) {
    sink_->take(forest_.nodes, forest_.distributions);
  } else {
    forest_.trees.push_back({static_cast<std::uint32_t>(first_node_),
                             static_cast<std::uint32_t>(node_count()),
                             tree_header_.max_depth});
  }
  nodes_read_ += node_count();
  ++tree_;
  return expect_tree();
}

bool ForestReader::read_end_marker(const std::uint8_t* p, std::size_t) {
  if (!EndMarker::decode_from(p, offset_ - EndMarker::kEncodedLength, fault_)) {
    return false;
  }
  if (offset_ != header_.forest_size) {
    return fault_.name("forest ends at offset " + std::to_string(offset_) +
                       ", but its header gives size " +
                       std::to_string(header_.forest_size));
  }
  if (header_.node_count != nodes_read_) {
    return fault_.name("node count " + std::to_string(header_.node_count) +
                       " in the header, " + std::to_string(nodes_read_) +
                       " in the trees");
  }
  if (sink_ != nullptr) forest_.nodes = {};
  forest_.serialized_size = offset_;
  step_ = nullptr;  // the forest is read
  return true;
}

}  // namespace wordoracle
