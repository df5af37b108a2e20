// The vote count's plain loops, widened to AVX2 by the compiler.
#include "classifier/vote_count_kernels.h"
#include "common/cpu_features.h"

namespace wordoracle::vote_count_kernels {

WORDORACLE_TARGET("avx2,bmi")
void add_votes_avx2(const Chunk& chunk, const Block& block) {
  add_votes_in_loops(chunk, block);
}

}  // namespace wordoracle::vote_count_kernels
