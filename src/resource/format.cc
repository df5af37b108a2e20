#include "resource/format.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>
#include <limits>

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

bool is_label_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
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
  const std::string what = "tree " + std::to_string(tree);
  if (load<std::uint32_t>(p + 12) != 0) {
    fail_format(what + ": reserved field not zero");
  }
  if (node_count == 0) fail_format(what + ": node count 0");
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

void ClassWeights::check_all(const std::uint8_t* p, std::size_t n,
                             std::size_t tree, std::size_t first_node) {
  // A quick pass that can only err towards suspicion: a weight passes if its
  // sign bit is clear and it is at most the largest finite number (which
  // NaN is not). The weights are most of the forest's bytes. Only -0.0,
  // which is sound, or a fault makes the nodes be checked one by one.
  const __m128d max = _mm_set1_pd(std::numeric_limits<double>::max());
  __m128d signs = _mm_setzero_pd();
  __m128d at_most_max = _mm_cmpeq_pd(signs, signs);
  const auto* w = reinterpret_cast<const double*>(p);
  for (std::size_t k = 0; k < n * kClassCount; k += kClassCount) {
    static_assert(kClassCount == 6);
    const __m128d a = _mm_loadu_pd(w + k);
    const __m128d b = _mm_loadu_pd(w + k + 2);
    const __m128d c = _mm_loadu_pd(w + k + 4);
    signs = _mm_or_pd(signs, _mm_or_pd(a, _mm_or_pd(b, c)));
    at_most_max = _mm_and_pd(
        at_most_max,
        _mm_and_pd(_mm_cmple_pd(a, max),
                   _mm_and_pd(_mm_cmple_pd(b, max), _mm_cmple_pd(c, max))));
  }
  if (_mm_movemask_pd(signs) == 0 && _mm_movemask_pd(at_most_max) == 3) return;
  for (std::size_t k = 0; k < n; ++k) {
    ClassWeights weights;
    weights.decode_from(p + k * kEncodedLength, tree, first_node + k);
  }
}

unsigned ClassWeights::nonzero_classes(const std::uint8_t* p) {
  static_assert(kClassCount == 6);
  const auto* w = reinterpret_cast<const double*>(p);
  const __m128d zero = _mm_setzero_pd();
  const auto pair = [&](int c) {
    return static_cast<unsigned>(
        _mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(w + c), zero)));
  };
  return pair(0) | pair(2) << 2 | pair(4) << 4;
}

void EndMarker::decode_from(const std::uint8_t* p, std::size_t offset) {
  if (std::memcmp(p, kMarker.data(), kMarker.size()) != 0) {
    fail_format("bad end marker at offset " + std::to_string(offset));
  }
}

}  // namespace wordoracle
