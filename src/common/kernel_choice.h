// The one chooser of kernels, for every job that has kernels for several
// instruction sets: base64 decoding (common/base64.h), the forest reader's
// class weights (resource/forest_reader.h) and the leaf masks' vote count
// (classifier/leaf_masks.h).
//
// A job lists its kernels fastest first, each with a name and the processor
// features it needs (common/cpu_features.h); the list keeps those the
// processor runs, in order, and is made once, the first time the job asks for
// it. A caller takes best(), the first; a test forces any other of runnable()
// by handing it where best() would go. The last kernel of every list needs no
// feature, so no list is empty: it is the plain form of the job's rule, which
// every other kernel must agree with.
#ifndef WORDORACLE_COMMON_KERNEL_CHOICE_H_
#define WORDORACLE_COMMON_KERNEL_CHOICE_H_

#include <cassert>
#include <span>
#include <string_view>
#include <vector>

#include "common/cpu_features.h"

namespace wordoracle {

// A kernel of a job: Code is what the job calls, a function or a few.
template <typename Code>
struct Kernel {
  std::string_view name;  // "avx512", "avx2", "plain", ...
  CpuFeatures needs;
  Code code;
};

template <typename Code>
class KernelChoice {
 public:
  // Adds the kernel if the processor runs it. Kernels are added fastest
  // first; the last needs no feature.
  KernelChoice& add(std::string_view name, CpuFeatures needs, Code code) {
    if (can_run(needs)) kernels_.push_back({name, needs, code});
    return *this;
  }

  // The fastest kernel the processor runs.
  // REQUIRES: a kernel that needs no feature was added.
  const Kernel<Code>& best() const {
    assert(!kernels_.empty() && kernels_.back().needs == 0);
    return kernels_.front();
  }

  // Every kernel the processor runs, fastest first.
  std::span<const Kernel<Code>> runnable() const { return kernels_; }

  // The kernel named name, or null iff the processor does not run it.
  const Kernel<Code>* find(std::string_view name) const {
    for (const Kernel<Code>& kernel : kernels_) {
      if (kernel.name == name) return &kernel;
    }
    return nullptr;
  }

 private:
  // Made at run time, by code: a table of function addresses would have to
  // be relocated at start-up into pages of its own.
  std::vector<Kernel<Code>> kernels_;
};

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_KERNEL_CHOICE_H_
