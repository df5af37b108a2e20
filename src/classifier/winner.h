// The rule that picks a row's class from the classes' scores, the one place
// it is written: the class with the largest score wins, the lowest index on a
// tie. The walk's scores are the means of the trees' distributions, the leaf
// masks' the trees' votes (classifier/forest.h, classifier/leaf_masks.h); a
// vector kernel that picks winners itself is tested against this rule.
#ifndef WORDORACLE_CLASSIFIER_WINNER_H_
#define WORDORACLE_CLASSIFIER_WINNER_H_

#include <array>

#include "resource/format.h"

namespace wordoracle {

// The index of the largest of scores, the lowest on a tie.
template <typename Score>
int winning_class(const std::array<Score, kClassCount>& scores) {
  int best = 0;
  for (int c = 1; c < kClassCount; ++c) {
    if (scores[c] > scores[best]) best = c;
  }
  return best;
}

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_WINNER_H_
