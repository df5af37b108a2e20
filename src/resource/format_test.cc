#include "resource/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/error.h"

namespace wordoracle {
namespace {

// The message ClassWeights::check names for count weights, or "" when it
// passes them.
std::string weights_fault(const std::vector<double>& weights) {
  std::vector<std::uint8_t> bytes(weights.size() * sizeof(double));
  std::memcpy(bytes.data(), weights.data(), bytes.size());
  FormatFault fault;
  if (ClassWeights::check(bytes.data(), weights.size() / kClassCount, 3, 10,
                          fault)) {
    EXPECT_FALSE(fault.named());
    return "";
  }
  try {
    fault.raise();
  } catch (const Error& e) {
    return e.what();
  }
  return "not raised";
}

// Every weight of runs of 1 to 9 nodes is checked, whatever its place among
// the others: one unsound weight anywhere, beside sound ones of every kind,
// is named by its node and class, and the first of two is named.
TEST(ClassWeightsTest, NamesTheFirstUnsoundWeightWhereverItStands) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const double sound[] = {0, -0.0, 1, 0.5, kMax,
                          std::numeric_limits<double>::denorm_min(), 295};
  const double unsound[] = {kInfinity,
                            -kInfinity,
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(),
                            -1,
                            -std::numeric_limits<double>::denorm_min(),
                            -kMax};
  for (std::size_t nodes = 1; nodes <= 9; ++nodes) {
    std::vector<double> weights(nodes * kClassCount);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      weights[i] = sound[i % std::size(sound)];
    }
    EXPECT_EQ(weights_fault(weights), "") << nodes << " nodes";
    for (std::size_t i = 0; i < weights.size(); ++i) {
      for (const double bad : unsound) {
        std::vector<double> faulty = weights;
        faulty[i] = bad;
        const std::string expected =
            "model resource: tree 3, node " +
            std::to_string(10 + i / kClassCount) + ": class weight " +
            std::to_string(i % kClassCount) +
            " not a finite non-negative number";
        EXPECT_EQ(weights_fault(faulty), expected)
            << nodes << " nodes, weight " << i << " = " << bad;
        // A later unsound weight does not hide it.
        faulty.back() = -1;
        EXPECT_EQ(weights_fault(faulty), expected)
            << nodes << " nodes, weight " << i << " = " << bad;
      }
    }
  }
}

TEST(ClassWeightsTest, SoundMeansFiniteAndNotNegative) {
  EXPECT_TRUE(ClassWeights::is_sound(0));
  EXPECT_TRUE(ClassWeights::is_sound(-0.0));
  EXPECT_TRUE(ClassWeights::is_sound(std::numeric_limits<double>::max()));
  EXPECT_TRUE(ClassWeights::is_sound(std::numeric_limits<double>::min()));
  EXPECT_FALSE(ClassWeights::is_sound(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(ClassWeights::is_sound(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(
      ClassWeights::is_sound(-std::numeric_limits<double>::denorm_min()));
}

}  // namespace
}  // namespace wordoracle
