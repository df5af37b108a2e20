#include "resource/format.h"

#include <bit>
#include <cmath>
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

void NodeRecord::decode_from(const std::uint8_t* p, std::size_t tree,
                             std::size_t node, std::size_t node_count) {
  left_child = load<std::int64_t>(p);
  right_child = load<std::int64_t>(p + 8);
  feature = load<std::int64_t>(p + 16);
  threshold = load<double>(p + 24);
  if (is_leaf()) {
    if (right_child != kNoChild) {
      fail_format(node_name(tree, node) + "leaf with right child " +
                  std::to_string(right_child));
    }
    if (feature != kLeafFeature) {
      fail_format(node_name(tree, node) + "leaf with feature " +
                  std::to_string(feature));
    }
    return;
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
  if (!std::isfinite(threshold)) {
    fail_format(node_name(tree, node) + "threshold not finite");
  }
}

void ClassWeights::decode_from(const std::uint8_t* p, std::size_t tree,
                               std::size_t node) {
  std::memcpy(weights.data(), p, kEncodedLength);
  for (int c = 0; c < kClassCount; ++c) {
    // Finite and not below zero: -0.0 passes, NaN fails.
    const double w = weights[c];
    if (!(w >= 0 && w <= std::numeric_limits<double>::max())) {
      fail_format(node_name(tree, node) + "class weight " + std::to_string(c) +
                  " not a finite non-negative number");
    }
  }
}

void EndMarker::decode_from(const std::uint8_t* p, std::size_t offset) {
  if (std::memcmp(p, kMarker.data(), kMarker.size()) != 0) {
    fail_format("bad end marker at offset " + std::to_string(offset));
  }
}

}  // namespace wordoracle
