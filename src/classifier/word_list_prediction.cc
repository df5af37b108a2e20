#include "classifier/word_list_prediction.h"

#include <algorithm>
#include <string>

#include "classifier/leaf_masks.h"

namespace wordoracle {

WordListPrediction::WordListPrediction(std::span<const std::string_view> words)
    : words_(words) {
  if (words.size() < kLeafMasksFrom) {
    rows_.resize(words.size());
    std::u32string code_points;
    generate_descriptors(words, rows_, code_points);
    walk_.emplace(rows_);
  }
}

void WordListPrediction::classes(const CompactForest& forest,
                                 std::span<std::uint8_t> classes) {
  if (walk_) {
    walk_->classes(forest.distributions, classes);
    return;
  }
  // The masks' memory is let go once the classes are known.
  if (const auto masks = LeafMasks::of(forest)) {
    masks->predict(words_, classes);
    return;
  }
  // Rows a block at a time, which stay in the processor's cache from their
  // description to their walks.
  constexpr std::size_t kBlockRows = LeafMasks::kBlockRows;
  std::vector<DescriptorRow> rows(std::min(words_.size(), kBlockRows));
  std::u32string code_points;
  for (std::size_t first = 0; first < words_.size(); first += kBlockRows) {
    const std::size_t count = std::min(kBlockRows, words_.size() - first);
    generate_descriptors(words_.subspan(first, count),
                         std::span(rows).first(count), code_points);
    for (std::size_t i = 0; i < count; ++i) {
      classes[first + i] =
          static_cast<std::uint8_t>(predict_class(forest, rows[i]));
    }
  }
}

}  // namespace wordoracle
