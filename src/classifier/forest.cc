#include "classifier/forest.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "common/error.h"

namespace wordoracle {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the forest's records are read in place as little-endian");

// The layout, as docs/resource-format.md describes it.
constexpr std::string_view kMagic = "WOFOREST";
constexpr std::string_view kEndMarker = "WOF_END.";
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kAlignment = 16;
constexpr std::size_t kTreeHeaderSize = 16;
constexpr std::size_t kNodeRecordSize = 64;
constexpr std::size_t kWeightsSize = kClassCount * sizeof(double);
constexpr std::size_t kBytesPerNode = kNodeRecordSize + kWeightsSize;

// Offsets of the fields of a node record.
constexpr std::size_t kLeftChild = 0;
constexpr std::size_t kRightChild = 8;
constexpr std::size_t kFeature = 16;
constexpr std::size_t kThreshold = 24;

constexpr std::int64_t kNoChild = -1;
constexpr std::int64_t kLeafFeature = -2;

template <typename T>
T load(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

[[noreturn]] void fail(const std::string& what) {
  throw Error("model resource: " + what);
}

// Reads fields front to back, checking each against the bytes that are left.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t offset() const { return offset_; }
  std::size_t left() const { return bytes_.size() - offset_; }
  const std::uint8_t* here() const { return bytes_.data() + offset_; }

  // Moves past n bytes; what names them in the error when fewer are left.
  const std::uint8_t* take(std::size_t n, const std::string& what) {
    if (n > left()) {
      fail(what + " needs " + std::to_string(n) + " bytes at offset " +
           std::to_string(offset_) + ", only " + std::to_string(left()) +
           " left");
    }
    const std::uint8_t* p = here();
    offset_ += n;
    return p;
  }

  template <typename T>
  T read(const std::string& what) {
    return load<T>(take(sizeof(T), what));
  }

  // Skips the zero bytes up to the next multiple of kAlignment.
  void skip_padding(const std::string& what) {
    const std::size_t n = (kAlignment - offset_ % kAlignment) % kAlignment;
    const std::uint8_t* p = take(n, what);
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != 0)
        fail(what + ": byte " + std::to_string(i) + " is not zero");
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

void expect_count(std::uint32_t found, std::uint32_t expected,
                  const char* what) {
  if (found != expected) {
    fail(std::string(what) + " " + std::to_string(found) + ", expected " +
         std::to_string(expected));
  }
}

// true iff c may stand in a label token: the URL-safe base64 alphabet or "=".
bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
}

std::string_view read_label(Cursor& cursor, int index) {
  const std::string what = "class label " + std::to_string(index);
  const std::uint32_t length = cursor.read<std::uint32_t>(what + " length");
  if (length == 0) fail(what + " is empty");
  const auto* p = reinterpret_cast<const char*>(cursor.take(length, what));
  const std::string_view label(p, length);
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (!is_token_character(label[i])) {
      fail(what + ": byte " + std::to_string(i) +
           " is not a label token character");
    }
  }
  return label;
}

// true iff w is a finite number and not below zero (-0.0 passes, NaN fails).
bool is_sound_weight(double w) {
  return w >= 0 && w <= std::numeric_limits<double>::max();
}

// true iff every one of the count weights at p is sound: four at a time, with
// one test at the end; the weights are most of the forest's bytes.
bool all_weights_sound(const std::uint8_t* p, std::size_t count) {
  const __m128d zero = _mm_setzero_pd();
  const __m128d max = _mm_set1_pd(std::numeric_limits<double>::max());
  const auto sound = [&](std::size_t k) {
    const __m128d w =
        _mm_loadu_pd(reinterpret_cast<const double*>(p + k * sizeof(double)));
    return _mm_and_pd(_mm_cmpge_pd(w, zero), _mm_cmple_pd(w, max));
  };
  __m128d all = _mm_cmpeq_pd(zero, zero);
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    all = _mm_and_pd(all, _mm_and_pd(sound(k), sound(k + 2)));
  }
  bool result = _mm_movemask_pd(all) == 3;
  for (; k < count; ++k) {
    result = result && is_sound_weight(load<double>(p + k * sizeof(double)));
  }
  return result;
}

