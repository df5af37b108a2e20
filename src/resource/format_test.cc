#include "resource/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"

namespace wordoracle {
namespace {

// The message of the first fault ClassWeights::decode_from names in the
// weights of nodes 10, 11, ... of tree 3, decoded one after the other as the
// reader decodes them, or "" when it passes them all.
std::string weights_fault(const std::vector<double>& weights) {
  std::vector<std::uint8_t> bytes(weights.size() * sizeof(double));
  std::memcpy(bytes.data(), weights.data(), bytes.size());
  FormatFault fault;
  for (std::size_t node = 0; node < weights.size() / kClassCount; ++node) {
    ClassWeights decoded;
    if (!decoded.decode_from(bytes.data() + node * ClassWeights::kEncodedLength,
                             3, 10 + node, fault)) {
      try {
        fault.raise();
      } catch (const Error& e) {
        return e.what();
      }
    }
    EXPECT_FALSE(fault.named());
    for (int c = 0; c < kClassCount; ++c) {
      EXPECT_EQ(std::memcmp(&decoded.weights[c],
                            &weights[node * kClassCount + c], sizeof(double)),
                0);
    }
  }
  return "";
}

// Every weight of a node is checked, whatever its place among the others:
// one unsound weight anywhere in a run of nodes, beside sound ones of every
// kind, is named by its node and class, and the first of two is named; sound
// weights come out as they are, bit for bit.
TEST(ClassWeightsTest, NamesTheFirstUnsoundWeightWhereverItStands) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const double sound[] = {
      0, -0.0, 1, 0.5, kMax, std::numeric_limits<double>::denorm_min(), 295};
  const double unsound[] = {kInfinity,
                            -kInfinity,
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(),
                            -1,
                            -std::numeric_limits<double>::denorm_min(),
                            -kMax};
  for (std::size_t nodes = 1; nodes <= 3; ++nodes) {
    std::vector<double> weights(nodes * kClassCount);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      weights[i] = sound[i % std::size(sound)];
    }
    EXPECT_EQ(weights_fault(weights), "") << nodes << " nodes";
    for (std::size_t i = 0; i < weights.size(); ++i) {
      for (const double bad : unsound) {
        std::vector<double> faulty = weights;
        faulty[i] = bad;
        const std::string expected = "model resource: tree 3, node " +
                                     std::to_string(10 + i / kClassCount) +
                                     ": class weight " +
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
  EXPECT_FALSE(
      ClassWeights::is_sound(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(
      ClassWeights::is_sound(-std::numeric_limits<double>::denorm_min()));
}

// The quick check of ClassWeights::kLargestPositiveBits implies soundness:
// every bit pattern up to the bound is a sound weight, and the bound is the
// largest finite number, so the pattern after it (infinity) is not. -0.0 is
// the one sound weight above it.
TEST(ClassWeightsTest, TheQuickCheckOfBitsImpliesSoundness) {
  const auto weight = [](std::uint64_t bits) {
    return std::bit_cast<double>(bits);
  };
  constexpr std::uint64_t kBound = ClassWeights::kLargestPositiveBits;
  EXPECT_EQ(weight(kBound), std::numeric_limits<double>::max());
  for (const std::uint64_t bits :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x000FFFFFFFFFFFFF},
        std::uint64_t{0x0010000000000000}, std::uint64_t{0x3FF0000000000000},
        kBound - 1, kBound}) {
    EXPECT_TRUE(ClassWeights::is_sound(weight(bits))) << std::hex << bits;
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = random() % (kBound + 1);
    ASSERT_TRUE(ClassWeights::is_sound(weight(bits))) << std::hex << bits;
  }
  EXPECT_FALSE(ClassWeights::is_sound(weight(kBound + 1)));
  EXPECT_TRUE(ClassWeights::is_sound(weight(std::uint64_t{1} << 63)));
}

}  // namespace
}  // namespace wordoracle
