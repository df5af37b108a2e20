// The stored forest's layout, one small type for each structure in it.
//
// docs/resource-format.md describes the layout in prose; this is that page in
// code. Each structure has its encoded length as a named constant and one
// decode_from that reads it from that many bytes and checks every field it
// can check on its own, throwing Error with a message that starts
// "model resource: " and names the faulty field. Checks that need more than
// one structure (the limits of the forest, the shape of a tree) are the
// reader's (resource/forest_reader.h). Callers never read bare offsets.
//
// All integers are little-endian; f64 is an IEEE 754 binary64.
#ifndef WORDORACLE_RESOURCE_FORMAT_H_
#define WORDORACLE_RESOURCE_FORMAT_H_

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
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

// Throws Error naming what, when n bytes are needed at offset but only left
// bytes of the forest remain: "WHAT needs N bytes at offset O, only L left".
// REQUIRES: n > left.
[[noreturn]] void fail_short(std::string_view what, std::size_t n,
                             std::size_t offset, std::size_t left);

// The header, at offset 0.
struct ForestHeader {
  static constexpr std::size_t kEncodedLength = 48;
  static constexpr std::string_view kMagic = "WOFOREST";
  static constexpr std::uint32_t kVersion = 1;

  std::uint32_t tree_count = 0;   // at least 1
  std::uint64_t node_count = 0;   // of all trees together, as recorded
  std::uint64_t forest_size = 0;  // bytes from offset 0 through the end marker

  // Reads the header and checks its magic, version, the feature, output and
  // class counts, the tree count and the reserved field. The forest size is
  // not checked here: only the reader knows the bytes it must fit in.
  // REQUIRES: kEncodedLength bytes at p.
  void decode_from(const std::uint8_t* p);
};

// The length field in front of each class label; the label's bytes follow.
struct LabelLength {
  static constexpr std::size_t kEncodedLength = 4;

  std::uint32_t length = 0;  // at least 1

  // Reads the length of class label index and checks that it is not zero.
  // REQUIRES: kEncodedLength bytes at p.
  void decode_from(const std::uint8_t* p, int index);
};

