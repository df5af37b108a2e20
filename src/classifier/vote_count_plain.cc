// The vote count in plain C++, as the build's own target compiles it.
#include <algorithm>
#include <array>
#include <bit>

#include "classifier/vote_count_kernels.h"

namespace wordoracle::vote_count_kernels {
namespace {

// The vote of a leaf of each class: kFillUpClass's, and that of the unused
// class between, is none.
constexpr std::array<std::uint64_t, kFillUpClass + 1> kVoteOf = [] {
  std::array<std::uint64_t, kFillUpClass + 1> vote{};
  for (int c = 0; c < kClassCount; ++c) {
    vote[c] = std::uint64_t{1} << (kVoteBits * c);
  }
  return vote;
}();

}  // namespace

// Each row's votes go to the first word of its tally.
void add_votes_plain(const Chunk& chunk, const Block& block) {
  const std::size_t width = chunk.trees();
  for (std::size_t i = 0; i < block.rows; ++i) {
    const std::uint32_t r = block.order[i];
    const std::uint32_t* marks = block.marks + r * block.stride;
    std::uint64_t bits[kGroupTrees * kChunkGroups];
    std::copy_n(chunk.initial, width, bits);
    for (std::uint32_t k = 0; k < block.mark_count[r]; ++k) {
      const std::uint64_t* mask = chunk.masks + marks[k] * width;
      for (std::size_t j = 0; j < width; ++j) bits[j] &= mask[j];
    }
    // A row reaches one leaf of each tree, so some bit is always left.
    std::uint64_t tally = 0;
    for (std::size_t j = 0; j < width; ++j) {
      tally +=
          kVoteOf[chunk.leaf_class[64 * j + static_cast<unsigned>(
                                                std::countr_zero(bits[j]))]];
    }
    block.tallies[kTallyLanes * r] += tally;
  }
}

void find_winners_plain(const std::uint64_t* tallies, std::size_t rows,
                        std::uint8_t* classes) {
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint64_t tally = 0;
    for (std::size_t i = 0; i < kTallyLanes; ++i) {
      tally += tallies[kTallyLanes * r + i];
    }
    classes[r] = static_cast<std::uint8_t>(winner(tally));
  }
}

}  // namespace wordoracle::vote_count_kernels
