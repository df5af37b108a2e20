#include "resource/forest_reader.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/cpu_features.h"

namespace wordoracle {

ForestReader::ForestReader(std::size_t byte_limit) : byte_limit_(byte_limit) {
  // Node indices are 32-bit: a resource can hold no more nodes than that.
  assert(byte_limit / kBytesPerNode <
         std::numeric_limits<std::uint32_t>::max());
  forest_.distributions.resize(kClassCount);
  for (int c = 0; c < kClassCount; ++c) forest_.distributions[c][c] = 1;
}

void ForestReader::feed(std::span<const std::uint8_t> piece) {
  fed_ += piece.size();
  if (step_ == Step::kDone) return;
  try {
    read(piece);
  } catch (const Error& e) {
    fault_ = e;
    step_ = Step::kDone;
  }
}

CompactForest ForestReader::finish(std::size_t resource_size) {
  assert(resource_size == fed_ && resource_size <= byte_limit_);
  if (!header_read_) {
    if (fault_) throw *fault_;
    fail_short("header", ForestHeader::kEncodedLength, 0, resource_size);
  }
  // Checked before anything after the header, as a reader of the whole bytes
  // checks it: a forest that cannot fit is reported as such, whatever its
  // bytes hold.
  if (header_.forest_size > resource_size) {
    fail_format("forest size " + std::to_string(header_.forest_size) +
                " exceeds the " + std::to_string(resource_size) +
                " resource bytes");
  }
  if (fault_) throw *fault_;
  // Every structure fits before the forest's end, which has arrived, so the
  // reading has reached the end marker.
  assert(step_ == Step::kDone && forest_.serialized_size != 0);
  return std::move(forest_);
}

// Reads whole structures from piece while it lasts, staging the start of one
// it cuts.
void ForestReader::read(std::span<const std::uint8_t>& piece) {
  while (!piece.empty() && step_ != Step::kDone) {
    if (step_ == Step::kLabel) {
      read_label_bytes(piece);
      continue;
    }
    // Most of the forest is node records and class weights: those whole in
    // the piece are read where they stand, one after the other.
    if (staged_ == 0 &&
        (step_ == Step::kNodeRecord || step_ == Step::kClassWeights)) {
      const std::size_t n =
          std::min(piece.size() / length_, depth_.size() - node_);
      const std::uint8_t* p = piece.data();
      piece = piece.subspan(n * length_);
      if (n != 0) {
        if (step_ == Step::kNodeRecord) {
          read_nodes(p, n);
        } else {
          read_weights(p, n);
        }
        continue;
      }
    }
    const std::uint8_t* p = take(piece, length_);
    if (p == nullptr) return;
    finish_structure(p);
  }
}

const std::uint8_t* ForestReader::take(std::span<const std::uint8_t>& piece,
                                       std::size_t n) {
  if (staged_ == 0 && piece.size() >= n) {
    const std::uint8_t* p = piece.data();
    piece = piece.subspan(n);
    return p;
  }
  const std::size_t k = std::min(n - staged_, piece.size());
  std::memcpy(staging_.data() + staged_, piece.data(), k);
  staged_ += k;
  piece = piece.subspan(k);
  if (staged_ < n) return nullptr;
  staged_ = 0;
  return staging_.data();
}

// Moves on to a structure of length bytes at offset_, after checking that
// it ends before the forest does.
void ForestReader::start_step(Step step, std::size_t length,
                              std::string_view what) {
  const std::size_t left = header_.forest_size - offset_;
  if (length > left) fail_short(what, length, offset_, left);
  assert(length <= staging_.size() || step == Step::kLabel);
  step_ = step;
  length_ = length;
}

void ForestReader::finish_structure(const std::uint8_t* p) {
  switch (step_) {
    case Step::kHeader: {
      header_.decode_from(p);
      header_read_ = true;
      if (header_.forest_size > byte_limit_) {
        // The size check at the end fails whatever follows.
        step_ = Step::kDone;
        return;
      }
      if (header_.forest_size < ForestHeader::kEncodedLength) {
        fail_short("header", ForestHeader::kEncodedLength, 0,
                   header_.forest_size);
      }
      offset_ = ForestHeader::kEncodedLength;
      // The compact arrays are sized once, for no more nodes and trees than
      // the forest's bytes can hold.
      const std::size_t room = header_.forest_size - offset_;
      forest_.trees.reserve(std::min<std::size_t>(
          header_.tree_count, room / TreeHeader::kEncodedLength));
      forest_.nodes.reserve(
          std::min<std::uint64_t>(header_.node_count, room / kBytesPerNode));
      start_step(Step::kLabelLength, LabelLength::kEncodedLength,
                 "class label 0 length");
      return;
    }
    case Step::kLabelLength: {
      LabelLength length;
      length.decode_from(p, label_);
      offset_ += LabelLength::kEncodedLength;
      label_left_ = length.length;
      start_step(Step::kLabel, label_left_,
                 "class label " + std::to_string(label_));
      return;
    }
    case Step::kPadding: {
      for (std::size_t i = 0; i < length_; ++i) {
        if (p[i] != 0) {
          fail_format("padding after the class labels: byte " +
                      std::to_string(i) + " is not zero");
        }
      }
      offset_ += length_;
      start_tree();
      return;
    }
    case Step::kTreeHeader:
      tree_header_.decode_from(p, tree_);
      offset_ += TreeHeader::kEncodedLength;
      {
        const std::size_t left = header_.forest_size - offset_;
        if (tree_header_.node_count > left / kBytesPerNode) {
          fail_format("tree " + std::to_string(tree_) + ": node count " +
                      std::to_string(tree_header_.node_count) +
                      " needs more than the " + std::to_string(left) +
                      " bytes left");
        }
      }
      depth_.assign(tree_header_.node_count, -1);
      depth_[0] = 0;
      node_ = 0;
      step_ = Step::kNodeRecord;
      length_ = NodeRecord::kEncodedLength;
      return;
    case Step::kNodeRecord:
      read_nodes(p, 1);
      return;
    case Step::kClassWeights:
      read_weights(p, 1);
      return;
    case Step::kEndMarker:
      EndMarker::decode_from(p, offset_);
      offset_ += EndMarker::kEncodedLength;
      if (offset_ != header_.forest_size) {
        fail_format("forest ends at offset " + std::to_string(offset_) +
                    ", but its header gives size " +
                    std::to_string(header_.forest_size));
      }
      if (header_.node_count != forest_.nodes.size()) {
        fail_format("node count " + std::to_string(header_.node_count) +
                    " in the header, " + std::to_string(forest_.nodes.size()) +
                    " in the trees");
      }
      forest_.serialized_size = offset_;
      step_ = Step::kDone;
      return;
    case Step::kLabel:
    case Step::kDone:
      break;
  }
  assert(false);
}

void ForestReader::read_label_bytes(std::span<const std::uint8_t>& piece) {
  std::string& label = forest_.labels[label_];
  const std::size_t n = std::min(label_left_, piece.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_label_token_character(static_cast<char>(piece[i]))) {
      fail_format("class label " + std::to_string(label_) + ": byte " +
                  std::to_string(label.size() + i) +
                  " is not a label token character");
    }
  }
  label.append(reinterpret_cast<const char*>(piece.data()), n);
  piece = piece.subspan(n);
  label_left_ -= n;
  offset_ += n;
  if (label_left_ != 0) return;

