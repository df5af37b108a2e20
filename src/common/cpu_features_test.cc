#include "common/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "tests/kernel_names.h"

namespace wordoracle {
namespace {

// true iff the C library was told to hide AVX2 and AVX-512 from this
// process, as CTest's wordoracle_NAME_tests.without_avx2 runs do.
bool features_hidden() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables == nullptr) return false;
  const std::string_view t = tunables;
  return t.find("glibc.cpu.hwcaps=") != std::string_view::npos &&
         t.find("-AVX2") != std::string_view::npos &&
         t.find("-AVX512F") != std::string_view::npos;
}

// The processor still has the features; the C library says they cannot run.
// Code that asked whether the processor has them (the C library's PRESENT)
// would take paths the run was told to stay off, and a processor without them
// would fault there.
TEST(CpuFeaturesTest, HiddenFeaturesAreNeitherOfferedNorChosen) {
  if (!features_hidden()) {
    GTEST_SKIP() << "runs with AVX2 and AVX-512 hidden, as "
                    "wordoracle_common_tests.without_avx2";
  }
  for (const CpuFeatures hidden : {kAvx2, kAvx512F, kAvx512Bw, kAvx512Vbmi}) {
    EXPECT_FALSE(can_run(hidden)) << hidden;
  }
  EXPECT_EQ(kernel_names(base64_decoders()),
            (std::vector<std::string_view>{"portable", "byte-wise"}));
}

// A set of no features can always run, and a set runs iff each of its
// features does.
TEST(CpuFeaturesTest, ASetRunsIffEachOfItsFeaturesRuns) {
  EXPECT_TRUE(can_run(0));
  const CpuFeatures all[] = {kAvx2, kAvx512F, kAvx512Bw, kAvx512Vbmi};
  for (const CpuFeatures a : all) {
    for (const CpuFeatures b : all) {
      EXPECT_EQ(can_run(a | b), can_run(a) && can_run(b)) << a << ", " << b;
    }
  }
}

}  // namespace
}  // namespace wordoracle
