// The one way a word list is predicted: the classes of its words, each the
// class the walk of the forest (classifier/forest.h) gives the word's
// descriptor row, found the way that suits the list.
//
// Fewer than kLeafMasksFrom words are described first and walked through the
// trees as the forest reader hands them over (WalkAsRead), so the forest is
// never kept whole. From kLeafMasksFrom words on, the reader keeps the forest
// and it is laid out as leaf masks (classifier/leaf_masks.h), which find a
// row's leaves from the few cells it marks at a fraction of a walk's cost,
// once their set-up is paid. A forest that the masks cannot take (a tree of
// more than 64 leaves, or a leaf of more than one class: a trained forest has
// neither) is walked row by row instead.
//
// Use: make the prediction, hand sink() to the forest reader, then, once the
// reader has given the forest, call classes().
#ifndef WORDORACLE_CLASSIFIER_WORD_LIST_PREDICTION_H_
#define WORDORACLE_CLASSIFIER_WORD_LIST_PREDICTION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "classifier/forest.h"
#include "descriptors/descriptors.h"
#include "resource/forest_reader.h"

namespace wordoracle {

class WordListPrediction {
 public:
  // The list length from which the leaf masks are set up: a whole process
  // takes no more time with them than with the walks from about here on
  // (docs/performance.md).
  static constexpr std::size_t kLeafMasksFrom = 16;

  // REQUIRES: words outlives the prediction.
  explicit WordListPrediction(std::span<const std::string_view> words);
  WordListPrediction(const WordListPrediction&) = delete;
  WordListPrediction& operator=(const WordListPrediction&) = delete;

  // The sink the forest reader is to hand its trees to, or null if the
  // reader is to keep the forest.
  TreeSink* sink() { return walk_ ? &*walk_ : nullptr; }

  // classes[i] = the class index of words[i], for each i. forest is what the
  // reader gave, given sink(). Call once.
  // REQUIRES: classes.size() == words.size().
  void classes(const CompactForest& forest, std::span<std::uint8_t> classes);

 private:
  std::span<const std::string_view> words_;
  std::vector<DescriptorRow> rows_;  // of a short list
  std::optional<WalkAsRead> walk_;   // of a short list
};

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_WORD_LIST_PREDICTION_H_
