// The stored forest's layout, one small type for each structure in it.
//
// docs/resource-format.md describes the layout in prose; this is that page in
// code. Each structure has its encoded length as a named constant and one
// decode_from that reads it from that many bytes and checks every field it
// can check on its own. A check that fails names the fault in a FormatFault,
// with the field it concerns, and decode_from gives false. Checks that need
// more than one structure (the limits of the forest, the shape of a tree) are
// the reader's (resource/forest_reader.h). The fields of every structure are
// read here, at the offsets this page gives, and nowhere else.
//
// All integers are little-endian; f64 is an IEEE 754 binary64.
#ifndef WORDORACLE_RESOURCE_FORMAT_H_
#define WORDORACLE_RESOURCE_FORMAT_H_

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace wordoracle {

// Number of classes, and so of class labels, in every forest this program
// reads.
inline constexpr int kClassCount = 6;

// The width of a descriptor row: a split's feature is a column below it.
inline constexpr int kFeatureCount = 5600;

// The forest's sections start at multiples of this many bytes.
inline constexpr std::size_t kFormatAlignment = 16;

// Throws Error with the message "model resource: " + what.
[[noreturn]] void fail_format(const std::string& what);

// The first fault found in the bytes of a forest, kept as its message until
// the reader reports it. A check that fails names the fault here and gives
// false, so that it can end with `return fault.name(...)`.
class FormatFault {
 public:
  // Keeps what, the message after "model resource: ", and gives false.
  [[gnu::cold]] bool name(std::string what);

  // Names the fault of a structure that does not fit: n bytes are needed at
  // offset but only left bytes of the forest remain ("WHAT needs N bytes at
  // offset O, only L left"). Gives false. REQUIRES: n > left.
  [[gnu::cold]] bool name_short(std::string_view what, std::size_t n,
                                std::size_t offset, std::size_t left);

  // Names a fault of node of tree: "tree T, node N: " + what, with value,
  // if given, and then rest. Gives false.
  [[gnu::cold]] bool name_node(std::size_t tree, std::size_t node,
                               std::string_view what);
  [[gnu::cold]] bool name_node(std::size_t tree, std::size_t node,
                               std::string_view what, std::int64_t value,
                               std::string_view rest = "");

  // true iff a fault has been named.
  bool named() const { return !what_.empty(); }

  // Throws Error for the fault named. REQUIRES: named().
  [[noreturn]] void raise() const { fail_format(what_); }

 private:
  std::string what_;
};

// The header, at offset 0.
struct ForestHeader {
  static constexpr std::size_t kEncodedLength = 48;
  static constexpr std::string_view kMagic = "WOFOREST";
  static constexpr std::uint32_t kVersion = 1;

  std::uint32_t tree_count = 0;   // at least 1
  std::uint64_t node_count = 0;   // of all trees together, as recorded
  std::uint64_t forest_size = 0;  // bytes from offset 0 through the end marker

  // Reads the header and checks its magic, version, the feature, output and
  // class counts, the tree count and the reserved field, in that order. The
  // forest size is not checked here: only the reader knows the bytes it must
  // fit in. REQUIRES: kEncodedLength bytes at p.
  [[nodiscard]] bool decode_from(const std::uint8_t* p, FormatFault& fault);
};

// The length field in front of each class label; the label's bytes follow.
struct LabelLength {
  static constexpr std::size_t kEncodedLength = 4;

  std::uint32_t length = 0;  // at least 1

  // Reads the length of class label index and checks that it is not zero.
  // REQUIRES: kEncodedLength bytes at p.
  [[nodiscard]] bool decode_from(const std::uint8_t* p, int index,
                                 FormatFault& fault);
};

// The bytes of a class label: label token characters, the URL-safe base64
// alphabet and "=".
struct LabelBytes {
  // Checks n bytes at p, those of class label index from its byte first on.
  [[nodiscard]] static bool check(const std::uint8_t* p, std::size_t n,
                                  int index, std::size_t first,
                                  FormatFault& fault);
};

// The header of a tree section; node records and class weights follow.
struct TreeHeader {
  static constexpr std::size_t kEncodedLength = 16;

  std::uint64_t node_count = 0;  // at least 1
  std::uint32_t max_depth = 0;   // depth of the deepest leaf, as recorded

  // Names the fault of a header of tree that does not fit in the left bytes
  // at offset: the first of its fields that does not fit. Gives false.
  // REQUIRES: left < kEncodedLength.
  static bool name_short(std::size_t tree, std::size_t offset, std::size_t left,
                         FormatFault& fault);

  // Reads the header of tree and checks its reserved field and that its node
  // count is not zero. REQUIRES: kEncodedLength bytes at p.
  [[nodiscard]] bool decode_from(const std::uint8_t* p, std::size_t tree,
                                 FormatFault& fault);
};

// A node record. At a leaf, left and right child are kNoChild and the
// feature kLeafFeature; the fields from offset 32 on are training statistics
// that prediction never reads and nothing checks.
struct NodeRecord {
  static constexpr std::size_t kEncodedLength = 64;
  static constexpr std::int64_t kNoChild = -1;
  static constexpr std::int64_t kLeafFeature = -2;

  std::int64_t left_child = kNoChild;
  std::int64_t right_child = kNoChild;
  std::int64_t feature = kLeafFeature;
  double threshold = 0;

  // Reads record node of tree, a tree of node_count records, and checks what
  // the record alone shows, naming the first fault in this order: at a leaf,
  // its right child, then its feature; at a split, its left child, then its
  // right child (each after the record and before node_count), its feature
  // (0 to kFeatureCount - 1), then its threshold (finite).
  // REQUIRES: kEncodedLength bytes at p; node < node_count.
  [[nodiscard]] bool decode_from(const std::uint8_t* p, std::size_t tree,
                                 std::size_t node, std::size_t node_count,
                                 FormatFault& fault) {
    std::memcpy(&left_child, p, sizeof left_child);
    std::memcpy(&right_child, p + 8, sizeof right_child);
    std::memcpy(&feature, p + 16, sizeof feature);
    std::memcpy(&threshold, p + 24, sizeof threshold);
    const unsigned failed = failed_checks(node, node_count);
    if (failed == 0) [[likely]]
      return true;
    // Named from a copy, so that the record need not stand in memory for
    // the records that pass.
    const NodeRecord copy = *this;
    return copy.name_fault(failed, tree, node, fault);
  }

  // true iff the record is a leaf (its left child is kNoChild).
  bool is_leaf() const { return left_child == kNoChild; }

 private:
  // The checks, all evaluated, without a branch: bit i is set iff check i
  // fails, the checks numbered in the order their faults are named.
  unsigned failed_checks(std::size_t node, std::size_t node_count) const {
    const auto is_child = [&](std::int64_t child) {
      return child > static_cast<std::int64_t>(node) &&
             child < static_cast<std::int64_t>(node_count);
    };
    if (is_leaf()) {
      return unsigned{right_child != kNoChild} |
             unsigned{feature != kLeafFeature} << 1;
    }
    return unsigned{!is_child(left_child)} |
           unsigned{!is_child(right_child)} << 1 |
           unsigned{feature < 0 || feature >= kFeatureCount} << 2 |
           unsigned{!std::isfinite(threshold)} << 3;
  }

  // Names the fault of the first failed check in failed (failed_checks), in
  // the words of that check. Gives false. REQUIRES: failed != 0.
  [[gnu::cold]] bool name_fault(unsigned failed, std::size_t tree,
                                std::size_t node, FormatFault& fault) const;
};

// A node's class weights, one f64 per class, in class order.
struct ClassWeights {
  static constexpr std::size_t kEncodedLength = kClassCount * sizeof(double);

  std::array<double, kClassCount> weights{};

  // true iff w is a sound class weight: a finite number, not negative (-0.0
  // is sound). NaN fails both comparisons. W is a double, or a vector of
  // them (Pair), for which it gives each lane's answer as a lane mask.
  template <typename W>
  static auto is_sound(W w) {
    return (w >= 0) & (w <= std::numeric_limits<double>::max());
  }

  // The quick check that implies is_sound, for code that reads a weight's
  // bits (resource/weights_kernels.h): a weight whose bit pattern, read as
  // an unsigned integer, is at most this one is sound. Every such pattern
  // has its sign bit clear and its exponent below all ones: +0.0, or a
  // positive number up to the largest finite one, which has this pattern.
  // -0.0, sound as well, fails the quick check, as unsound weights do.
  static constexpr std::uint64_t kLargestPositiveBits = 0x7FEFFFFFFFFFFFFF;

  // Two weights, as the compiler's vector type, and a mask of its lanes
  // (all bits set where a comparison holds).
  using Pair = double __attribute__((vector_size(16)));
  using Mask = std::int64_t __attribute__((vector_size(16)));
  using Pairs = std::array<Pair, kClassCount / 2>;

  // The weights at p, two to a Pair. REQUIRES: kEncodedLength bytes at p.
  static Pairs load(const std::uint8_t* p) {
    Pairs w;
    std::memcpy(w.data(), p, kEncodedLength);
    return w;
  }

  // Reads the weights of node of tree and checks that each is sound, naming
  // the first that is not. REQUIRES: kEncodedLength bytes at p.
  [[nodiscard]] bool decode_from(const std::uint8_t* p, std::size_t tree,
                                 std::size_t node, FormatFault& fault) {
    std::memcpy(weights.data(), p, kEncodedLength);
    return all_sound(load(p)) || name_unsound(tree, node, fault);
  }

  // true iff every weight of w is sound: all six asked at once, two to a
  // vector register, without a branch.
  static bool all_sound(const Pairs& w) {
    static_assert(kClassCount == 6);
    const Mask sound = is_sound(w[0]) & is_sound(w[1]) & is_sound(w[2]);
    return (sound[0] & sound[1]) < 0;  // all bits of every lane set
  }

 private:
  // Names the first unsound weight. Gives false.
  [[gnu::cold]] bool name_unsound(std::size_t tree, std::size_t node,
                                  FormatFault& fault) const;
};

// The bytes that follow the last tree; the forest ends just past them.
struct EndMarker {
  static constexpr std::size_t kEncodedLength = 8;
  static constexpr std::string_view kMarker = "WOF_END.";

  // Checks the marker, which starts at offset in the forest.
  // REQUIRES: kEncodedLength bytes at p.
  [[nodiscard]] static bool decode_from(const std::uint8_t* p,
                                        std::size_t offset, FormatFault& fault);
};

// Bytes of a tree section per node: its record and its class weights.
inline constexpr std::size_t kBytesPerNode =
    NodeRecord::kEncodedLength + ClassWeights::kEncodedLength;

}  // namespace wordoracle

#endif  // WORDORACLE_RESOURCE_FORMAT_H_
