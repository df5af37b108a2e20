#include "common/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/base64.h"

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
  EXPECT_FALSE(has_avx2());
  EXPECT_FALSE(has_avx512_vbmi());
  EXPECT_FALSE(base64_decoder_available(Base64Decoder::kAvx2));
  EXPECT_FALSE(base64_decoder_available(Base64Decoder::kAvx512Vbmi));
  EXPECT_EQ(base64_decoders(),
            (std::vector{Base64Decoder::kPortable, Base64Decoder::kByteWise}));
}

}  // namespace
}  // namespace wordoracle
