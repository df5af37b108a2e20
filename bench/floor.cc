// The floor of a classifying run: a static process that embeds the model
// resource file, as the program does, and reads every byte of it once,
// summing them 16 at a time. Nothing the program does with its resource can
// take less than starting such a process and reading that text; bench/run.sh
// times the program against it. Built three ways (bench/CMakeLists.txt):
//
// - wordoracle_floor: reads the text page by page as it sums, taking one
//   fault at a time and asking for each cache line a page before it reads
//   it, and prints the sum;
// - wordoracle_floor_populated (WORDORACLE_FLOOR_POPULATE): first asks for
//   all the text's pages in one call (MADV_POPULATE_READ), then as above:
//   what asking for them first costs, which is why the program does not;
// - wordoracle_word_floor (WORDORACLE_WORD_FLOOR): as the first, then writes
//   "word: label" for each of its arguments, in order, through one growing
//   buffer and one write(2) loop at the end, as any run on those words must.
//   The label is a fixed text of kLabel's 11 bytes: the mean length in bytes
//   of the labels the program gives bench/run.sh's made-up words is 10.7.
#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" const char wordoracle_bench_text_begin[];
extern "C" const char wordoracle_bench_text_end[];

namespace {

std::uint64_t sum_text() {
  const auto* p =
      reinterpret_cast<const unsigned char*>(wordoracle_bench_text_begin);
  const auto* end =
      reinterpret_cast<const unsigned char*>(wordoracle_bench_text_end);
#if defined(WORDORACLE_FLOOR_POPULATE) && defined(MADV_POPULATE_READ)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(p) / page * page;
  madvise(reinterpret_cast<void*>(first),
          reinterpret_cast<std::uintptr_t>(end) - first, MADV_POPULATE_READ);
#endif
  __m128i sums = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    // A page ahead, once a cache line, as the program's decoders ask for the
    // text (common/base64_kernels.h): the processor's own prefetching stops
    // at each page's end.
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    if (address % 64 < 16) {  // one step in four, however the text lies
      __builtin_prefetch(reinterpret_cast<const void*>(address + 4096));
    }
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
  }
  std::uint64_t sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                      static_cast<std::uint64_t>(
                          _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  for (; p < end; ++p) sum += *p;
  return sum;
}

#ifdef WORDORACLE_WORD_FLOOR
constexpr char kLabel[] = "placeholder";

int write_words(int argc, char** argv) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  auto append = [&](const char* bytes, std::size_t n) {
    if (capacity - size < n) {
      while (capacity - size < n) capacity = capacity ? 2 * capacity : 4096;
      buffer = static_cast<char*>(std::realloc(buffer, capacity));
      if (buffer == nullptr) std::abort();
    }
    std::memcpy(buffer + size, bytes, n);
    size += n;
  };
  for (int i = 1; i < argc; ++i) {
    append(argv[i], std::strlen(argv[i]));
    append(": ", 2);
    append(kLabel, sizeof kLabel - 1);
    append("\n", 1);
  }
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = write(1, buffer + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    written += static_cast<std::size_t>(n);
  }
  std::free(buffer);
  return 0;
}
#endif

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  const std::uint64_t sum = sum_text();
#ifdef WORDORACLE_WORD_FLOOR
  // The sum is kept, not printed: the output is the words' lines alone.
  asm volatile("" : : "r"(sum));
  return write_words(argc, argv);
#else
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
#endif
}
