/*
 * Rounds a byte range inward to whole pages and passes it to the kernel as advice.
 */
#include "common/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace wordoracle {
namespace {

void advise(std::uintptr_t begin, std::uintptr_t end, int advice) {
  // A range holding no whole page can round to begin > end, and the unsigned length would wrap.
  if (begin < end) {
    madvise(reinterpret_cast<void*>(begin), end - begin, advice);
  }
}

std::uintptr_t page_size() {
  return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

void populate_for_writing(void* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  // With 4096-byte pages, address 5000 and n 10000 give 8192 to 12288.
  advise((begin + page - 1) / page * page, (begin + n) / page * page,
         MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace wordoracle
