// The vote count in plain C++, as the build's own target compiles it.
#include "classifier/vote_count_kernels.h"

namespace wordoracle::vote_count_kernels {

void add_votes_plain(const Chunk& chunk, const Block& block) {
  add_votes_in_loops(chunk, block);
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