  if (label_ > 0 && !(forest_.labels[label_ - 1] < label)) {
    fail_format("class label " + std::to_string(label_) +
                " does not sort after the one before it");
  }
  if (++label_ < kClassCount) {
    start_step(Step::kLabelLength, LabelLength::kEncodedLength,
               "class label " + std::to_string(label_) + " length");
    return;
  }
  const std::size_t padding =
      (kFormatAlignment - offset_ % kFormatAlignment) % kFormatAlignment;
  if (padding == 0) {
    start_tree();
  } else {
    start_step(Step::kPadding, padding, "padding after the class labels");
  }
}

// Moves on to the next tree's header, or to the end marker after the last.
void ForestReader::start_tree() {
  const std::size_t left = header_.forest_size - offset_;
  if (tree_ == header_.tree_count) {
    start_step(Step::kEndMarker, EndMarker::kEncodedLength, "end marker");
    return;
  }
  if (left < TreeHeader::kEncodedLength) {
    TreeHeader::fail_short(tree_, offset_, left);
  }
  step_ = Step::kTreeHeader;
  length_ = TreeHeader::kEncodedLength;
}

// Checks node records node_ to node_ + n - 1 of the tree, which stand one
// after the other at p, and keeps them. Every split's children lie after it
// and every record but the root has exactly one parent, so the records form
// one tree and every walk ends at a leaf.
void ForestReader::read_nodes(const std::uint8_t* p, std::size_t n) {
  // The records are kept in a block on the stack and appended a block at a
  // time: a vector's resize would first fill the new nodes with zeros.
  constexpr std::size_t kBlock = 256;
  CompactForest::Node block[kBlock];
  // The loop keeps its state in locals: a store through a member would make
  // the compiler load every member again after it.
  const std::size_t node_count = depth_.size();
  int* const depth = depth_.data();
  // after is one past the index of the record being read.
  std::uint64_t after = node_ + 1;
  for (std::size_t done = 0; done < n; done += kBlock) {
    const std::size_t m = std::min(kBlock, n - done);
    const std::uint8_t* q = p + done * NodeRecord::kEncodedLength;
    for (CompactForest::Node* out = block; out != block + m;
         ++out, ++after, q += NodeRecord::kEncodedLength) {
      std::uint64_t left;
      std::uint64_t right;
      std::uint64_t feature;
      std::uint64_t bits;  // of the threshold
      std::memcpy(&left, q, sizeof left);
      std::memcpy(&right, q + 8, sizeof right);
      std::memcpy(&feature, q + 16, sizeof feature);
      std::memcpy(&bits, q + 24, sizeof bits);
      const int d = depth[after - 1];
      // One test for a sound record in its place; on a fault, fail_node
      // finds the first one in the order the checks are made in.
      if (left == static_cast<std::uint64_t>(NodeRecord::kNoChild)) {
        if ((d < 0) | !NodeRecord::is_sound_leaf(right, feature)) {
          fail_node(q, after - 1);
        }
        *out = {CompactForest::kLeaf, {0, 0}};
        continue;
      }
      if (!NodeRecord::is_sound_split(left, right, feature, bits, after - 1,
                                      node_count)) {
        fail_node(q, after - 1);
      }
      // A split leads to this record, none yet to either child, and the two
      // children are two nodes.
      if (((depth[left] & depth[right] & ~d) >= 0) | (left == right)) {
        fail_node(q, after - 1);
      }
      depth[left] = d + 1;
      depth[right] = d + 1;
      // The cell as the forest was trained on it: a 32-bit float, compared
      // in 64-bit precision.
      const double threshold = std::bit_cast<double>(bits);
      const auto l = static_cast<std::uint32_t>(left);
      const auto r = static_cast<std::uint32_t>(right);
      *out = {static_cast<std::uint32_t>(feature),
              {0.0 <= threshold ? l : r, 1.0 <= threshold ? l : r}};
    }
    forest_.nodes.insert(forest_.nodes.end(), block, block + m);
  }
  offset_ += n * NodeRecord::kEncodedLength;
  node_ += n;
  if (node_ == node_count) {
    node_ = 0;
    step_ = Step::kClassWeights;
    length_ = ClassWeights::kEncodedLength;
  }
}

