// Small model resources for unit tests, built the way the real one is laid
// out (docs/resource-format.md) but with a handful of nodes and a throwaway
// key.
//
// serialize() writes a forest of fixture trees with six class labels of the
// caller's choosing, then appends a trailer. key_line() writes a line that
// carries a label key as the resource does: the key tag, then the key's
// characters spread over the 87 that follow it, in reverse order, with filler
// between them, so that get_setting and build_key give the key back.
// resource_text() turns resource bytes into the text the program decodes: one
// blank, then standard base64.
#ifndef WORDORACLE_TESTS_FIXTURE_RESOURCE_H_
#define WORDORACLE_TESTS_FIXTURE_RESOURCE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "resource/format.h"

namespace wordoracle::fixtures {

// Six short class labels of label-token characters, in ascending order, as a
// well-formed forest holds them.
inline const std::vector<std::string> kSortedLabels = {
    "AAAA", "BBBB=", "Cc-_", "Dd0", "Ee90", "gAAAA"};

// A node of a fixture tree. A leaf has left == right == -1 and feature -2.
struct Node {
  std::int64_t left = -1;
  std::int64_t right = -1;
  std::int64_t feature = -2;
  double threshold = -2.0;
  std::array<double, kClassCount> weights{};
};

struct TreeSpec {
  std::vector<Node> nodes;
  std::uint32_t max_depth;
};

// A leaf that votes for class cls with the given weight.
Node leaf(int cls, double weight = 1);

// A split on feature that goes to left when the cell is <= threshold.
Node split(std::int64_t left, std::int64_t right, std::int64_t feature,
           double threshold = 0.5);

// A stump: one split on column, then a leaf of each class.
TreeSpec stump(int column, int left_class, int right_class,
               double threshold = 0.5);

// A serialized fixture forest, with the offsets a test needs to corrupt it.
struct Serialized {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> tree_offsets;
  std::size_t padding_offset = 0;  // first byte after the class labels
  std::size_t end_marker_offset = 0;
};

// The forest laid out as docs/resource-format.md describes, the trailer after
// it. Writes what it is given, checking nothing: labels out of order or trees
// that are not trees make resources the reader must refuse.
Serialized serialize(const std::vector<std::string>& labels,
                     const std::vector<TreeSpec>& trees,
                     std::string_view trailer = "");

// Overwrites the bytes at offset with value, little-endian. Throws
// std::out_of_range iff they do not lie inside bytes.
template <typename T>
void patch(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  if (offset > bytes.size() || sizeof value > bytes.size() - offset) {
    throw std::out_of_range("patch outside the bytes");
  }
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A key line for key: the key tag, the 87 characters that carry the key (key
// character i at position 87 - 2i counted from 1, filler at even positions),
// and some camouflage after them; no line feed. REQUIRES: key.size() == 44.
std::string key_line(std::string_view key);

// The resource text of bytes: one blank, then standard base64 with padding.
std::string resource_text(std::span<const std::uint8_t> bytes);

}  // namespace wordoracle::fixtures

#endif  // WORDORACLE_TESTS_FIXTURE_RESOURCE_H_
