// What the processor offers, for the one chooser of kernels
// (common/kernel_choice.h).
//
// The C library reads the processor's features, and whether the system saves
// the registers they need, before main; asking it issues no instruction, so no
// CPUID, which on a virtual machine leaves the guest each time. Every answer
// here is whether the instructions can run (the C library's ACTIVE), not
// whether the processor has them: features the system does not save, or that
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,... hides, are not offered.
//
// Nothing else in the program asks the processor: a job with kernels for
// several instruction sets lists them with the features each needs, and the
// chooser asks here.
#ifndef WORDORACLE_COMMON_CPU_FEATURES_H_
#define WORDORACLE_COMMON_CPU_FEATURES_H_

#include <cstdint>

// Compiles a function for the instruction sets named, a list as the
// compiler's target attribute takes it ("avx2", "avx512f,avx512bw,..."),
// whatever the build's own target. The function may be called only where
// can_run() says those instructions can run.
#define WORDORACLE_TARGET(instruction_sets) \
  __attribute__((target(instruction_sets)))

namespace wordoracle {

// The processor features a kernel may need, as bits of a set.
using CpuFeatures = std::uint32_t;
inline constexpr CpuFeatures kAvx2 = 1u << 0;
inline constexpr CpuFeatures kAvx512F = 1u << 1;
inline constexpr CpuFeatures kAvx512Bw = 1u << 2;
inline constexpr CpuFeatures kAvx512Vbmi = 1u << 3;

// true iff the instructions of every feature in needs can run (an empty set
// always can).
bool can_run(CpuFeatures needs);

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_CPU_FEATURES_H_
