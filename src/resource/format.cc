/*
 * Decodes and checks the fixed-layout pieces of a binary forest resource: file header, class
 * labels, tree headers, nodes, class weights and end marker. Each decoder reads from a raw pointer
 * with no length check of its own, so the caller must first make sure enough bytes are there. A
 * failed check writes its message into the caller's FormatFault and returns false; turning a
 * message into an exception is left to fail_format. Fields may already be overwritten when a
 * decoder returns false, so use them only after true.
 */
#include "resource/format.h"

#include <bit>
#include <cstring>
#include <utility>

#include "common/error.h"

namespace wordoracle {
namespace {

// load copies bytes in file order without swapping, so a big-endian host would read every number
// wrongly.
static_assert(std::endian::native == std::endian::little,
              "the forest's fields are read as little-endian");
// With the sign bit clear, doubles order the same way as their bit patterns, and infinity and NaN
// lie above this one.
static_assert(
    std::bit_cast<std::uint64_t>(std::numeric_limits<double>::max()) ==
    ClassWeights::kLargestPositiveBits);

// memcpy lets p have any alignment; sizeof(T) bytes must be readable there.
template <typename T>
T load(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// true iff found is expected; else names "WHAT FOUND, expected EXPECTED".
bool expect_count(std::uint32_t found, std::uint32_t expected, const char* what,
                  FormatFault& fault) {
  if (found == expected) return true;
  return fault.name(std::string(what) + " " + std::to_string(found) +
                    ", expected " + std::to_string(expected));
}

}  // namespace

void fail_format(const std::string& what) {
  throw Error("model resource: " + what);
}

// The constant false lets a check fail with "return fault.name(...)". A second call replaces the
// first message.
bool FormatFault::name(std::string what) {
  what_ = std::move(what);
  return false;
}

bool FormatFault::name_short(std::string_view what, std::size_t n,
                             std::size_t offset, std::size_t left) {
  return name(std::string(what) + " needs " + std::to_string(n) +
              " bytes at offset " + std::to_string(offset) + ", only " +
              std::to_string(left) + " left");
}

bool FormatFault::name_node(std::size_t tree, std::size_t node,
                            std::string_view what) {
  return name("tree " + std::to_string(tree) + ", node " +
              std::to_string(node) + ": " + std::string(what));
}

// For tree 3, node 7, "left child ", 9 and " out of range" this gives "tree 3, node 7: left child
// 9 out of range".
bool FormatFault::name_node(std::size_t tree, std::size_t node,
                            std::string_view what, std::int64_t value,
                            std::string_view rest) {
  return name_node(
      tree, node,
      std::string(what) + std::to_string(value) + std::string(rest));
}

// Reads 48 bytes from p. Magic and version come first, because the later offsets hold only for
// this version.
bool ForestHeader::decode_from(const std::uint8_t* p, FormatFault& fault) {
  if (std::memcmp(p, kMagic.data(), kMagic.size()) != 0) {
    return fault.name("bad magic (not a forest)");
  }
  const auto version = load<std::uint32_t>(p + 8);
  if (version != kVersion) {
    return fault.name("version " + std::to_string(version) +
                      " not supported (expected " + std::to_string(kVersion) +
                      ")");
  }
  // The || chain stops at the first mismatch, so that one is reported.
  if (!expect_count(load<std::uint32_t>(p + 12), kFeatureCount, "feature count",
                    fault) ||
      !expect_count(load<std::uint32_t>(p + 16), 1, "output count", fault) ||
      !expect_count(load<std::uint32_t>(p + 20), kClassCount, "class count",
                    fault)) {
    return false;
  }
  tree_count = load<std::uint32_t>(p + 24);
  if (tree_count == 0) return fault.name("tree count 0");
  if (load<std::uint32_t>(p + 28) != 0) {
    return fault.name("reserved header field not zero");
  }
  // Both 64-bit sizes are stored as found; nothing here compares them with the real data.
  node_count = load<std::uint64_t>(p + 32);
  forest_size = load<std::uint64_t>(p + 40);
  return true;
}

bool LabelLength::decode_from(const std::uint8_t* p, int index,
                              FormatFault& fault) {
  length = load<std::uint32_t>(p);
  if (length == 0) {
    return fault.name("class label " + std::to_string(index) + " is empty");
  }
  return true;
}

// first is the position of p[0] within the label, so a label can be checked in pieces: with first
// 8, a bad p[2] is reported as byte 10.
bool LabelBytes::check(const std::uint8_t* p, std::size_t n, int index,
                       std::size_t first, FormatFault& fault) {
  // Built at compile time; 256 entries cover every uint8_t index.
  static constexpr auto kIsTokenCharacter = [] {
    std::array<bool, 256> is{};
    for (int c = 0; c < 256; ++c) {
      is[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
    }
    return is;
  }();
  for (std::size_t i = 0; i < n; ++i) {
    if (!kIsTokenCharacter[p[i]]) {
      return fault.name("class label " + std::to_string(index) + ": byte " +
                        std::to_string(first + i) +
                        " is not a label token character");
    }
  }
  return true;
}

// Expects left below 16. With left 10 the count fits and the depth does not, so the message says 4
// bytes needed at offset + 8, only 2 left.
bool TreeHeader::name_short(std::size_t tree, std::size_t offset,
                            std::size_t left, FormatFault& fault) {
  // The fields in order: node count (8 bytes), depth (4), reserved (4).
  const std::string what = "tree " + std::to_string(tree);
  if (left < 8) return fault.name_short(what + " node count", 8, offset, left);
  if (left < 12) {
    return fault.name_short(what + " depth", 4, offset + 8, left - 8);
  }
  return fault.name_short(what + " reserved field", 4, offset + 12, left - 12);
}

// max_depth is stored without a check here.
bool TreeHeader::decode_from(const std::uint8_t* p, std::size_t tree,
                             FormatFault& fault) {
  node_count = load<std::uint64_t>(p);
  max_depth = load<std::uint32_t>(p + 8);
  if (load<std::uint32_t>(p + 12) != 0) {
    return fault.name("tree " + std::to_string(tree) +
                      ": reserved field not zero");
  }
  if (node_count == 0) {
    return fault.name("tree " + std::to_string(tree) + ": node count 0");
  }
  return true;
}

// failed must be nonzero. Its lowest set bit picks the message, and non-leaf nodes are shifted by
// 2 past the two leaf cases: failed 0b110 on a non-leaf gives 1 + 2 = 3, the right child.
bool NodeRecord::name_fault(unsigned failed, std::size_t tree, std::size_t node,
                            FormatFault& fault) const {
  // The checks of NodeRecord::failed_checks, by their bits.
  switch (std::countr_zero(failed) + (is_leaf() ? 0 : 2)) {
    case 0:
      return fault.name_node(tree, node, "leaf with right child ", right_child);
    case 1:
      return fault.name_node(tree, node, "leaf with feature ", feature);
    case 2:
      return fault.name_node(tree, node, "left child ", left_child,
                             " out of range");
    case 3:
      return fault.name_node(tree, node, "right child ", right_child,
                             " out of range");
    case 4:
      return fault.name_node(tree, node, "feature ", feature, " out of range");
    default:
      return fault.name_node(tree, node, "threshold not finite");
  }
}

// Call only when at least one weight is unsound, since nothing else stops the loop. The first such
// class is named.
bool ClassWeights::name_unsound(std::size_t tree, std::size_t node,
                                FormatFault& fault) const {
  int c = 0;
  while (is_sound(weights[c])) ++c;
  return fault.name_node(tree, node, "class weight ", c,
                         " not a finite non-negative number");
}

// offset serves only the message; p must already point at the marker.
bool EndMarker::decode_from(const std::uint8_t* p, std::size_t offset,
                            FormatFault& fault) {
  if (std::memcmp(p, kMarker.data(), kMarker.size()) != 0) {
    return fault.name("bad end marker at offset " + std::to_string(offset));
  }
  return true;
}

}  // namespace wordoracle
