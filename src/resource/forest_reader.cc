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
          std::min(piece.size() / length_, node_count() - node_);
      const std::uint8_t* p = piece.data();
      if (n != 0 && step_ == Step::kNodeRecord) {
        // The class weights of the tree's first nodes may be in the piece
        // too, after the records still to come.
        const std::size_t to_weights =
            (node_count() - node_) * NodeRecord::kEncodedLength;
        const std::size_t weighed =
            piece.size() <= to_weights
                ? 0
                : std::min(node_count(), (piece.size() - to_weights) /
                                             ClassWeights::kEncodedLength);
        piece = piece.subspan(n * length_);
        read_nodes(p, n, weighed == 0 ? nullptr : p + to_weights, weighed);
        continue;
      }
      piece = piece.subspan(n * length_);
      if (n != 0) {
        read_weights(p, n);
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
      depth_.assign(node_count() + 1, -1);
      depth_[0] = 0;
      deepest_leaf_ = 0;
      if (tree_nodes_.size() < node_count()) {
        tree_nodes_.resize(node_count());
        pending_.resize(node_count() + 1);
      }
      pending_count_ = 0;
      next_pending_ = 0;
      node_ = 0;
      step_ = Step::kNodeRecord;
      length_ = NodeRecord::kEncodedLength;
      return;
    case Step::kNodeRecord:
      read_nodes(p, 1, nullptr, 0);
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
    if (!kIsLabelTokenCharacter[piece[i]]) {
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

namespace {

// The compact form of a split: where a cell of 0 and one of 1 go. The cell
// is taken as the forest was trained on it, a 32-bit float compared in
// 64-bit precision.
CompactForest::Node compact_split(std::uint64_t feature, std::uint64_t left,
                                  std::uint64_t right, double threshold) {
  const auto l = static_cast<std::uint32_t>(left);
  const auto r = static_cast<std::uint32_t>(right);
  return {static_cast<std::uint32_t>(feature),
          {0.0 <= threshold ? l : r, 1.0 <= threshold ? l : r}};
}

constexpr CompactForest::Node kCompactLeaf = {CompactForest::kLeaf, {0, 0}};

// For a set of classes, a bit for each (1 << c for class c): the class if
// there is just one, else kNotOne.
constexpr std::uint8_t kNotOne = 0xFF;
constexpr auto kOnlyClass = [] {
  std::array<std::uint8_t, 1 << kClassCount> only{};
  for (unsigned set = 0; set < only.size(); ++set) {
    only[set] = std::has_single_bit(set)
                    ? static_cast<std::uint8_t>(std::countr_zero(set))
                    : kNotOne;
  }
  return only;
}();

// Where a run of the quick loop over a tree's records stands: two words, so
// that it comes back in registers.
struct RecordRun {
  CompactForest::Node* out;  // where the next record's compact form goes
  std::uint32_t* pending;    // where the next leaf left to the weights goes
};

// Reads the records at p, of nodes next to end - 1 of a tree of node_count
// nodes, for as long as each is a sound leaf or a usual split
// (NodeRecord::is_usual_split) that a split leads to and that is the first to
// lead to its children; their compact forms go to run.out on. depth holds
// each node's depth (-1 until a split leads to it) and one more entry;
// deepest the depth of the deepest leaf so far. With Voted, the class weights
// of node next stand at weights, the others' after them: a leaf whose
// weights, taken as sound, have just one non-zero class gets that class's
// shared distribution. Any other leaf is left to the weights, its index
// written at run.pending. Gives where it stopped: at end, or at a record the
// exact check must take. Voted is ClassWeights::nonzero_classes or its AVX2
// twin; without kWeighed, no weights are at hand and Voted is not called.
template <unsigned (*Voted)(const std::uint8_t*), bool kWeighed>
inline RecordRun read_usual_records(RecordRun run, const std::uint8_t* p,
                                    const std::uint8_t* weights,
                                    std::size_t next, std::size_t end,
                                    std::size_t node_count, int* depth,
                                    int* deepest_leaf) {
  // The loop calls nothing and touches no member, so that its state stays in
  // registers. A node's weights are found from its compact form's address.
  static_assert(ClassWeights::kEncodedLength ==
                4 * sizeof(CompactForest::Node));
  CompactForest::Node* out = run.out;
  const std::uintptr_t weights_less_out =
      reinterpret_cast<std::uintptr_t>(weights) -
      4 * reinterpret_cast<std::uintptr_t>(out);
  std::uint32_t* pending = run.pending;
  int deepest = *deepest_leaf;
  CompactForest::Node* const out_end = out + (end - next);
  const std::uint8_t* q = p;
  std::uint64_t after = next + 1;  // one past the record being read
  int d = depth[next];             // the depth of that record
  if (d < 0) return run;
  for (; out != out_end; ++out, ++after, q += NodeRecord::kEncodedLength) {
    std::uint64_t left;
    std::uint64_t right;
    std::uint64_t feature;
    std::memcpy(&left, q, sizeof left);
    std::memcpy(&right, q + 8, sizeof right);
    std::memcpy(&feature, q + 16, sizeof feature);
    if (left == static_cast<std::uint64_t>(NodeRecord::kNoChild)) {
      if (!NodeRecord::is_sound_leaf(right, feature)) break;
      deepest = std::max(deepest, d);
      // Just one class has a non-zero weight w: w / w is exactly 1 and 0 / w
      // exactly 0, its class's shared distribution. Should a weight be
      // unsound, the weights' check fails the tree before it is kept.
      std::uint8_t only = kNotOne;
      if constexpr (kWeighed) {
        only = kOnlyClass[Voted(reinterpret_cast<const std::uint8_t*>(
            weights_less_out + 4 * reinterpret_cast<std::uintptr_t>(out)))];
      }
      if (only == kNotOne) *pending++ = static_cast<std::uint32_t>(after - 1);
      // {kLeaf, {only, 0}} in two stores: the two 32-bit halves of a
      // little-endian 64-bit only.
      out->feature = CompactForest::kLeaf;
      const std::uint64_t next_pair = only;
      std::memcpy(out->next.data(), &next_pair, sizeof next_pair);
      d = depth[after];  // the extra entry after the last node
      if (d < 0) {
        ++out;
        break;
      }
      continue;
    }
    std::uint64_t bits;  // of the threshold
    std::memcpy(&bits, q + 24, sizeof bits);
    if (!NodeRecord::is_usual_split(left, right, feature, bits, after - 1,
                                    node_count) ||
        (depth[left] & depth[right]) >= 0) {
      break;
    }
    // The next record is the left child.
    ++d;
    depth[left] = d;
    depth[right] = d;
    *out = compact_split(feature, left, right, NodeRecord::kUsualThreshold);
  }
  *deepest_leaf = deepest;
  return {out, pending};
}

// The quick loop for records whose nodes' weights have not come yet.
[[gnu::noinline]] RecordRun read_unweighed_records(
    RecordRun run, const std::uint8_t* p, std::size_t next, std::size_t end,
    std::size_t node_count, int* depth, int* deepest_leaf) {
  return read_usual_records<ClassWeights::nonzero_classes, false>(
      run, p, nullptr, next, end, node_count, depth, deepest_leaf);
}

// The quick loop for records whose nodes' weights stand at weights.
[[gnu::noinline]] RecordRun read_weighed_records_sse2(
    RecordRun run, const std::uint8_t* p, const std::uint8_t* weights,
    std::size_t next, std::size_t end, std::size_t node_count, int* depth,
    int* deepest_leaf) {
  return read_usual_records<ClassWeights::nonzero_classes, true>(
      run, p, weights, next, end, node_count, depth, deepest_leaf);
}

// Gives each leaf listed from k on below end, whose class weights stand at
// p, those of node first at p itself, the shared distribution of its class
// for as long as its weights have just one non-zero class, and gives where
// it stopped in the list, which ends with an index of end or more. Voted is
// ClassWeights::nonzero_classes or its AVX2 twin.
template <unsigned (*Voted)(const std::uint8_t*)>
inline const std::uint32_t* give_single_classes(const std::uint8_t* p,
                                                std::size_t first,
                                                std::size_t end,
                                                const std::uint32_t* k,
                                                CompactForest::Node* nodes) {
  for (; *k < end; ++k) {
    const std::uint8_t only =
        kOnlyClass[Voted(p + (*k - first) * ClassWeights::kEncodedLength)];
    if (only == kNotOne) break;
    nodes[*k].next[0] = only;
  }
  return k;
}

[[gnu::target("avx2"), gnu::flatten]] const std::uint32_t*
give_single_classes_avx2(const std::uint8_t* p, std::size_t first,
                         std::size_t end, const std::uint32_t* k,
                         CompactForest::Node* nodes) {
  return give_single_classes<ClassWeights::nonzero_classes_avx2>(p, first, end,
                                                                 k, nodes);
}

// Everything inlined, so that the weights are compared with AVX2.
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] RecordRun
read_weighed_records_avx2(RecordRun run, const std::uint8_t* p,
                          const std::uint8_t* weights, std::size_t next,
                          std::size_t end, std::size_t node_count, int* depth,
                          int* deepest_leaf) {
  return read_usual_records<ClassWeights::nonzero_classes_avx2, true>(
      run, p, weights, next, end, node_count, depth, deepest_leaf);
}

}  // namespace

// Checks node records node_ to node_ + n - 1 of the tree, which stand one
// after the other at p, and keeps them; the class weights of the tree's
// first weighed nodes stand at weights. Every split's children lie after it
// and every record but the root has exactly one parent, so the records form
// one tree and every walk ends at a leaf.
void ForestReader::read_nodes(const std::uint8_t* p, std::size_t n,
                              const std::uint8_t* weights,
                              std::size_t weighed) {
  const std::size_t end = node_ + n;
  const bool avx2 = has_avx2();
  CompactForest::Node* const nodes = tree_nodes_.data();
  RecordRun run{nodes + node_, pending_.data() + pending_count_};
  for (;;) {
    // The nodes below weighed have their weights at hand.
    const std::size_t quick_end = std::min(end, std::max(node_, weighed));
    if (node_ < quick_end) {
      const std::uint8_t* const w =
          weights + node_ * ClassWeights::kEncodedLength;
      run = avx2 ? read_weighed_records_avx2(run, p, w, node_, quick_end,
                                             node_count(), depth_.data(),
                                             &deepest_leaf_)
                 : read_weighed_records_sse2(run, p, w, node_, quick_end,
                                             node_count(), depth_.data(),
                                             &deepest_leaf_);
    }
    std::size_t next = static_cast<std::size_t>(run.out - nodes);
    if (next == quick_end && quick_end < end) {
      run = read_unweighed_records(
          run, p + (next - node_) * NodeRecord::kEncodedLength, next, end,
          node_count(), depth_.data(), &deepest_leaf_);
      next = static_cast<std::size_t>(run.out - nodes);
    }
    p += (next - node_) * NodeRecord::kEncodedLength;
    node_ = next;
    if (node_ == end) break;
    read_record_exactly(p);
    if (nodes[node_].feature == CompactForest::kLeaf) {
      *run.pending++ = static_cast<std::uint32_t>(node_);
      deepest_leaf_ = std::max(deepest_leaf_, depth_[node_]);
    }
    p += NodeRecord::kEncodedLength;
    ++node_;
    ++run.out;
  }
  pending_count_ = static_cast<std::size_t>(run.pending - pending_.data());
  offset_ += n * NodeRecord::kEncodedLength;
  if (node_ == node_count()) {
    pending_[pending_count_] = static_cast<std::uint32_t>(node_count());
    node_ = 0;
    step_ = Step::kClassWeights;
    length_ = ClassWeights::kEncodedLength;
  }
}

// Checks record node_ of the tree, at p, and keeps it, or throws the error
// for its first fault: a node no split leads to, then what the record alone
// shows, then a child that already has a parent, the left child before the
// right. A leaf's distribution is left to the weights.
void ForestReader::read_record_exactly(const std::uint8_t* p) {
  const std::size_t i = node_;
  const int d = depth_[i];
  if (d < 0) {
    fail_format("tree " + std::to_string(tree_) + ", node " +
                std::to_string(i) + ": no split leads to it");
  }
  NodeRecord record;
  record.decode_from(p, tree_, i, node_count());
  if (record.is_leaf()) {
    tree_nodes_[i] = kCompactLeaf;
    return;
  }
  for (const std::int64_t child : {record.left_child, record.right_child}) {
    if (depth_[child] >= 0) {
      fail_format("tree " + std::to_string(tree_) + ", node " +
                  std::to_string(i) + ": " +
                  (child == record.left_child ? "left" : "right") + " child " +
                  std::to_string(child) + " already has a parent");
    }
    depth_[child] = d + 1;
  }
  tree_nodes_[i] = compact_split(record.feature, record.left_child,
                                 record.right_child, record.threshold);
}

// Checks the class weights of nodes node_ to node_ + n - 1, which stand one
// after the other at p, and gives the leaves among them that were left to
// the weights their distributions: one of a single class gets its class's
// shared one, any other one of its own.
void ForestReader::read_weights(const std::uint8_t* p, std::size_t n) {
  ClassWeights::check_all(p, n, tree_, node_);
  const std::size_t end = node_ + n;
  const bool avx2 = has_avx2();
  const std::uint32_t* k = pending_.data() + next_pending_;
  for (;;) {
    k = avx2 ? give_single_classes_avx2(p, node_, end, k, tree_nodes_.data())
             : give_single_classes<ClassWeights::nonzero_classes>(
                   p, node_, end, k, tree_nodes_.data());
    if (*k >= end) break;
    // A leaf whose weights are spread over classes, or all zero.
    ClassWeights weights;
    weights.decode_from(p + (*k - node_) * ClassWeights::kEncodedLength, tree_,
                        *k);
    std::array<double, kClassCount> d = weights.weights;
    double total = 0;
    for (const double x : d) total += x;
    if (total == 0) total = 1;
    for (double& x : d) x /= total;
    tree_nodes_[*k].next[0] =
        static_cast<std::uint32_t>(forest_.distributions.size());
    forest_.distributions.push_back(d);
    ++k;
  }
  next_pending_ = static_cast<std::size_t>(k - pending_.data());
  offset_ += n * ClassWeights::kEncodedLength;
  node_ = end;
  if (node_ == node_count()) end_tree();
}

void ForestReader::end_tree() {
  // Every node has a parent and every split children after it, so the
  // deepest leaf is the deepest node.
  if (static_cast<std::uint32_t>(deepest_leaf_) != tree_header_.max_depth) {
    fail_format("tree " + std::to_string(tree_) + ": depth " +
                std::to_string(tree_header_.max_depth) +
                " recorded, but its deepest leaf is at " +
                std::to_string(deepest_leaf_));
  }
  forest_.trees.push_back(CompactForest::Tree{
      static_cast<std::uint32_t>(forest_.nodes.size()),
      static_cast<std::uint32_t>(node_count()), tree_header_.max_depth});
  forest_.nodes.insert(forest_.nodes.end(), tree_nodes_.begin(),
                       tree_nodes_.begin() + node_count());
  ++tree_;
  start_tree();
}

CompactForest read_forest(std::span<const std::uint8_t> resource) {
  ForestReader reader(resource.size());
  reader.feed(resource);
  return reader.finish(resource.size());
}

}  // namespace wordoracle
