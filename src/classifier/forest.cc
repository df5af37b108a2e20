#include "classifier/forest.h"

#include <algorithm>

#include "classifier/winner.h"
#include "common/pages.h"

namespace wordoracle {
namespace {

// The class of a row whose distributions over trees trees add up to sum.
int best_class(const std::array<double, kClassCount>& sum, std::size_t trees) {
  std::array<double, kClassCount> mean;
  for (int c = 0; c < kClassCount; ++c) {
    mean[c] = sum[c] / static_cast<double>(trees);
  }
  return winning_class(mean);
}

// The node a walk goes to from the split node: the row's cell, 0 or 1, in
// the split's column picks it.
std::uint32_t next_node(const CompactForest::Node& node,
                        const DescriptorRow& row) {
  return node.next[row.value(static_cast<int>(node.feature))];
}

// Adds to sum the distributions of the leaves that row reaches in the trees
// whose nodes start at roots, in tree order, walking them side by side.
// REQUIRES: roots.size() <= kTreesSideBySide.
void add_leaves(std::span<const CompactForest::Node* const> roots,
                const DescriptorRow& row,
                std::span<const std::array<double, kClassCount>> distributions,
                std::array<double, kClassCount>& sum) {
  std::array<std::uint32_t, kTreesSideBySide> at{};
  for (bool walking = true; walking;) {
    walking = false;
    for (std::size_t t = 0; t < roots.size(); ++t) {
      const CompactForest::Node& node = roots[t][at[t]];
      if (node.feature == CompactForest::kLeaf) continue;
      at[t] = next_node(node, row);
      walking = true;
    }
  }
  for (std::size_t t = 0; t < roots.size(); ++t) {
    const auto& distribution = distributions[roots[t][at[t]].next[0]];
    for (int c = 0; c < kClassCount; ++c) sum[c] += distribution[c];
  }
}

}  // namespace

int predict_class(const CompactForest& forest, const DescriptorRow& row) {
  const std::span<const CompactForest::Tree> trees = forest.trees;
  std::array<double, kClassCount> sum{};
  for (std::size_t first = 0; first < trees.size(); first += kTreesSideBySide) {
    const std::size_t count = std::min(kTreesSideBySide, trees.size() - first);
    std::array<const CompactForest::Node*, kTreesSideBySide> roots;
    for (std::size_t t = 0; t < count; ++t) {
      roots[t] = forest.nodes.data() + trees[first + t].first_node;
    }
    add_leaves(std::span(roots).first(count), row, forest.distributions, sum);
  }
  return best_class(sum, trees.size());
}

WalkAsRead::WalkAsRead(std::span<const DescriptorRow> rows)
    : rows_(rows), sums_(rows.size()) {
  // The room is set aside once, and its pages mapped in one call: they are
  // all written (common/pages.h).
  held_nodes_.reserve(kHeldNodes);
  populate_for_writing(held_nodes_.data(),
                       kHeldNodes * sizeof(CompactForest::Node));
}

void WalkAsRead::take(
    std::span<const CompactForest::Node> nodes,
    std::span<const std::array<double, kClassCount>> distributions) {
  if (held_nodes_.size() + nodes.size() > kHeldNodes) walk_held(distributions);
  held_roots_[held_trees_++] = held_nodes_.size();
  held_nodes_.insert(held_nodes_.end(), nodes.begin(), nodes.end());
  if (held_trees_ == held_roots_.size()) walk_held(distributions);
}

void WalkAsRead::walk_held(
    std::span<const std::array<double, kClassCount>> distributions) {
  std::array<const CompactForest::Node*, kTreesSideBySide> roots;
  for (std::size_t t = 0; t < held_trees_; ++t) {
    roots[t] = held_nodes_.data() + held_roots_[t];
  }
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    add_leaves(std::span(roots).first(held_trees_), rows_[r], distributions,
               sums_[r]);
  }
  trees_ += held_trees_;
  held_trees_ = 0;
  held_nodes_.clear();
}

void WalkAsRead::classes(
    std::span<const std::array<double, kClassCount>> distributions,
    std::span<std::uint8_t> classes) {
  walk_held(distributions);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    classes[r] = static_cast<std::uint8_t>(best_class(sums_[r], trees_));
  }
}

}  // namespace wordoracle