// Throws the error for the first fault of node record i of the tree, at p:
// a node no split leads to, then what the record alone shows, then a child
// that already has a parent, the left child before the right.
void ForestReader::fail_node(const std::uint8_t* p, std::size_t i) {
  const std::size_t node_count = depth_.size();
  if (depth_[i] < 0) {
    fail_format("tree " + std::to_string(tree_) + ", node " +
                std::to_string(i) + ": no split leads to it");
  }
  NodeRecord record;
  record.decode_from(p, tree_, i, node_count);
  for (const std::int64_t child : {record.left_child, record.right_child}) {
    if (depth_[child] >= 0) {
      fail_format("tree " + std::to_string(tree_) + ", node " +
                  std::to_string(i) + ": " +
                  (child == record.left_child ? "left" : "right") + " child " +
                  std::to_string(child) + " already has a parent");
    }
    // The reading stops at the fault, so the depths may be spoilt.
    depth_[child] = depth_[i] + 1;
  }
  // Called only for a record with a fault.
  assert(false);
  std::abort();
}

namespace {

// For each leaf among nodes[0, n), whose class weights stand one after the
// other at p: if just one class has a non-zero weight, sets the leaf's
// distribution to that class's shared one; otherwise calls keep(k) for leaf
// nodes[k]. Voted is ClassWeights::nonzero_classes or its AVX2 twin.
template <unsigned (*Voted)(const std::uint8_t*), typename Keep>
inline void keep_leaf_classes(const std::uint8_t* p, std::size_t n,
                              CompactForest::Node* nodes, Keep keep) {
  for (std::size_t k = 0; k < n; ++k) {
    if (nodes[k].feature != CompactForest::kLeaf) continue;
    const unsigned voted = Voted(p + k * ClassWeights::kEncodedLength);
    if (voted != 0 && (voted & (voted - 1)) == 0) {
      // Just one class has a non-zero weight w: w / w is exactly 1 and 0 / w
      // exactly 0, its class's shared distribution.
      nodes[k].next[0] = static_cast<std::uint32_t>(std::countr_zero(voted));
    } else {
      keep(k);
    }
  }
}

// Everything inlined, so that the weights are compared with AVX2.
template <typename Keep>
[[gnu::target("avx2"), gnu::flatten]] void keep_leaf_classes_avx2(
    const std::uint8_t* p, std::size_t n, CompactForest::Node* nodes,
    Keep keep) {
  keep_leaf_classes<ClassWeights::nonzero_classes_avx2>(p, n, nodes, keep);
}

}  // namespace

