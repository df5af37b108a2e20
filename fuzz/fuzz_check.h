// The check that the fuzz targets use for what must hold.
//
// A failed check writes the condition and its place to standard error and
// aborts, which both libFuzzer and the corpus driver report as a failure of
// the input at hand. Unlike assert, it is never compiled out.
#ifndef WORDORACLE_FUZZ_FUZZ_CHECK_H_
#define WORDORACLE_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

#endif  // WORDORACLE_FUZZ_FUZZ_CHECK_H_
