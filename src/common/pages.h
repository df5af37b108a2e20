// Asking the kernel for the pages of a range of memory in one call.
//
// A page comes into the process when it is first touched, one fault at a
// time; a few dozen faults cost more than one call that maps them all. Both
// calls are advice only: a kernel without them (before Linux 5.14) leaves
// the faults to happen, and nothing else changes.
#ifndef WORDORACLE_COMMON_PAGES_H_
#define WORDORACLE_COMMON_PAGES_H_

#include <cstddef>

namespace wordoracle {

// Maps every page that holds a byte of the n bytes at p, for reading.
void populate_for_reading(const void* p, std::size_t n);

// Maps the pages that lie wholly within the n bytes at p, for writing; the
// pages at either end may hold other data and are left as they are.
void populate_for_writing(void* p, std::size_t n);

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_PAGES_H_
