#include "classifier/forest.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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
      if (p[i] != 0) fail(what + ": byte " + std::to_string(i) + " is not zero");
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
    for (int c = 0; c < kClassCount; ++c) {
      const auto w = load<double>(weights + (i * kClassCount + c) * sizeof(double));
      if (!std::isfinite(w) || w < 0) {
        fail(where() + "class weight " + std::to_string(c) +
             " not a finite non-negative number");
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
  if (load<std::uint32_t>(magic + 28) != 0) fail("reserved header field not zero");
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
    const std::uint8_t* nodes = cursor.take(n * kNodeRecordSize, what + " nodes");
    const std::uint8_t* weights = cursor.take(n * kWeightsSize, what + " weights");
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
      const float value = static_cast<float>(row.value(static_cast<int>(feature)));
      i = static_cast<std::size_t>(static_cast<double>(value) <= threshold
                                       ? left
                                       : load<std::int64_t>(record + kRightChild));
    }
    std::array<double, kClassCount> weights;
    std::memcpy(weights.data(), tree.weights + i * kWeightsSize, kWeightsSize);
    double total = 0;
    for (const double w : weights) total += w;
    if (total == 0) total = 1;
    for (int c = 0; c < kClassCount; ++c) sum[c] += weights[c] / total;
  }
  int best = 0;
  double best_mean = sum[0] / static_cast<double>(trees_.size());
  for (int c = 1; c < kClassCount; ++c) {
    const double mean = sum[c] / static_cast<double>(trees_.size());
    if (mean > best_mean) {
      best = c;
      best_mean = mean;
    }
  }
  return best;
}

std::vector<std::string_view> Forest::predict(const DescriptorTable& rows) const {
  std::vector<std::string_view> tokens;
  tokens.reserve(rows.size());
  for (const DescriptorRow& row : rows) tokens.push_back(labels_[predict_class(row)]);
  return tokens;
}

}  // namespace wordoracle