// Checks one tree's records and weights and returns the depth of its deepest
// leaf. Every split's children lie after it and every record but the root has
// exactly one parent, so the records form one tree and every walk ends.
int check_tree(const std::uint8_t* nodes, const std::uint8_t* weights,
               std::size_t node_count, std::size_t tree_index) {
  std::vector<int> depth(node_count, -1);
  depth[0] = 0;
  int max_depth = 0;
  for (std::size_t i = 0; i < node_count; ++i) {
    const auto where = [&] {
      return "tree " + std::to_string(tree_index) + ", node " +
             std::to_string(i) + ": ";
    };
    if (depth[i] < 0) fail(where() + "no split leads to it");
    const std::uint8_t* record = nodes + i * kNodeRecordSize;
    const auto left = load<std::int64_t>(record + kLeftChild);
    const auto right = load<std::int64_t>(record + kRightChild);
    const auto feature = load<std::int64_t>(record + kFeature);
    const auto threshold = load<double>(record + kThreshold);
    if (left == kNoChild) {
      if (right != kNoChild) {
        fail(where() + "leaf with right child " + std::to_string(right));
      }
      if (feature != kLeafFeature) {
        fail(where() + "leaf with feature " + std::to_string(feature));
      }
      if (depth[i] > max_depth) max_depth = depth[i];
    } else {
      for (const std::int64_t child : {left, right}) {
        const char* side = child == left ? "left" : "right";
        if (child <= static_cast<std::int64_t>(i) ||
            child >= static_cast<std::int64_t>(node_count)) {
          fail(where() + side + " child " + std::to_string(child) +
               " out of range");
        }
        if (depth[child] >= 0) {
          fail(where() + side + " child " + std::to_string(child) +
               " already has a parent");
        }
        depth[child] = depth[i] + 1;
      }
      if (feature < 0 || feature >= kColumnCount) {
        fail(where() + "feature " + std::to_string(feature) + " out of range");
      }
      if (!std::isfinite(threshold)) fail(where() + "threshold not finite");
    }
  }
  if (!all_weights_sound(weights, node_count * kClassCount)) {
    // Find the first faulty weight to name it.
    for (std::size_t i = 0; i < node_count; ++i) {
      for (int c = 0; c < kClassCount; ++c) {
        if (!is_sound_weight(load<double>(weights + (i * kClassCount + c) *
                                                        sizeof(double)))) {
          fail("tree " + std::to_string(tree_index) + ", node " +
               std::to_string(i) + ": class weight " + std::to_string(c) +
               " not a finite non-negative number");
        }
      }
    }
  }
  return max_depth;
}

}  // namespace

