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
  // Every AVX-512 extension is built on the foundation: none runs without
  // it. The C library's tunables cannot hide every extension on its own
  // (AVX512_VBMI stays active when asked to hide it), so hiding AVX512F
  // hides them all.
  const bool foundation = CPU_FEATURE_ACTIVE(AVX512F);
  const struct {
    CpuFeatures feature;
    bool active;
  } features[] = {
      {kAvx2, CPU_FEATURE_ACTIVE(AVX2)},
      {kAvx512F, foundation},
      {kAvx512Bw, foundation && CPU_FEATURE_ACTIVE(AVX512BW)},
      {kAvx512Vbmi, foundation && CPU_FEATURE_ACTIVE(AVX512_VBMI)},
  };
  for (const auto& f : features) {
    if ((needs & f.feature) != 0 && !f.active) return false;
  }
  return true;
}

}  // namespace wordoracle
