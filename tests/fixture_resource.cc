/*
 * Builds model resources in memory for tests, from hand-made trees up to the encoded text. Node
 * builders feed tree specs to the serializer, which appends fields in layout order and records the
 * offsets of its sections as it goes. The key line and the text encoding are separate steps that
 * share no state, so a caller can alter the bytes before encoding them.
 */
#include "tests/fixture_resource.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "descriptors/descriptors.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "tests/base64_encode.h"

namespace wordoracle::fixtures {
namespace {

// Appends the object bytes of value in the host's order. T sets the field's width, so callers name
// it wherever the argument's own type, such as a size_t count, is not the stored one.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.insert(out.end(), raw, raw + sizeof value);
}

}  // namespace

// cls indexes the weights unchecked, so it must lie in 0..kClassCount - 1; the other weights stay
// zero.
Node leaf(int cls, double weight) {
  Node n;
  n.weights[cls] = weight;
  return n;
}

Node split(std::int64_t left, std::int64_t right, std::int64_t feature,
           double threshold) {
  return Node{left, right, feature, threshold, {}};
}

// Children are indices into the node list: the root is node 0, its leaves nodes 1 and 2.
TreeSpec stump(int column, int left_class, int right_class, double threshold) {
  return {{split(1, 2, column, threshold), leaf(left_class), leaf(right_class)},
          1};
}

Serialized serialize(const std::vector<std::string>& labels,
                     const std::vector<TreeSpec>& trees,
                     std::string_view trailer) {
  Serialized s;
  auto& out = s.bytes;
  constexpr std::string_view kMagic = "WOFOREST";
  out.assign(kMagic.begin(), kMagic.end());
  put<std::uint32_t>(out, 1);              // version
  put<std::uint32_t>(out, kColumnCount);   // features
  put<std::uint32_t>(out, 1);              // outputs
  put<std::uint32_t>(out, labels.size());  // classes
  put<std::uint32_t>(out, trees.size());
  put<std::uint32_t>(out, 0);  // reserved
  std::uint64_t nodes = 0;
  for (const auto& t : trees) nodes += t.nodes.size();
  put<std::uint64_t>(out, nodes);
  put<std::uint64_t>(out, 0);  // forest size, patched below
  for (const auto& label : labels) {
    put<std::uint32_t>(out, label.size());
    out.insert(out.end(), label.begin(), label.end());
  }
  // With kSortedLabels the header's 48 bytes and the labels' 49 end at 97, so 15 zeros follow and
  // the first tree starts at 112.
  s.padding_offset = out.size();
  while (out.size() % 16 != 0) out.push_back(0);
  for (const auto& t : trees) {
    s.tree_offsets.push_back(out.size());
    put<std::uint64_t>(out, t.nodes.size());
    put<std::uint32_t>(out, t.max_depth);
    put<std::uint32_t>(out, 0);
    for (const Node& n : t.nodes) {
      put(out, n.left);
      put(out, n.right);
      put(out, n.feature);
      put(out, n.threshold);
      put<double>(out, 0.0);        // impurity
      put<std::int64_t>(out, 1);    // distinct rows
      put<double>(out, 1.0);        // weighted rows
      out.insert(out.end(), 8, 0);  // missing side and filler
    }
    // Weights follow only after all of the tree's 64-byte node records, in the same node order.
    for (const Node& n : t.nodes) {
      for (double w : n.weights) put(out, w);
    }
  }
  s.end_marker_offset = out.size();
  out.insert(out.end(), {'W', 'O', 'F', '_', 'E', 'N', 'D', '.'});
  // Taken before the trailer is added, so the size covers the magic through the end marker. Its
  // field is at 40: 8 bytes of magic, six 4-byte fields, then the 8-byte node count.
  std::uint64_t size = out.size();
  std::memcpy(out.data() + 40, &size, sizeof size);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return s;
}

std::string key_line(std::string_view key) {
  if (key.size() != (kKeyLineSpan + 1) / 2) {
    throw std::invalid_argument("a fixture key has 44 characters");
  }
  // build_key reverses the 87 characters and keeps every second one from the
  // first, so key character i stands at position 87 - 2i (counting from 1).
  constexpr std::string_view kFiller = "^@<C3>^Q<9F>^?";
  std::string line(kKeyTag);
  for (std::size_t position = 1; position <= kKeyLineSpan; ++position) {
    // Position 1 takes key[43], position 3 key[42], and position 87 key[0].
    line += position % 2 == 1 ? key[(kKeyLineSpan - position) / 2]
                              : kFiller[position % kFiller.size()];
  }
  return line + "^@^@<80>^A";
}

std::string resource_text(std::span<const std::uint8_t> bytes) {
  std::string text = " ";
  text += encode_base64(bytes, kStandardAlphabet);
  return text;
}

}  // namespace wordoracle::fixtures