Forest Forest::read(std::span<const std::uint8_t> resource) {
  Forest forest;
  Cursor header(resource);
  const auto* magic = header.take(kHeaderSize, "header");
  if (std::memcmp(magic, kMagic.data(), kMagic.size()) != 0) {
    fail("bad magic (not a forest)");
  }
  const auto version = load<std::uint32_t>(magic + 8);
  if (version != kVersion) {
    fail("version " + std::to_string(version) + " not supported (expected " +
         std::to_string(kVersion) + ")");
  }
  expect_count(load<std::uint32_t>(magic + 12), kColumnCount, "feature count");
  expect_count(load<std::uint32_t>(magic + 16), 1, "output count");
  expect_count(load<std::uint32_t>(magic + 20), kClassCount, "class count");
  const auto tree_count = load<std::uint32_t>(magic + 24);
  if (tree_count == 0) fail("tree count 0");
  if (load<std::uint32_t>(magic + 28) != 0)
    fail("reserved header field not zero");
  const auto node_total = load<std::uint64_t>(magic + 32);
  const auto forest_size = load<std::uint64_t>(magic + 40);
  if (forest_size > resource.size()) {
    fail("forest size " + std::to_string(forest_size) + " exceeds the " +
         std::to_string(resource.size()) + " resource bytes");
  }

  // From here on nothing past the forest's own end is read.
  Cursor cursor(resource.first(forest_size));
  cursor.take(kHeaderSize, "header");
  for (int c = 0; c < kClassCount; ++c) {
    forest.labels_[c] = read_label(cursor, c);
    if (c > 0 && !(forest.labels_[c - 1] < forest.labels_[c])) {
      fail("class label " + std::to_string(c) +
           " does not sort after the one before it");
    }
  }
  cursor.skip_padding("padding after the class labels");

  forest.trees_.reserve(
      std::min<std::size_t>(tree_count, cursor.left() / kTreeHeaderSize));
  for (std::uint32_t t = 0; t < tree_count; ++t) {
    const std::string what = "tree " + std::to_string(t);
    const auto node_count = cursor.read<std::uint64_t>(what + " node count");
    const auto max_depth = cursor.read<std::uint32_t>(what + " depth");
    if (cursor.read<std::uint32_t>(what + " reserved field") != 0) {
      fail(what + ": reserved field not zero");
    }
    if (node_count == 0) fail(what + ": node count 0");
    if (node_count > cursor.left() / kBytesPerNode) {
      fail(what + ": node count " + std::to_string(node_count) +
           " needs more than the " + std::to_string(cursor.left()) +
           " bytes left");
    }
    const std::size_t n = static_cast<std::size_t>(node_count);
    const std::uint8_t* nodes =
        cursor.take(n * kNodeRecordSize, what + " nodes");
    const std::uint8_t* weights =
        cursor.take(n * kWeightsSize, what + " weights");
    const int depth = check_tree(nodes, weights, n, t);
    if (static_cast<std::uint32_t>(depth) != max_depth) {
      fail(what + ": depth " + std::to_string(max_depth) +
           " recorded, but its deepest leaf is at " + std::to_string(depth));
    }
    forest.trees_.push_back(Tree{nodes, weights, n, depth});
    forest.node_count_ += n;
  }

  const auto* end = cursor.take(kEndMarker.size(), "end marker");
  if (std::memcmp(end, kEndMarker.data(), kEndMarker.size()) != 0) {
    fail("bad end marker at offset " +
         std::to_string(cursor.offset() - kEndMarker.size()));
  }
  if (cursor.left() != 0) {
    fail("forest ends at offset " + std::to_string(cursor.offset()) +
         ", but its header gives size " + std::to_string(forest_size));
  }
  if (node_total != forest.node_count_) {
    fail("node count " + std::to_string(node_total) + " in the header, " +
         std::to_string(forest.node_count_) + " in the trees");
  }
  forest.serialized_size_ = cursor.offset();
  return forest;
}

namespace {

// The class with the largest mean of the summed distributions, the lowest
// index on a tie.
int best_class(const std::array<double, kClassCount>& sum, std::size_t trees) {
  int best = 0;
  double best_mean = sum[0] / static_cast<double>(trees);
  for (int c = 1; c < kClassCount; ++c) {
    const double mean = sum[c] / static_cast<double>(trees);
    if (mean > best_mean) {
      best = c;
      best_mean = mean;
    }
  }
  return best;
}

// A leaf's class distribution: its weights divided by their sum (a sum of 0
// counts as 1), computed as predict_class computes it.
std::array<double, kClassCount> leaf_distribution(const std::uint8_t* weights) {
  std::array<double, kClassCount> w;
  std::memcpy(w.data(), weights, kWeightsSize);
  double total = 0;
  for (const double x : w) total += x;
  if (total == 0) total = 1;
  for (double& x : w) x /= total;
  return w;
}

// The forest as leaf masks, for a long word list: the walk of a tree is found
// from the row's marked cells alone, without following the tree.
//
// Number each tree's leaves from left to right. A split the row leaves to the
// right rules out every leaf of its left subtree, and the leaf the walk ends
// in is the leftmost one that no such split rules out: the walk turned right
// at every split above it that it left to the right, and every leaf to its
// left lies in the left subtree of one of those. A cell is 0 or 1, so a split
// goes left for both (threshold 1 or more: never rules anything out), right
// for both (threshold below 0: always does), or left for 0 and right for 1
// (every split of the stored forest): that split rules its leaves out exactly
// for the rows that mark its column. A row marks at most one column at each
// of its 100 positions, so it costs a few range clears and one bit search a
// tree, where a walk costs a branch a level.
class LeafMaskForest {
 public:
  LeafMaskForest(std::size_t node_count, std::size_t tree_count) {
    trees_.reserve(tree_count);
    leaf_distribution_.reserve(node_count);
    for (int c = 0; c < kClassCount; ++c) {
      distributions_.push_back({});
      distributions_.back()[c] = 1;
    }
  }

