#include "resource/format.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "common/cpu_features.h"
#include "common/error.h"

namespace wordoracle {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the forest's fields are read as little-endian");

template <typename T>
T load(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void expect_count(std::uint32_t found, std::uint32_t expected,
                  const char* what) {
  if (found != expected) {
    fail_format(std::string(what) + " " + std::to_string(found) +
                ", expected " + std::to_string(expected));
  }
}

std::string node_name(std::size_t tree, std::size_t node) {
  return "tree " + std::to_string(tree) + ", node " + std::to_string(node) +
         ": ";
}

}  // namespace

void fail_format(const std::string& what) {
  throw Error("model resource: " + what);
}

void fail_short(std::string_view what, std::size_t n, std::size_t offset,
                std::size_t left) {
  fail_format(std::string(what) + " needs " + std::to_string(n) +
              " bytes at offset " + std::to_string(offset) + ", only " +
              std::to_string(left) + " left");
}

void ForestHeader::decode_from(const std::uint8_t* p) {
  if (std::memcmp(p, kMagic.data(), kMagic.size()) != 0) {
    fail_format("bad magic (not a forest)");
  }
  const auto version = load<std::uint32_t>(p + 8);
  if (version != kVersion) {
    fail_format("version " + std::to_string(version) +
                " not supported (expected " + std::to_string(kVersion) + ")");
  }
  expect_count(load<std::uint32_t>(p + 12), kFeatureCount, "feature count");
  expect_count(load<std::uint32_t>(p + 16), 1, "output count");
  expect_count(load<std::uint32_t>(p + 20), kClassCount, "class count");
  tree_count = load<std::uint32_t>(p + 24);
  if (tree_count == 0) fail_format("tree count 0");
  if (load<std::uint32_t>(p + 28) != 0) {
    fail_format("reserved header field not zero");
  }
  node_count = load<std::uint64_t>(p + 32);
  forest_size = load<std::uint64_t>(p + 40);
}

void LabelLength::decode_from(const std::uint8_t* p, int index) {
  length = load<std::uint32_t>(p);
  if (length == 0) {
    fail_format("class label " + std::to_string(index) + " is empty");
  }
}

void TreeHeader::fail_short(std::size_t tree, std::size_t offset,
                            std::size_t left) {
  // The fields in order: node count (8 bytes), depth (4), reserved (4).
  const std::string what = "tree " + std::to_string(tree);
  if (left < 8) wordoracle::fail_short(what + " node count", 8, offset, left);
  if (left < 12) {
    wordoracle::fail_short(what + " depth", 4, offset + 8, left - 8);
  }
  wordoracle::fail_short(what + " reserved field", 4, offset + 12, left - 12);
}

void TreeHeader::decode_from(const std::uint8_t* p, std::size_t tree) {
  node_count = load<std::uint64_t>(p);
  max_depth = load<std::uint32_t>(p + 8);
  if (load<std::uint32_t>(p + 12) != 0) {
    fail_format("tree " + std::to_string(tree) + ": reserved field not zero");
  }
  if (node_count == 0) {
    fail_format("tree " + std::to_string(tree) + ": node count 0");
  }
}

void NodeRecord::fail_unsound(std::size_t tree, std::size_t node,
                              std::size_t node_count) const {
  if (is_leaf()) {
    if (right_child != kNoChild) {
      fail_format(node_name(tree, node) + "leaf with right child " +
                  std::to_string(right_child));
    }
    fail_format(node_name(tree, node) + "leaf with feature " +
                std::to_string(feature));
  }
  for (const std::int64_t child : {left_child, right_child}) {
    if (child <= static_cast<std::int64_t>(node) ||
        child >= static_cast<std::int64_t>(node_count)) {
      fail_format(node_name(tree, node) +
                  (child == left_child ? "left" : "right") + " child " +
                  std::to_string(child) + " out of range");
    }
  }
  if (feature < 0 || feature >= kFeatureCount) {
    fail_format(node_name(tree, node) + "feature " + std::to_string(feature) +
                " out of range");
  }
  fail_format(node_name(tree, node) + "threshold not finite");
}

void ClassWeights::fail_unsound(std::size_t tree, std::size_t node) const {
  int c = 0;
  while (weights[c] >= 0 && weights[c] <= std::numeric_limits<double>::max()) {
    ++c;
  }
  fail_format(node_name(tree, node) + "class weight " + std::to_string(c) +
              " not a finite non-negative number");
}

namespace {

// Quick passes over count weights at w that can only err towards suspicion:
// a weight passes if its sign bit is clear and it is at most the largest
// finite number (which NaN is not). true iff all pass.
bool all_plainly_sound_sse2(const double* w, std::size_t count) {
  const __m128d max = _mm_set1_pd(std::numeric_limits<double>::max());
  __m128d signs = _mm_setzero_pd();
  __m128d at_most_max = _mm_cmpeq_pd(signs, signs);
  for (std::size_t k = 0; k < count; k += 2) {
    const __m128d a = _mm_loadu_pd(w + k);
    signs = _mm_or_pd(signs, a);
    at_most_max = _mm_and_pd(at_most_max, _mm_cmple_pd(a, max));
  }
  return _mm_movemask_pd(signs) == 0 && _mm_movemask_pd(at_most_max) == 3;
}

// The same pass in one instruction for four weights: a weight passes iff
// its high 32 bits, unsigned, are at most those of the largest finite number
// (whose low 32 bits are all set). An unsigned maximum is kept for each
// 32-bit lane and only the lanes of high halves are looked at.
__attribute__((target("avx2"))) bool all_plainly_sound_avx2(const double* w,
                                                            std::size_t count) {
  static_assert(std::numeric_limits<double>::max() ==
                std::bit_cast<double>(std::uint64_t{0x7FEFFFFFFFFFFFFF}));
  constexpr std::uint32_t kMaxHigh = 0x7FEFFFFF;
  const auto* v = reinterpret_cast<const __m256i_u*>(w);  // 4 weights each
  const auto* const end = v + count / 4;
  __m256i highest = _mm256_setzero_si256();
  for (; end - v >= 8; v += 8) {
    // One instruction a vector: each maximum takes its vector from memory.
    for (int i = 0; i < 8; ++i) {
      highest = _mm256_max_epu32(highest, _mm256_loadu_si256(v + i));
    }
  }
  for (; v != end; ++v) {
    highest = _mm256_max_epu32(highest, _mm256_loadu_si256(v));
  }
  const std::size_t k = count / 4 * 4;
  alignas(32) std::array<std::uint32_t, 8> lanes;
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.data()), highest);
  for (int i = 1; i < 8; i += 2) {
    if (lanes[i] > kMaxHigh) return false;
  }
  return all_plainly_sound_sse2(w + k, count - k);
}

}  // namespace

void ClassWeights::check_all(const std::uint8_t* p, std::size_t n,
                             std::size_t tree, std::size_t first_node) {
  // The weights are most of the forest's bytes. Only -0.0, which is sound,
  // or a fault makes the nodes be checked one by one.
  static_assert(kEncodedLength % (2 * sizeof(double)) == 0);
  const auto* w = reinterpret_cast<const double*>(p);
  const std::size_t count = n * kClassCount;
  if (has_avx2() ? all_plainly_sound_avx2(w, count)
                 : all_plainly_sound_sse2(w, count)) {
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    ClassWeights weights;
    weights.decode_from(p + k * kEncodedLength, tree, first_node + k);
  }
}

void EndMarker::decode_from(const std::uint8_t* p, std::size_t offset) {
  if (std::memcmp(p, kMarker.data(), kMarker.size()) != 0) {
    fail_format("bad end marker at offset " + std::to_string(offset));
  }
}

}  // namespace wordoracle
