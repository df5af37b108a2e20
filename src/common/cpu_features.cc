#include "common/cpu_features.h"

// The C library's header spells its answers' type _Bool, which clang takes in
// C++ only with GNU extensions on.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif

namespace wordoracle {

bool can_run(CpuFeatures needs) {
  const struct {
    CpuFeatures feature;
    bool active;
  } features[] = {
      {kAvx2, CPU_FEATURE_ACTIVE(AVX2)},
      {kAvx512F, CPU_FEATURE_ACTIVE(AVX512F)},
      {kAvx512Bw, CPU_FEATURE_ACTIVE(AVX512BW)},
      {kAvx512Vbmi, CPU_FEATURE_ACTIVE(AVX512_VBMI)},
  };
  for (const auto& f : features) {
    if ((needs & f.feature) != 0 && !f.active) return false;
  }
  return true;
}

}  // namespace wordoracle