  void add_tree(const std::uint8_t* nodes, const std::uint8_t* weights,
                std::size_t node_count) {
    // Leaf numbers by a walk that takes the left side first: first[n] is the
    // first leaf of n's subtree, end[n] one past its last.
    std::vector<std::uint32_t> first(node_count), end(node_count);
    std::vector<std::pair<std::size_t, bool>> stack = {{0, false}};
    std::uint32_t leaves = 0;
    const auto base = static_cast<std::uint32_t>(leaf_distribution_.size());
    while (!stack.empty()) {
      const auto [n, leaving] = stack.back();
      stack.pop_back();
      const std::uint8_t* record = nodes + n * kNodeRecordSize;
      const auto left = load<std::int64_t>(record + kLeftChild);
      if (leaving) {
        end[n] = leaves;
      } else if (left == kNoChild) {
        first[n] = leaves++;
        end[n] = leaves;
        leaf_distribution_.push_back(
            distribution_of(weights + n * kWeightsSize));
      } else {
        first[n] = leaves;
        stack.push_back({n, true});
        const auto right = load<std::int64_t>(record + kRightChild);
        stack.push_back({static_cast<std::size_t>(right), false});
        stack.push_back({static_cast<std::size_t>(left), false});
      }
    }
    const Tree tree{static_cast<std::uint32_t>(initial_.size()),
                    (leaves + 63) / 64, base};
    initial_.resize(initial_.size() + tree.words, ~std::uint64_t{0});
    if (leaves % 64 != 0)
      initial_.back() = (std::uint64_t{1} << (leaves % 64)) - 1;
    for (std::size_t n = 0; n < node_count; ++n) {
      const std::uint8_t* record = nodes + n * kNodeRecordSize;
      const auto left = load<std::int64_t>(record + kLeftChild);
      if (left == kNoChild) continue;
      const auto threshold = load<double>(record + kThreshold);
      // The cell as the forest was trained on it: a 32-bit float, compared in
      // 64-bit precision.
      const bool zero_goes_left = static_cast<double>(0.0f) <= threshold;
      const bool one_goes_left = static_cast<double>(1.0f) <= threshold;
      const Clear clear{tree.word_offset, first[left], end[left]};
      if (!zero_goes_left) {
        clear_leaves(initial_.data(), clear);  // 1 goes right too
      } else if (!one_goes_left) {
        pending_.push_back({load<std::int64_t>(record + kFeature), clear});
      }
    }
    trees_.push_back(tree);
  }

  // Groups the splits that depend on a cell by its column; call once, after
  // the last tree.
  void finish() {
    by_column_.assign(kColumnCount + 1, 0);
    for (const auto& [column, clear] : pending_) ++by_column_[column + 1];
    for (int c = 0; c < kColumnCount; ++c) by_column_[c + 1] += by_column_[c];
    clears_.resize(pending_.size());
    std::vector<std::uint32_t> next(by_column_.begin(), by_column_.end() - 1);
    for (const auto& [column, clear] : pending_)
      clears_[next[column]++] = clear;
    pending_.clear();
  }

  // scratch is working space, kept between calls.
  int predict_class(const DescriptorRow& row,
                    std::vector<std::uint64_t>& scratch) const {
    scratch = initial_;
    for (int position = 0; position < kPositions; ++position) {
      const std::uint8_t slot = row.slots[position];
      if (slot >= kSlotsPerPosition) continue;  // kNoSlot: nothing marked
      const int column = position * kSlotsPerPosition + slot;
      for (std::uint32_t k = by_column_[column]; k < by_column_[column + 1];
           ++k) {
        clear_leaves(scratch.data(), clears_[k]);
      }
    }
    std::array<double, kClassCount> sum{};
    for (const Tree& tree : trees_) {
      std::uint32_t leaf = 0;
      for (std::uint32_t w = 0; w < tree.words; ++w) {
        const std::uint64_t bits = scratch[tree.word_offset + w];
        if (bits != 0) {
          leaf = 64 * w + static_cast<std::uint32_t>(std::countr_zero(bits));
          break;
        }
      }
      const auto& d = distributions_[leaf_distribution_[tree.leaf_base + leaf]];
      for (int c = 0; c < kClassCount; ++c) sum[c] += d[c];
    }
    return best_class(sum, trees_.size());
  }

