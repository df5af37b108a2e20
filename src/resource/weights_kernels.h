// The quick paths of the forest reader's class weights, one file for each
// instruction set: weights_avx512.cc and weights_avx2.cc. weights_paths()
// (forest_reader.cc) lists them; nothing else calls them.
//
// A quick path takes the class weights of a run of nodes, node after node, for
// as long as each node's weights pass the quick check of
// ClassWeights::kLargestPositiveBits, which implies that they are sound, and
// a leaf's have just one weight that is not zero: it gives such a leaf the
// shared distribution of that weight's class (its index is the class), as the
// division of its weights by their sum would (ForestReader). It returns the
// number of nodes it took. The node where it stopped is left to the rule,
// which reads it as if no quick path existed: it names the node's fault, or
// takes it, and the quick path goes on after it.
// REQUIRES: the processor runs the kernel's instructions
// (common/cpu_features.h).
#ifndef WORDORACLE_RESOURCE_WEIGHTS_KERNELS_H_
#define WORDORACLE_RESOURCE_WEIGHTS_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "resource/forest_reader.h"

namespace wordoracle::weights_kernels {

// Takes nodes 0 to count - 1 of a run as described at the top: their weights
// stand at p, ClassWeights::kEncodedLength bytes a node, and their compact
// forms at nodes, a leaf's marked CompactForest::kLeaf.
std::size_t take_weights_avx512(const std::uint8_t* p, std::size_t count,
                                CompactForest::Node* nodes);
std::size_t take_weights_avx2(const std::uint8_t* p, std::size_t count,
                              CompactForest::Node* nodes);

}  // namespace wordoracle::weights_kernels

#endif  // WORDORACLE_RESOURCE_WEIGHTS_KERNELS_H_
