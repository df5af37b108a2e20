#include "resource/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace wordoracle {
namespace {

// The quick test of a split passes only splits the full rule passes, and
// passes the usual split: its left child next, its threshold 0.5.
TEST(NodeRecordTest, UsualSplitTestPassesOnlySoundSplits) {
  const double thresholds[] = {NodeRecord::kUsualThreshold, 1.0, -0.5,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
  const std::int64_t features[] = {-2, 0, 5599, 5600};
  int usual = 0;
  for (const std::size_t node_count : {1u, 2u, 5u, 9u}) {
    for (std::size_t node = 0; node < node_count; ++node) {
      const std::int64_t n = static_cast<std::int64_t>(node);
      const std::int64_t count = static_cast<std::int64_t>(node_count);
      const std::int64_t children[] = {
          -1,    0,         n,
          n + 1, n + 2,     count - 1,
          count, count + 1, std::numeric_limits<std::int64_t>::max()};
      for (const std::int64_t left : children) {
        for (const std::int64_t right : children) {
          for (const std::int64_t feature : features) {
            for (const double threshold : thresholds) {
              const auto bits = std::bit_cast<std::uint64_t>(threshold);
              const auto l = static_cast<std::uint64_t>(left);
              const auto r = static_cast<std::uint64_t>(right);
              const auto f = static_cast<std::uint64_t>(feature);
              const bool is_usual =
                  NodeRecord::is_usual_split(l, r, f, bits, node, node_count);
              const bool expected = left == n + 1 && right > left &&
                                    right < count && feature >= 0 &&
                                    feature < kFeatureCount &&
                                    threshold == NodeRecord::kUsualThreshold;
              EXPECT_EQ(is_usual, expected)
                  << left << " " << right << " " << feature << " " << threshold
                  << " " << node << "/" << node_count;
              if (is_usual) {
                ++usual;
                EXPECT_TRUE(NodeRecord::is_sound_split(l, r, f, bits, node,
                                                       node_count));
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(usual, 0);
}

}  // namespace
}  // namespace wordoracle
