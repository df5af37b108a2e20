// The AVX2 quick path of the class weights: a node's first four weights in
// one register, its last two in a 128-bit one. AVX2 compares 64-bit lanes as
// signed numbers only: a weight's bits are above
// ClassWeights::kLargestPositiveBits, read unsigned, iff they are above it
// read signed or their sign bit is set, and the or of the comparison and the
// weight has the sign bit of each lane that fails the quick check. A weight
// that passes is zero iff its bits are all zero. A leaf's class is taken
// without a branch on whether the node is a leaf, which alternates too
// irregularly for the processor to foresee.
#include <immintrin.h>

#include <bit>

#include "common/cpu_features.h"
#include "resource/format.h"
#include "resource/weights_kernels.h"

namespace wordoracle::weights_kernels {

WORDORACLE_TARGET("avx2")
std::size_t take_weights_avx2(const std::uint8_t* p, std::size_t count,
                              CompactForest::Node* nodes) {
  static_assert(ClassWeights::kEncodedLength == 6 * sizeof(std::uint64_t));
  const auto largest_bits =
      static_cast<long long>(ClassWeights::kLargestPositiveBits);
  const __m256i largest4 = _mm256_set1_epi64x(largest_bits);
  const __m128i largest2 = _mm_set1_epi64x(largest_bits);
  for (std::size_t i = 0; i != count; ++i, p += ClassWeights::kEncodedLength) {
    // Weights 0 .. 3, and 4 and 5.
    const __m256i w4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m128i w2 =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    // Bit c: weight c fails the quick check.
    const unsigned failed =
        static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(
            _mm256_or_si256(_mm256_cmpgt_epi64(w4, largest4), w4)))) |
        static_cast<unsigned>(_mm_movemask_pd(
            _mm_castsi128_pd(_mm_or_si128(_mm_cmpgt_epi64(w2, largest2), w2))))
            << 4;
    // Bit c: weight c is zero.
    const unsigned zero =
        static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(
            _mm256_cmpeq_epi64(w4, _mm256_setzero_si256())))) |
        static_cast<unsigned>(_mm_movemask_pd(
            _mm_castsi128_pd(_mm_cmpeq_epi64(w2, _mm_setzero_si128()))))
            << 4;
    const unsigned nonzero = ~zero & 0x3F;
    const bool leaf = nodes[i].feature == CompactForest::kLeaf;
    if ((failed != 0) | (leaf & !std::has_single_bit(nonzero))) return i;
    // A split keeps its next[0]; a leaf's becomes its class, chosen by a
    // mask, which the compiler leaves without a branch. (nonzero | 0x40 gives
    // countr_zero a set bit at a split with no weight above zero.)
    const auto sole =
        static_cast<std::uint32_t>(std::countr_zero(nonzero | 0x40));
    const std::uint32_t next = nodes[i].next[0];
    nodes[i].next[0] =
        next ^ ((next ^ sole) & -static_cast<std::uint32_t>(leaf));
  }
  return count;
}

}  // namespace wordoracle::weights_kernels
