// What the processor offers, for code that picks a path by it.
//
// The C library reads the processor's features, and whether the system saves
// the registers they need, before main; asking it issues no instruction, so no
// CPUID, which on a virtual machine leaves the guest each time.
#ifndef WORDORACLE_COMMON_CPU_FEATURES_H_
#define WORDORACLE_COMMON_CPU_FEATURES_H_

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

// true iff AVX2 instructions can run.
inline bool has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }

// true iff the AVX-512 instructions of byte permutation (AVX512F, AVX512BW and
// AVX512_VBMI) can run, and AVX2 too, which the code that uses them falls
// back on for shorter blocks.
inline bool has_avx512_vbmi() {
  return has_avx2() && CPU_FEATURE_ACTIVE(AVX512F) &&
         CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
}

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_CPU_FEATURES_H_
