// The names of the kernels a job offers on this processor, fastest first,
// for tests that check which ones a chooser keeps.
#ifndef WORDORACLE_TESTS_KERNEL_NAMES_H_
#define WORDORACLE_TESTS_KERNEL_NAMES_H_

#include <string_view>
#include <vector>

#include "common/kernel_choice.h"

namespace wordoracle {

template <typename Code>
std::vector<std::string_view> kernel_names(const KernelChoice<Code>& choice) {
  std::vector<std::string_view> names;
  for (const Kernel<Code>& kernel : choice.runnable()) {
    names.push_back(kernel.name);
  }
  return names;
}

}  // namespace wordoracle

#endif  // WORDORACLE_TESTS_KERNEL_NAMES_H_
