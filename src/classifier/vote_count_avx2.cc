// The AVX2 vote-count kernels of the leaf masks (vote_count_kernels.h).
//
// A group of 8 trees is two 256-bit registers, a tree a 64-bit lane. A row's
// leaf bits start from the chunk's blank row and have the mask of each of the
// row's marks anded in; the first leaf left in a tree is its lowest set bit,
// isolated as x & -x. Its class is read from the three class planes: plane b
// has bit b of the class of each leaf, so the isolated bit and plane b is not
// zero iff the leaf's class has bit b. The tree's vote is 1 shifted to its
// class's field, by kVoteBits times the class: the three bits' shares added
// up, and a variable shift, which gives 0 for a fill-up tree's kFillUpClass
// (a shift by 64 or more leaves nothing).
#include <immintrin.h>

#include <cstring>

#include "classifier/vote_count_kernels.h"
#include "common/cpu_features.h"

namespace wordoracle::vote_count_kernels {
namespace {

// The four words at p.
WORDORACLE_TARGET("avx2") inline __m256i load4(const std::uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// All ones in the lanes of first, each a leaf's bit alone, whose leaf has
// its bit clear in plane, zero in the others.
WORDORACLE_TARGET("avx2")
inline __m256i clear_in(__m256i first, const std::uint64_t* plane) {
  return _mm256_cmpeq_epi64(_mm256_and_si256(first, load4(plane)),
                            _mm256_setzero_si256());
}

// add_votes_avx2 for a chunk of kGroups groups: the register counts are fixed,
// so the rows' leaf bits stay in registers across a row's marks.
template <std::size_t kGroups>
WORDORACLE_TARGET("avx2")
void add_chunk_votes(const Chunk& chunk, const Block& block) {
  constexpr std::size_t kRegisters = 2 * kGroups;        // 4 trees a register
  constexpr std::size_t kWidth = kGroupTrees * kGroups;  // words a column
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi64x(1);
  // The share of bit b of a class in its vote's shift: kVoteBits << b.
  const __m256i share0 = _mm256_set1_epi64x(kVoteBits);
  const __m256i share1 = _mm256_set1_epi64x(kVoteBits << 1);
  const __m256i share2 = _mm256_set1_epi64x(kVoteBits << 2);
  for (std::size_t i = 0; i < block.rows; ++i) {
    const std::uint32_t r = block.order[i];
    const std::uint32_t* marks = block.marks + r * block.stride;
    // x[j]: the leaf bits of trees 4j .. 4j + 3 of the chunk.
    __m256i x[kRegisters];
    for (std::size_t j = 0; j < kRegisters; ++j) {
      x[j] = load4(chunk.initial + 4 * j);
    }
    for (std::uint32_t k = 0; k < block.mark_count[r]; ++k) {
      const std::uint64_t* mask = chunk.masks + marks[k] * kWidth;
      for (std::size_t j = 0; j < kRegisters; ++j) {
        x[j] = _mm256_and_si256(x[j], load4(mask + 4 * j));
      }
    }
    // sum: the votes of all the chunk's trees, four lanes of a tally.
    __m256i sum = zero;
    for (std::size_t j = 0; j < kRegisters; ++j) {
      const __m256i first =
          _mm256_and_si256(x[j], _mm256_sub_epi64(zero, x[j]));
      const __m256i shift = _mm256_add_epi64(
          _mm256_add_epi64(
              _mm256_andnot_si256(clear_in(first, chunk.planes[0] + 4 * j),
                                  share0),
              _mm256_andnot_si256(clear_in(first, chunk.planes[1] + 4 * j),
                                  share1)),
          _mm256_andnot_si256(clear_in(first, chunk.planes[2] + 4 * j),
                              share2));
      sum = _mm256_add_epi64(sum, _mm256_sllv_epi64(one, shift));
    }
    // Added to the row's first four words; the other four stay as they are.
    auto* tally = reinterpret_cast<__m256i*>(block.tallies + kTallyLanes * r);
    _mm256_storeu_si256(tally,
                        _mm256_add_epi64(_mm256_loadu_si256(tally), sum));
  }
}

// The winners of four rows whose tallies stand at tallies, kTallyLanes words
// a row, as four bytes at classes.
WORDORACLE_TARGET("avx2")
void find_four_winners(const std::uint64_t* tallies, std::uint8_t* classes) {
  static_assert(kTallyLanes == 8);
  // a[i], lane k: row i's words k and k + 4.
  __m256i a[4];
  for (std::size_t i = 0; i < 4; ++i) {
    a[i] = _mm256_add_epi64(load4(tallies + kTallyLanes * i),
                            load4(tallies + kTallyLanes * i + 4));
  }
  // pairs01: rows 0, 1, 0, 1, lanes 0 + 1 in the low half, 2 + 3 in the
  // high one; pairs23 the same for rows 2 and 3.
  const __m256i pairs01 = _mm256_add_epi64(_mm256_unpacklo_epi64(a[0], a[1]),
                                           _mm256_unpackhi_epi64(a[0], a[1]));
  const __m256i pairs23 = _mm256_add_epi64(_mm256_unpacklo_epi64(a[2], a[3]),
                                           _mm256_unpackhi_epi64(a[2], a[3]));
  // Lane i: row i's tally.
  const __m256i tally =
      _mm256_add_epi64(_mm256_permute2x128_si256(pairs01, pairs23, 0x20),
                       _mm256_permute2x128_si256(pairs01, pairs23, 0x31));
  // The class with the most votes, the lowest on a tie: a later class takes
  // a row only with more votes. A field is below 2^32, so the upper halves
  // of the lanes are zero and the 32-bit maximum is the lanes' maximum.
  const __m256i field = _mm256_set1_epi64x(kMostVotes);
  __m256i best = _mm256_and_si256(tally, field);
  __m256i winners = _mm256_setzero_si256();
  for (int c = 1; c < kClassCount; ++c) {
    const __m256i votes = _mm256_and_si256(
        _mm256_srlv_epi64(tally, _mm256_set1_epi64x(kVoteBits * c)), field);
    const __m256i more = _mm256_cmpgt_epi64(votes, best);
    best = _mm256_max_epu32(best, votes);
    winners = _mm256_blendv_epi8(winners, _mm256_set1_epi64x(c), more);
  }
  // The low byte of each lane, in lane order.
  const __m128i low = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      winners, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(low, low), low);
  const int four = _mm_cvtsi128_si32(bytes);
  std::memcpy(classes, &four, 4);
}

}  // namespace

void add_votes_avx2(const Chunk& chunk, const Block& block) {
  with_chunk_groups(chunk, [&](auto groups) {
    add_chunk_votes<decltype(groups)::value>(chunk, block);
  });
}

void find_winners_avx2(const std::uint64_t* tallies, std::size_t rows,
                       std::uint8_t* classes) {
  std::size_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    find_four_winners(tallies + kTallyLanes * r, classes + r);
  }
  if (r == rows) return;
  // The last rows, with blank rows after them to make four.
  std::uint64_t last[4 * kTallyLanes] = {};
  std::uint8_t last_classes[4];
  std::memcpy(last, tallies + kTallyLanes * r,
              (rows - r) * kTallyLanes * sizeof(std::uint64_t));
  find_four_winners(last, last_classes);
  std::memcpy(classes + r, last_classes, rows - r);
}

}  // namespace wordoracle::vote_count_kernels
