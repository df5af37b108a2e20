// Asking the kernel for the pages of fresh memory in one call.
//
// A page of fresh memory comes into the process when it is first written, one
// fault at a time; a few dozen faults cost more than one call that maps them
// all. (Pages of the executable's own file are another matter: a fault maps
// several of them at once, and asking for all of them first measured slower.)
// The call is advice only: a kernel without it (before Linux 5.14) leaves the
// faults to happen, and nothing else changes.
#ifndef WORDORACLE_COMMON_PAGES_H_
#define WORDORACLE_COMMON_PAGES_H_

#include <cstddef>

namespace wordoracle {

// Maps the pages that lie wholly within the n bytes at p, for writing; the
// pages at either end may hold other data and are left as they are.
void populate_for_writing(void* p, std::size_t n);

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_PAGES_H_
