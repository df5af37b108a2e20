// The vote count in AVX-512 registers: a group of eight trees a register.
// The first leaf left in each tree is isolated as its word's lowest set bit,
// and its class read from the three bit planes of the trees' leaf classes
// (plane b: the leaves whose class has bit b), which shift each tree's vote
// to its class's field.
//
// (The moves below are the zero-masked forms with every lane kept: GCC 12
// warns of the plain forms' unset lanes, which none of them leaves.)
#include <immintrin.h>

#include <bit>

#include "classifier/vote_count_kernels.h"
#include "common/cpu_features.h"

namespace wordoracle::vote_count_kernels {
namespace {

// add_votes for a chunk of kGroups groups, whose registers stay in place
// from one row to the next.
template <std::size_t kGroups>
WORDORACLE_TARGET("avx512f,avx512bw")
void add_chunk_votes(const Chunk& chunk, const Block& block) {
  __m512i initial[kGroups];
  __m512i planes[kClassPlanes][kGroups];
  for (std::size_t j = 0; j < kGroups; ++j) {
    initial[j] = _mm512_loadu_si512(chunk.initial + kGroupTrees * j);
    for (int b = 0; b < kClassPlanes; ++b) {
      planes[b][j] = _mm512_loadu_si512(chunk.planes[b] + kGroupTrees * j);
    }
  }
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  for (std::size_t i = 0; i < block.rows; ++i) {
    const std::uint32_t r = block.order[i];
    const std::uint32_t* marks = block.marks + r * block.stride;
    __m512i x[kGroups];
    for (std::size_t j = 0; j < kGroups; ++j) x[j] = initial[j];
    for (std::uint32_t k = 0; k < block.mark_count[r]; ++k) {
      const std::uint64_t* mask =
          chunk.masks + marks[k] * (kGroupTrees * kGroups);
      for (std::size_t j = 0; j < kGroups; ++j) {
        x[j] = _mm512_and_si512(x[j], _mm512_loadu_si512(mask + 8 * j));
      }
    }
    __m512i sum = zero;
    for (std::size_t j = 0; j < kGroups; ++j) {
      const __m512i first =
          _mm512_and_si512(x[j], _mm512_sub_epi64(zero, x[j]));
      __m512i vote = one;
      for (int b = 0; b < kClassPlanes; ++b) {
        const __mmask8 set = _mm512_test_epi64_mask(first, planes[b][j]);
        vote = _mm512_mask_slli_epi64(vote, set, vote, kVoteBits << b);
      }
      sum = _mm512_add_epi64(sum, vote);
    }
    static_assert(kTallyLanes == kGroupTrees);
    std::uint64_t* tally = block.tallies + kTallyLanes * r;
    _mm512_storeu_si512(tally,
                        _mm512_add_epi64(_mm512_loadu_si512(tally), sum));
  }
}

}  // namespace

void add_votes_avx512(const Chunk& chunk, const Block& block) {
  with_chunk_groups(chunk, [&](auto groups) {
    add_chunk_votes<decltype(groups)::value>(chunk, block);
  });
}

// The winners of eight rows at a time, a row a lane: their tallies' lanes
// added up by pairs, the pairs' sums by pairs and those again; the rows left
// over by the plain rule.
WORDORACLE_TARGET("avx512f,avx512bw")
void find_winners_avx512(const std::uint64_t* tallies, std::size_t rows,
                         std::uint8_t* classes) {
  static_assert(kTallyLanes == 8);
  constexpr __mmask8 kAll = 0xFF;
  const __m512i field = _mm512_set1_epi64(kMostVotes);
  std::size_t r = 0;
  for (; r + 8 <= rows; r += 8) {
    const std::uint64_t* tally8 = tallies + kTallyLanes * r;
    // pairs[i], 128-bit block k: rows 2i and 2i + 1, lanes 2k and 2k + 1.
    __m512i pairs[4];
    for (int i = 0; i < 4; ++i) {
      const __m512i a = _mm512_loadu_si512(tally8 + 16 * i);
      const __m512i b = _mm512_loadu_si512(tally8 + 16 * i + 8);
      pairs[i] = _mm512_add_epi64(_mm512_maskz_unpacklo_epi64(kAll, a, b),
                                  _mm512_maskz_unpackhi_epi64(kAll, a, b));
    }
    // quads[i], block k: rows 4i + 2(k / 2) and the next, half the lanes.
    __m512i quads[2];
    for (int i = 0; i < 2; ++i) {
      quads[i] =
          _mm512_add_epi64(_mm512_maskz_shuffle_i64x2(kAll, pairs[2 * i],
                                                      pairs[2 * i + 1], 0x88),
                           _mm512_maskz_shuffle_i64x2(kAll, pairs[2 * i],
                                                      pairs[2 * i + 1], 0xDD));
    }
    const __m512i tally = _mm512_add_epi64(
        _mm512_maskz_shuffle_i64x2(kAll, quads[0], quads[1], 0x88),
        _mm512_maskz_shuffle_i64x2(kAll, quads[0], quads[1], 0xDD));
    // winner()'s rule: a class replaces the best so far only with more.
    __m512i best = _mm512_and_si512(tally, field);
    __m512i winners = _mm512_setzero_si512();
    for (int c = 1; c < kClassCount; ++c) {
      const __m512i votes = _mm512_and_si512(
          _mm512_maskz_srli_epi64(kAll, tally, kVoteBits * c), field);
      const __mmask8 more = _mm512_cmpgt_epu64_mask(votes, best);
      best = _mm512_mask_mov_epi64(best, more, votes);
      winners = _mm512_mask_mov_epi64(winners, more, _mm512_set1_epi64(c));
    }
    _mm512_mask_cvtepi64_storeu_epi8(classes + r, 0xFF, winners);
  }
  find_winners_plain(tallies + kTallyLanes * r, rows - r, classes + r);
}

// A head of up to kVectorHead bytes at once: its bytes loaded under a mask,
// which reads nothing past the word, their marks gathered from mark_of_ascii
// and those of tested columns packed to the front. The store writes all
// kVectorHead lanes. A longer head takes the plain rule.
WORDORACLE_TARGET("avx512f,avx512bw")
bool ascii_marks_avx512(std::string_view word, std::size_t positions,
                        const std::uint32_t* mark_of_ascii,
                        std::uint32_t* marks, std::uint32_t* count) {
  if (positions > kVectorHead) {
    return ascii_head_marks(word, positions, mark_of_ascii, marks, count);
  }
  static_assert(kVectorHead == 16);
  const auto head = static_cast<unsigned>(std::min(word.size(), positions));
  const auto in_head = static_cast<__mmask16>((1u << head) - 1);
  const __m512i bytes = _mm512_maskz_loadu_epi8(in_head, word.data());
  if (_mm512_movepi8_mask(bytes) != 0) return false;
  // Lane p: p * 0x80 + the byte at position p.
  constexpr __mmask16 kAll = 0xFFFF;
  const __m512i places = _mm512_add_epi32(
      _mm512_maskz_cvtepu8_epi32(
          kAll, _mm512_maskz_extracti32x4_epi32(0xF, bytes, 0)),
      _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
                                          4, 3, 2, 1, 0),
                         _mm512_set1_epi32(0x80)));
  const __m512i untested = _mm512_set1_epi32(static_cast<int>(kUntested));
  const __m512i found =
      _mm512_mask_i32gather_epi32(untested, in_head, places, mark_of_ascii, 4);
  const __mmask16 tested = _mm512_cmpneq_epi32_mask(found, untested);
  _mm512_storeu_si512(marks, _mm512_maskz_compress_epi32(tested, found));
  *count = static_cast<std::uint32_t>(std::popcount(tested));
  return true;
}

}  // namespace wordoracle::vote_count_kernels