// For each byte, true iff it may stand in a label token: the URL-safe base64
// alphabet or "=".
inline constexpr auto kIsLabelTokenCharacter = [] {
  std::array<bool, 256> is{};
  for (int c = 0; c < 256; ++c) {
    is[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
  }
  return is;
}();

// The header of a tree section; node records and class weights follow.
struct TreeHeader {
  static constexpr std::size_t kEncodedLength = 16;

  std::uint64_t node_count = 0;  // at least 1
  std::uint32_t max_depth = 0;   // depth of the deepest leaf, as recorded

  // Throws the error for a tree header of tree that does not fit in the left
  // bytes at offset, naming the first of its fields that does not fit.
  // REQUIRES: left < kEncodedLength.
  [[noreturn]] static void fail_short(std::size_t tree, std::size_t offset,
                                      std::size_t left);

  // Reads the header of tree and checks its reserved field and that its node
  // count is not zero. REQUIRES: kEncodedLength bytes at p.
  void decode_from(const std::uint8_t* p, std::size_t tree);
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
  // the record alone shows: a leaf's right child and feature; a split's
  // children (after the record, before node_count), its feature (0 to
  // kFeatureCount - 1) and its threshold (finite).
  // REQUIRES: kEncodedLength bytes at p; node < node_count.
  void decode_from(const std::uint8_t* p, std::size_t tree, std::size_t node,
                   std::size_t node_count) {
    std::memcpy(&left_child, p, sizeof left_child);
    std::memcpy(&right_child, p + 8, sizeof right_child);
    std::memcpy(&feature, p + 16, sizeof feature);
    std::memcpy(&threshold, p + 24, sizeof threshold);
    // One test for a sound record; the fault is named apart from it.
    std::uint64_t bits;
    std::memcpy(&bits, &threshold, sizeof bits);
    const bool sound = is_leaf()
                           ? is_sound_leaf(right_child, feature)
                           : is_sound_split(left_child, right_child, feature,
                                            bits, node, node_count);
    if (!sound) fail_unsound(tree, node, node_count);
  }

  // true iff the record is a leaf (its left child is kNoChild).
  bool is_leaf() const { return left_child == kNoChild; }

  // The checks of decode_from on raw fields, for a reader that takes records
  // where they stand. true iff a leaf's right child and feature are sound.
  static bool is_sound_leaf(std::uint64_t right, std::uint64_t feature) {
    return right == static_cast<std::uint64_t>(kNoChild) &&
           feature == static_cast<std::uint64_t>(kLeafFeature);
  }

  // true iff a split's children lie after it (record node) and before
  // node_count, its feature is a column and its threshold, given by its bits,
  // is finite (its exponent bits not all set). In unsigned arithmetic.
  static bool is_sound_split(std::uint64_t left, std::uint64_t right,
                             std::uint64_t feature,
                             std::uint64_t threshold_bits, std::size_t node,
                             std::size_t node_count) {
    constexpr std::uint64_t kExponent = 0x7FF0000000000000;
    return std::min(left, right) > node && std::max(left, right) < node_count &&
           feature < static_cast<std::uint64_t>(kFeatureCount) &&
           (threshold_bits & kExponent) != kExponent;
  }

  // The threshold of the usual split, the one every split of the stored
  // trees has.
  static constexpr double kUsualThreshold = 0.5;

  // A quicker test on the same fields, true only if is_sound_split is: true
  // iff the split is a usual one, its left child the next record (node + 1),
  // its right child after that and before node_count, its feature a column
  // and its threshold kUsualThreshold. A sound split that is not usual fails
  // it and must be checked by is_sound_split.
  static bool is_usual_split(std::uint64_t left, std::uint64_t right,
                             std::uint64_t feature,
                             std::uint64_t threshold_bits, std::size_t node,
                             std::size_t node_count) {
    return left == node + 1 && right > left && right < node_count &&
           feature < static_cast<std::uint64_t>(kFeatureCount) &&
           threshold_bits == std::bit_cast<std::uint64_t>(kUsualThreshold);
  }

 private:
  // Throws the error for the first fault of this record.
  [[noreturn, gnu::cold]] void fail_unsound(std::size_t tree, std::size_t node,
                                            std::size_t node_count) const;
};

// A node's class weights, one f64 per class, in class order.
struct ClassWeights {
  static constexpr std::size_t kEncodedLength = kClassCount * sizeof(double);

  std::array<double, kClassCount> weights{};

  // Reads the weights of node of tree and checks that each is a finite number
  // and not negative (-0.0 passes). REQUIRES: kEncodedLength bytes at p.
  void decode_from(const std::uint8_t* p, std::size_t tree, std::size_t node) {
    std::memcpy(weights.data(), p, kEncodedLength);
    bool sound = true;
    for (const double w : weights) {
      // NaN fails both comparisons.
      sound &= (w >= 0) & (w <= std::numeric_limits<double>::max());
    }
    if (!sound) fail_unsound(tree, node);
  }

  // Checks the class weights of n nodes that stand one after the other at p,
  // those of node first_node of tree and the ones after it, as decode_from
  // checks each. REQUIRES: n * kEncodedLength bytes at p.
  static void check_all(const std::uint8_t* p, std::size_t n, std::size_t tree,
                        std::size_t first_node);

  // A bit for each class (1 << c for class c) whose weight at p is not zero.
  // REQUIRES: kEncodedLength bytes at p.
  static unsigned nonzero_classes(const std::uint8_t* p) {
    static_assert(kClassCount == 6);
    const auto* w = reinterpret_cast<const double*>(p);
    const __m128d zero = _mm_setzero_pd();
    const auto pair = [&](int c) {
      return static_cast<unsigned>(
          _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(w + c), zero)));
    };
    return pair(0) | pair(2) << 2 | pair(4) << 4;
  }

  // nonzero_classes with AVX2 instructions, for code built for them.
  // REQUIRES: kEncodedLength bytes at p; a processor with AVX2.
  [[gnu::target("avx2")]] static unsigned nonzero_classes_avx2(
      const std::uint8_t* p) {
    static_assert(kClassCount == 6);
    const auto* w = reinterpret_cast<const double*>(p);
    const __m256d zero = _mm256_setzero_pd();
    const auto low = static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_cmp_pd(zero, _mm256_loadu_pd(w), _CMP_NEQ_UQ)));
    const auto high = static_cast<unsigned>(_mm_movemask_pd(_mm_cmp_pd(
        _mm256_castpd256_pd128(zero), _mm_loadu_pd(w + 4), _CMP_NEQ_UQ)));
    return low + high * 16;
  }

 private:
  // Throws the error for the first unsound weight.
  [[noreturn, gnu::cold]] void fail_unsound(std::size_t tree,
                                            std::size_t node) const;
};

// The bytes that follow the last tree; the forest ends just past them.
struct EndMarker {
  static constexpr std::size_t kEncodedLength = 8;
  static constexpr std::string_view kMarker = "WOF_END.";

  // Checks the marker, which starts at offset in the forest.
  // REQUIRES: kEncodedLength bytes at p.
  static void decode_from(const std::uint8_t* p, std::size_t offset);
};

// Bytes of a tree section per node: its record and its class weights.
inline constexpr std::size_t kBytesPerNode =
    NodeRecord::kEncodedLength + ClassWeights::kEncodedLength;

}  // namespace wordoracle

#endif  // WORDORACLE_RESOURCE_FORMAT_H_