// Checks the class weights of nodes node_ to node_ + n - 1, which stand one
// after the other at p, and keeps each leaf's distribution.
void ForestReader::read_weights(const std::uint8_t* p, std::size_t n) {
  const std::size_t node_count = depth_.size();
  CompactForest::Node* const nodes =
      forest_.nodes.data() + forest_.nodes.size() - node_count + node_;
  ClassWeights::check_all(p, n, tree_, node_);
  // A leaf whose weights are spread over classes gets a distribution of its
  // own.
  const auto keep = [&](std::size_t k) {
    ClassWeights weights;
    weights.decode_from(p + k * ClassWeights::kEncodedLength, tree_, node_ + k);
    std::array<double, kClassCount> d = weights.weights;
    double total = 0;
    for (const double w : d) total += w;
    if (total == 0) total = 1;
    for (double& w : d) w /= total;
    nodes[k].next[0] = static_cast<std::uint32_t>(forest_.distributions.size());
    forest_.distributions.push_back(d);
  };
  if (has_avx2()) {
    keep_leaf_classes_avx2(p, n, nodes, keep);
  } else {
    keep_leaf_classes<ClassWeights::nonzero_classes>(p, n, nodes, keep);
  }
  offset_ += n * ClassWeights::kEncodedLength;
  node_ += n;
  if (node_ == node_count) end_tree();
}

namespace {

// The largest of the n depths at depth, and 0 if all are smaller.
int deepest(const int* depth, std::size_t n) {
  int d = 0;
  for (std::size_t i = 0; i < n; ++i) d = std::max(d, depth[i]);
  return d;
}

}  // namespace

void ForestReader::end_tree() {
  // Every node has a parent and every split children after it, so the
  // deepest node is a leaf.
  const int deepest_leaf = deepest(depth_.data(), depth_.size());
  if (static_cast<std::uint32_t>(deepest_leaf) != tree_header_.max_depth) {
    fail_format("tree " + std::to_string(tree_) + ": depth " +
                std::to_string(tree_header_.max_depth) +
                " recorded, but its deepest leaf is at " +
                std::to_string(deepest_leaf));
  }
  const std::size_t node_count = depth_.size();
  forest_.trees.push_back(CompactForest::Tree{
      static_cast<std::uint32_t>(forest_.nodes.size() - node_count),
      static_cast<std::uint32_t>(node_count), tree_header_.max_depth});
  ++tree_;
  start_tree();
}

CompactForest read_forest(std::span<const std::uint8_t> resource) {
  ForestReader reader(resource.size());
  reader.feed(resource);
  return reader.finish(resource.size());
}

}  // namespace wordoracle
