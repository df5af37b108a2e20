#include "resource/forest_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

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
      deepest_leaf_ = 0;
      node_ = 0;
      step_ = Step::kNodeRecord;
      length_ = NodeRecord::kEncodedLength;
      return;
    case Step::kNodeRecord:
      read_node(p);
      return;
    case Step::kClassWeights:
      read_weights(p);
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

// Checks record node_ of the tree and keeps it. Every split's children lie
// after it and every record but the root has exactly one parent, so the
// records form one tree and every walk ends at a leaf.
void ForestReader::read_node(const std::uint8_t* p) {
  const std::size_t i = node_;
  const std::size_t node_count = depth_.size();
  if (depth_[i] < 0) {
    fail_format("tree " + std::to_string(tree_) + ", node " +
                std::to_string(i) + ": no split leads to it");
  }
  NodeRecord record;
  record.decode_from(p, tree_, i, node_count);
  offset_ += NodeRecord::kEncodedLength;
  CompactForest::Node node{CompactForest::kLeaf, {0, 0}};
  if (record.is_leaf()) {
    deepest_leaf_ = std::max(deepest_leaf_, depth_[i]);
  } else {
    for (const std::int64_t child : {record.left_child, record.right_child}) {
      if (depth_[child] >= 0) {
        fail_format(
            "tree " + std::to_string(tree_) + ", node " + std::to_string(i) +
            ": " + (child == record.left_child ? "left" : "right") + " child " +
            std::to_string(child) + " already has a parent");
      }
      depth_[child] = depth_[i] + 1;
    }
    node.feature = static_cast<std::uint32_t>(record.feature);
    // The cell as the forest was trained on it: a 32-bit float, compared in
    // 64-bit precision.
    for (const int cell : {0, 1}) {
      const bool left =
          static_cast<double>(static_cast<float>(cell)) <= record.threshold;
      node.next[cell] = static_cast<std::uint32_t>(left ? record.left_child
                                                        : record.right_child);
    }
  }
  forest_.nodes.push_back(node);
  if (++node_ == node_count) {
    node_ = 0;
    step_ = Step::kClassWeights;
    length_ = ClassWeights::kEncodedLength;
  }
}

// Checks the class weights of node node_ and, at a leaf, keeps its
// distribution.
void ForestReader::read_weights(const std::uint8_t* p) {
  ClassWeights weights;
  weights.decode_from(p, tree_, node_);
  offset_ += ClassWeights::kEncodedLength;
  const std::size_t node_count = depth_.size();
  CompactForest::Node& node =
      forest_.nodes[forest_.nodes.size() - node_count + node_];
  if (node.feature == CompactForest::kLeaf) {
    int voted = -1;  // the one class with a non-zero weight, if just one has
    for (int c = 0; c < kClassCount; ++c) {
      if (weights.weights[c] == 0) continue;
      voted = voted == -1 ? c : kClassCount;
    }
    if (voted >= 0 && voted < kClassCount) {
      // w / w is exactly 1 and 0 / w exactly 0: the shared distribution.
      node.next[0] = static_cast<std::uint32_t>(voted);
    } else {
      std::array<double, kClassCount> d = weights.weights;
      double total = 0;
      for (const double w : d) total += w;
      if (total == 0) total = 1;
      for (double& w : d) w /= total;
      node.next[0] = static_cast<std::uint32_t>(forest_.distributions.size());
      forest_.distributions.push_back(d);
    }
  }
  if (++node_ == node_count) end_tree();
}

void ForestReader::end_tree() {
  if (static_cast<std::uint32_t>(deepest_leaf_) != tree_header_.max_depth) {
    fail_format("tree " + std::to_string(tree_) + ": depth " +
                std::to_string(tree_header_.max_depth) +
                " recorded, but its deepest leaf is at " +
                std::to_string(deepest_leaf_));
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
