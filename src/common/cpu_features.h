// What the processor offers, for code that picks a path by it.
//
// The C library reads the processor's features, and whether the system saves
// the registers they need, before main; asking it issues no instruction, so no
// CPUID, which on a virtual machine leaves the guest each time. Every answer
// here is whether the instructions can run (the C library's ACTIVE), not
// whether the processor has them: features the system does not save, or that
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,... hides, are not offered.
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

// Compiles a function for the instruction sets named, a list as the
// compiler's target attribute takes it ("avx2", "avx512f,avx512bw,..."),
// whatever the build's own target. The function may be called only where a
// query below says those instructions can run.
#define WORDORACLE_TARGET(instruction_sets) \
  __attribute__((target(instruction_sets)))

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
