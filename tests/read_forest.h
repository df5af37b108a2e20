// The forest at the start of resource bytes held whole, for tests, fuzz
// targets and benchmarks; a run streams its pieces to a ForestReader.
#ifndef WORDORACLE_TESTS_READ_FOREST_H_
#define WORDORACLE_TESTS_READ_FOREST_H_

#include <cstdint>
#include <span>

#include "resource/forest_reader.h"

namespace wordoracle {

// The forest at the start of resource, fed to the reader in one piece.
inline CompactForest read_forest(std::span<const std::uint8_t> resource) {
  ForestReader reader(resource.size());
  reader.feed(resource);
  return reader.finish(resource.size());
}

}  // namespace wordoracle

#endif  // WORDORACLE_TESTS_READ_FOREST_H_
