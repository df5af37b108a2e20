// The forest at the start of resource bytes held whole, for tests, fuzz
// targets and benchmarks (a run streams its pieces to a ForestReader), and
// forests compared.
#ifndef WORDORACLE_TESTS_READ_FOREST_H_
#define WORDORACLE_TESTS_READ_FOREST_H_

#include <cstdint>
#include <span>

#include "resource/forest_reader.h"

namespace wordoracle {

// true iff the two are the same in every part.
inline bool operator==(const CompactForest::Node& a,
                       const CompactForest::Node& b) {
  return a.feature == b.feature && a.next == b.next;
}
inline bool operator==(const CompactForest::Tree& a,
                       const CompactForest::Tree& b) {
  return a.first_node == b.first_node && a.node_count == b.node_count &&
         a.max_depth == b.max_depth;
}
inline bool operator==(const CompactForest& a, const CompactForest& b) {
  return a.labels == b.labels && a.trees == b.trees && a.nodes == b.nodes &&
         a.distributions == b.distributions &&
         a.serialized_size == b.serialized_size;
}

// The forest at the start of resource, fed to the reader in one piece.
inline CompactForest read_forest(std::span<const std::uint8_t> resource) {
  ForestReader reader(resource.size());
  reader.feed(resource);
  return reader.finish(resource.size());
}

}  // namespace wordoracle

#endif  // WORDORACLE_TESTS_READ_FOREST_H_