 private:
  struct Tree {
    std::uint32_t word_offset;  // of its leaf bits in initial_ and scratch
    std::uint32_t words;
    std::uint32_t leaf_base;  // of its leaves in leaf_distribution_
  };
  // Leaves [first, end) of the tree whose bits start at word_offset.
  struct Clear {
    std::uint32_t word_offset;
    std::uint32_t first;
    std::uint32_t end;
  };

  static void clear_leaves(std::uint64_t* words, const Clear& c) {
    for (std::uint32_t leaf = c.first; leaf < c.end;) {
      const std::uint32_t bit = leaf % 64;
      const std::uint32_t count =
          std::min<std::uint32_t>(64 - bit, c.end - leaf);
      const std::uint64_t ones =
          count == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << count) - 1);
      words[c.word_offset + leaf / 64] &= ~(ones << bit);
      leaf += count;
    }
  }

  std::int32_t distribution_of(const std::uint8_t* weights) {
    int voted = -1;  // the one class with a non-zero weight, if just one has
    for (int c = 0; c < kClassCount; ++c) {
      if (load<double>(weights + c * sizeof(double)) == 0) continue;
      voted = voted == -1 ? c : kClassCount;
    }
    // w / w is exactly 1 and 0 / w exactly 0: the shared distribution is the
    // one leaf_distribution would give.
    if (voted >= 0 && voted < kClassCount) return voted;
    distributions_.push_back(leaf_distribution(weights));
    return static_cast<std::int32_t>(distributions_.size() - 1);
  }

  std::vector<Tree> trees_;
  std::vector<std::uint64_t>
      initial_;  // every tree's leaf bits for a blank row
  std::vector<std::int32_t> leaf_distribution_;
  std::vector<std::array<double, kClassCount>> distributions_;
  std::vector<std::pair<std::int64_t, Clear>> pending_;  // column, clear
  std::vector<std::uint32_t> by_column_;  // clears_ of column c: [c], [c + 1]
  std::vector<Clear> clears_;
};

}  // namespace

int Forest::predict_class(const DescriptorRow& row) const {
  std::array<double, kClassCount> sum{};
  for (const Tree& tree : trees_) {
    std::size_t i = 0;
    for (;;) {
      const std::uint8_t* record = tree.nodes + i * kNodeRecordSize;
      const auto left = load<std::int64_t>(record + kLeftChild);
      if (left == kNoChild) break;
      const auto feature = load<std::int64_t>(record + kFeature);
      const auto threshold = load<double>(record + kThreshold);
      // The cell as the forest was trained on it: a 32-bit float, compared in
      // 64-bit precision.
      const float value =
          static_cast<float>(row.value(static_cast<int>(feature)));
      i = static_cast<std::size_t>(
          static_cast<double>(value) <= threshold
              ? left
              : load<std::int64_t>(record + kRightChild));
    }
    const auto distribution =
        leaf_distribution(tree.weights + i * kWeightsSize);
    for (int c = 0; c < kClassCount; ++c) sum[c] += distribution[c];
  }
  return best_class(sum, trees_.size());
}

std::vector<int> Forest::predict_classes(const DescriptorTable& rows) const {
  std::vector<int> classes;
  classes.reserve(rows.size());
  if (rows.size() < kLeafMasksFrom) {
    for (const DescriptorRow& row : rows) classes.push_back(predict_class(row));
    return classes;
  }
  LeafMaskForest masks(node_count_, trees_.size());
  for (const Tree& tree : trees_) {
    masks.add_tree(tree.nodes, tree.weights, tree.node_count);
  }
  masks.finish();
  std::vector<std::uint64_t> scratch;
  for (const DescriptorRow& row : rows) {
    classes.push_back(masks.predict_class(row, scratch));
  }
  return classes;
}

std::vector<std::string_view> Forest::predict(
    const DescriptorTable& rows) const {
  std::vector<std::string_view> tokens;
  tokens.reserve(rows.size());
  for (const int c : predict_classes(rows)) tokens.push_back(labels_[c]);
  return tokens;
}

}  // namespace wordoracle
