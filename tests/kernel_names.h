// The names of the kernels a job offers on this processor, fastest first,
// for tests that check which ones a chooser keeps, and of those it leaves out,
// for the one line that says a job's tests do not run them.
#ifndef WORDORACLE_TESTS_KERNEL_NAMES_H_
#define WORDORACLE_TESTS_KERNEL_NAMES_H_

#include <initializer_list>
#include <string>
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

// Those of names that the processor cannot run, as a list for a skip line:
// "avx512, avx2", or empty if it runs them all.
template <typename Code>
std::string kernels_not_run(const KernelChoice<Code>& choice,
                            std::initializer_list<std::string_view> names) {
  std::string missing;
  for (const std::string_view name : names) {
    if (choice.find(name) != nullptr) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return missing;
}

}  // namespace wordoracle

#endif  // WORDORACLE_TESTS_KERNEL_NAMES_H_
