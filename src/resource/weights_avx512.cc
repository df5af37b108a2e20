// The AVX-512 quick path of the class weights: a node's six weights in one
// register, their two spare lanes zero. One unsigned comparison of every
// lane with ClassWeights::kLargestPositiveBits is the quick check, and the
// lanes whose bits are not all zero are the classes with a weight above zero.
#include <immintrin.h>

#include <bit>

#include "common/cpu_features.h"
#include "resource/format.h"
#include "resource/weights_kernels.h"

namespace wordoracle::weights_kernels {

WORDORACLE_TARGET("avx512f")
std::size_t take_weights_avx512(const std::uint8_t* p, std::size_t count,
                                CompactForest::Node* nodes) {
  static_assert(ClassWeights::kEncodedLength == 6 * sizeof(std::uint64_t));
  constexpr __mmask8 kWeights = 0x3F;  // the lanes of the six weights
  const __m512i largest = _mm512_set1_epi64(
      static_cast<long long>(ClassWeights::kLargestPositiveBits));
  for (std::size_t i = 0; i != count; ++i, p += ClassWeights::kEncodedLength) {
    const __m512i w = _mm512_maskz_loadu_epi64(kWeights, p);
    if (_mm512_cmpgt_epu64_mask(w, largest) != 0) return i;
    if (nodes[i].feature == CompactForest::kLeaf) {
      const auto nonzero = static_cast<unsigned>(_mm512_test_epi64_mask(w, w));
      if (!std::has_single_bit(nonzero)) return i;
      nodes[i].next[0] = static_cast<std::uint32_t>(std::countr_zero(nonzero));
    }
  }
  return count;
}

}  // namespace wordoracle::weights_kernels
