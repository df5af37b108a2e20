// The command line at its limits: the longest argument list and the longest
// single argument the system passes, every code point, and bytes that are not
// UTF-8. Every run must either succeed, with each word written back byte for
// byte, or fail cleanly with nothing on standard output; it must do so in time
// linear in its input and in bounded memory.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/program.h"
#include "output_checks.h"
#include "process.h"

namespace wordoracle::testing {
namespace {

#ifdef WORDORACLE_SANITIZED
// The sanitizers' shadow memory and bookkeeping make memory figures
// meaningless.
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

// Peak memory allowed to any run. A run holds a few hundred bytes per word
// besides the 2.4 MB resource, and the kernel limits the words to a few MB.
constexpr long kMaxRssKib = 64 * 1024;

// Processor time allowed to the largest runs; they take a few seconds. A step
// that grew with the square of the word count would need far more at the
// hundreds of thousands of words the largest argument list holds.
constexpr double kMaxCpuSeconds = 60;

// Linux refuses a single argument (or environment string) of MAX_ARG_STRLEN =
// 32 pages = 131,072 bytes or more, its terminating NUL included: no argument
// can hold a word of a megabyte. 131,071 bytes is the longest that gets
// through.
constexpr std::size_t kLongestArgument = 32 * 4096 - 1;

// The bytes of code point c in UTF-8's bit layout, surrogates included (as
// ED A0 80 .. ED BF BF, which are themselves ill-formed).
std::string encode(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The number of bytes the arguments take on the new program's stack: the
// program's name and the words with their NULs, and a pointer to each.
std::size_t argument_bytes(std::span<const std::string> args) {
  std::size_t size = program().size() + 1 + sizeof(char*);
  for (const std::string& a : args) size += a.size() + 1 + sizeof(char*);
  return size;
}

// True iff the kernel accepts the words as the program's arguments with an
// empty environment, false iff it refuses them as too long.
bool accepted(std::span<const char* const> words) {
  RunOptions bare;
  bare.environment.emplace();
  return arguments_accepted(program(), words, bare);
}

bool argument_list_fits(const std::vector<std::string>& args) {
  std::vector<const char*> words;
  for (const std::string& a : args) words.push_back(a.c_str());
  return accepted(words);
}

// The words of a list: lead, then the words of table over and over.
std::vector<std::string> cycled(const std::string& lead,
                                std::span<const char* const> table,
                                std::size_t count) {
  std::vector<std::string> words = {lead};
  for (std::size_t i = 0; words.size() < count; ++i)
    words.push_back(table[i % table.size()]);
  return words;
}

// The length of the longest list made by cycled(lead, table, n) that the
// kernel accepts: doubled until refused, then halved in on. The probes pass
// pointers to the table's strings, so the test itself stays small (its own
// peak memory would otherwise show in the child's, see process.h).
std::size_t longest_accepted(const std::string& lead,
                             std::span<const char* const> table) {
  const auto fits = [&](std::size_t n) {
    std::vector<const char*> words = {lead.c_str()};
    for (std::size_t i = 0; words.size() < n; ++i)
      words.push_back(table[i % table.size()]);
    return accepted(words);
  };
  std::size_t fitting = 1, refused = 1024;
  while (fits(refused)) {
    fitting = refused;
    refused *= 2;
  }
  while (refused - fitting > 1) {
    const std::size_t middle = fitting + (refused - fitting) / 2;
    (fits(middle) ? fitting : refused) = middle;
  }
  return fitting;
}

// Runs with an empty environment, so that the whole argument space is the
// words' and the limit found does not depend on who runs the test.
ProcessResult run_bare(const std::vector<std::string>& args) {
  RunOptions options;
  options.environment.emplace();
  return run_process(program(), args, options);
}

// The peak memory measured is never below the run's own, so it is checked
// against the bound as it is. It shows the test's own peak instead when that
// is higher (see process.h); the figure printed says which it is.
void expect_bounded(const ProcessResult& r, const std::string& what) {
  struct rusage own {};
  ::getrusage(RUSAGE_SELF, &own);
  std::cout << "[ measured ] " << what << ": " << r.cpu_seconds
            << " s processor time, "
            << (r.max_rss_kib > own.ru_maxrss ? "" : "at most ")
            << r.max_rss_kib / 1024.0 << " MiB peak memory\n";
  EXPECT_LT(r.cpu_seconds, kMaxCpuSeconds) << what;
  if (kCheckMemory) {
    EXPECT_LT(r.max_rss_kib, kMaxRssKib) << what;
  }
}

// The kernel gives arguments a quarter of the stack size limit, capped at
// 6 MiB. While one lives, the limit our children inherit is at most the usual
// 8 MiB, so that the largest argument list holds 2 MiB whoever runs the test.
// (At 6 MiB, 610,000 one-byte words fit and a run needs 131 MiB; memory grows
// with the words at the same rate.)
class UsualStackLimit {
 public:
  UsualStackLimit() {
    ::getrlimit(RLIMIT_STACK, &saved_);
    struct rlimit usual = saved_;
    if (usual.rlim_cur == RLIM_INFINITY || usual.rlim_cur > kUsual)
      usual.rlim_cur = kUsual;
    ::setrlimit(RLIMIT_STACK, &usual);
  }
  ~UsualStackLimit() { ::setrlimit(RLIMIT_STACK, &saved_); }
  UsualStackLimit(const UsualStackLimit&) = delete;
  UsualStackLimit& operator=(const UsualStackLimit&) = delete;

 private:
  static constexpr rlim_t kUsual = 8 * 1024 * 1024;
  struct rlimit saved_ {};
};

// The largest argument list of short words of every kind (empty, ASCII,
// Greek, a byte that is not UTF-8) is accepted and classified, each word
// written back; the run's cost grows linearly with the words.
TEST(LargestArgumentList, ShortWordsGetOneLineEach) {
  const UsualStackLimit stack_limit;
  static const char* const kShortWords[] = {
      "",         "a",        "I",    "7",  "-h", "ik", "zz", ".",
      "\xce\xa3", "\xce\xb1", "\xff", "\t", "x1", "'",  "\"", "q"};
  const std::size_t n = longest_accepted(lead_words().per_word, kShortWords);
  std::vector<std::string> words =
      cycled(lead_words().per_word, kShortWords, n + 1);
  EXPECT_FALSE(argument_list_fits(words));
  words.pop_back();
  EXPECT_TRUE(argument_list_fits(words));
  std::cout << "[ measured ] largest argument list: " << n << " words, "
            << argument_bytes(words) << " bytes with pointers; ARG_MAX is "
            << ::sysconf(_SC_ARG_MAX) << "\n";
  EXPECT_GT(n, 10000u) << "the system passes unusually few arguments";

  const ProcessResult full = run_bare(words);
  EXPECT_TRUE(has_per_word_lines(words, full)) << n << " words";
  expect_bounded(full, std::to_string(n) + " short words");

  // Twice the words may cost at most a little more than twice the time (the
  // fixed cost of a run makes the ratio smaller); a quadratic step makes it 4.
  words.resize(n / 2);
  const ProcessResult half = run_bare(words);
  EXPECT_TRUE(has_per_word_lines(words, half)) << n / 2 << " words";
  expect_bounded(half, std::to_string(n / 2) + " short words");
  EXPECT_LT(full.cpu_seconds, 3 * half.cpu_seconds + 0.5)
      << "processor time grows faster than the word count";
}

// The joined line of the largest argument list: every word rendered, every
// label appended, in one line.
TEST(LargestArgumentList, JoinedLineHoldsEveryWord) {
  const UsualStackLimit stack_limit;
  static const char* const kWords[] = {"", "a", "ik", "-h", "7", "zz"};
  const std::vector<std::string> words =
      cycled(lead_words().joined, kWords,
             longest_accepted(lead_words().joined, kWords));

  const ProcessResult r = run_bare(words);
  ASSERT_TRUE(has_joined_line(r)) << words.size() << " words";
  // Words without quote marks or backslashes render as themselves between
  // apostrophes.
  std::string rendering = "[";
  for (const std::string& w : words) {
    if (rendering.size() > 1) rendering += ", ";
    rendering += "'" + w + "'";
  }
  rendering += "]: " + std::string(kEventWord);
  EXPECT_TRUE(r.out.starts_with(rendering))
      << "the rendering of the word list is wrong";
  expect_bounded(
      r, "joined line of " + std::to_string(words.size()) + " short words");
}

// One argument as long as the kernel allows, of one-byte, four-byte and
// ill-formed characters and of capital omegas (ω has no column and marks
// nothing), after each lead word. One byte more and the kernel refuses the
// argument: a word of a megabyte cannot be given.
TEST(LongestArgument, IsClassified) {
  const std::string ascii(kLongestArgument, 'a');
  std::string astral;
  while (astral.size() + 4 <= kLongestArgument) astral += "\xf0\x9f\x98\x80";
  astral.resize(kLongestArgument, 'b');
  const std::string ill_formed(kLongestArgument, '\xff');
  std::string omega;
  while (omega.size() + 2 <= kLongestArgument) omega += "\xce\xa9";
  omega.resize(kLongestArgument, 'c');

  for (const std::string& lead : {lead_words().per_word, lead_words().joined}) {
    for (const std::string& word : {ascii, astral, ill_formed, omega}) {
      const std::vector<std::string> words = {lead, word};
      const ProcessResult r = run_bare(words);
      const std::string what =
          "lead [" + lead + "], word [" + shown(word) + "]";
      if (lead == lead_words().per_word) {
        EXPECT_TRUE(has_per_word_lines(words, r)) << what;
      } else {
        EXPECT_TRUE(has_joined_line(r)) << what;
      }
      expect_bounded(r, what);
    }
  }

  EXPECT_TRUE(argument_list_fits(std::vector<std::string>{ascii}));
  EXPECT_FALSE(argument_list_fits(std::vector<std::string>{ascii + "a"}));
  EXPECT_FALSE(
      argument_list_fits(std::vector<std::string>{std::string(1 << 20, 'a')}));
}

// Splits words into runs of at most max_bytes of arguments, each opened by
// lead.
std::vector<std::vector<std::string>> into_runs(
    const std::vector<std::string>& words, const std::string& lead,
    std::size_t max_bytes) {
  std::vector<std::vector<std::string>> runs;
  std::size_t bytes = max_bytes;
  for (const std::string& w : words) {
    if (bytes + w.size() + 1 > max_bytes) {
      runs.push_back({lead});
      bytes = lead.size() + 1;
    }
    runs.back().push_back(w);
    bytes += w.size() + 1;
  }
  return runs;
}

// Every code point from U+0001 to U+10FFFF (NUL cannot be an argument),
// surrogates as their ill-formed three-byte encodings, 64 to a word, so each
// one lands on a position the descriptors look at.
TEST(EveryCodePoint, IsWrittenBackUnchanged) {
  std::vector<std::string> words;
  std::vector<char32_t> firsts;  // the first code point of each word
  std::string word;
  int count = 0;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (count == 0) firsts.push_back(c);
    word += encode(c);
    if (++count == 64 || c == 0x10FFFF) {
      words.push_back(std::move(word));
      word.clear();
      count = 0;
    }
  }
  for (const std::string& lead : {lead_words().per_word, lead_words().joined}) {
    std::size_t first_word = 0;
    for (const std::vector<std::string>& run :
         into_runs(words, lead, 256 * 1024)) {
      const ProcessResult r = run_process(program(), run);
      char range[64];
      std::snprintf(range, sizeof range, "U+%04X..",
                    static_cast<unsigned>(firsts[first_word]));
      const std::string what = "lead [" + lead + "], code points from " + range;
      if (lead == lead_words().per_word) {
        EXPECT_TRUE(has_per_word_lines(run, r)) << what;
      } else {
        EXPECT_TRUE(has_joined_line(r)) << what;
      }
      if (kCheckMemory) {
        EXPECT_LT(r.max_rss_kib, kMaxRssKib) << what;
      }
      first_word += run.size() - 1;
    }
  }
}

// Bytes that are no UTF-8: each byte from 0x80 to 0xFF alone, surrogates,
// overlong forms, the old five- and six-byte forms, values above U+10FFFF,
// cut sequences, and such bytes between valid text. Every word comes back
// byte for byte in its line; alone, each gives one line.
TEST(IllFormedBytes, AreWrittenBackUnchanged) {
  std::vector<std::string> words;
  for (int b = 0x80; b <= 0xFF; ++b)
    words.push_back(std::string(1, static_cast<char>(b)));
  for (const char* w : {
           "\xed\xa0\x80",
           "\xed\xbf\xbf",
           "\xed\xb2\x80",              // surrogates
           "\xed\xa0\xbd\xed\xb8\x80",  // a pair, each half encoded alone
           "\xc0\xaf",
           "\xc1\xbf",
           "\xe0\x80\xaf",
           "\xe0\x9f\xbf",
           "\xf0\x80\x80\xaf",
           "\xf0\x8f\xbf\xbf",  // overlong forms
           "\xf8\x88\x80\x80\x80",
           "\xfc\x84\x80\x80\x80\x80",  // five and six bytes
           "\xf4\x90\x80\x80",
           "\xf7\xbf\xbf\xbf",  // above U+10FFFF
           "\xe2\x82",
           "\xf0\x9f\x98",
           "\xc3",  // cut short
           "\x80\x80\x80\x80",
           "\xfe\xff\xfe\xff",
           "caf\xc3",
           "\xc3\xa9t\xe9",
           "a\xed"
           "b\xa0"
           "c\x80",
           "\xce\xb1\xce\xce\xb2",
       }) {
    words.push_back(w);
  }
  for (const std::string& lead : {lead_words().per_word, lead_words().joined}) {
    std::vector<std::string> run = {lead};
    run.insert(run.end(), words.begin(), words.end());
    const ProcessResult r = run_process(program(), run);
    if (lead == lead_words().per_word) {
      EXPECT_TRUE(has_per_word_lines(run, r)) << "lead [" << lead << "]";
    } else {
      EXPECT_TRUE(has_joined_line(r)) << "lead [" << lead << "]";
    }
  }
  for (const std::string& w : words) {
    const ProcessResult r = run_process(program(), {w});
    EXPECT_TRUE(r.out.starts_with("[") ? has_joined_line(r)
                                       : has_per_word_lines({w}, r))
        << "[" << shown(w) << "] alone";
  }
}

// A classifying run whose output cannot be delivered never ends with status
// 0: a full disk and a closed standard output give status 1 and one line on
// standard error; a reader gone ends the run by SIGPIPE, or with status 1 when
// SIGPIPE is ignored. The large list makes output far beyond any buffer.
TEST(UndeliveredOutput, FailsTheClassifyingRun) {
  const LeadWords& lead = lead_words();
  std::vector<std::vector<std::string>> lists = {{lead.per_word},
                                                 {lead.joined},
                                                 {lead.per_word, "oracle", ""},
                                                 {lead.joined, "oracle", ""}};
  std::vector<std::string> many = {lead.per_word};
  many.resize(20000, "oracle");
  lists.push_back(many);

  for (const std::vector<std::string>& words : lists) {
    const std::string what = "[" + words[0] + "] and " +
                             std::to_string(words.size() - 1) + " more words";
    for (const StdoutMode mode : {StdoutMode::kFile, StdoutMode::kClosed}) {
      RunOptions options;
      options.stdout_mode = mode;
      options.stdout_path = "/dev/full";
      const ProcessResult r = run_process(program(), words, options);
      const std::string where =
          mode == StdoutMode::kFile ? "/dev/full" : "closed stdout";
      ASSERT_TRUE(r.exited) << what << ", " << where << ": signal " << r.signal;
      EXPECT_EQ(r.exit_status, 1) << what << ", " << where;
      EXPECT_TRUE(
          r.err.starts_with("wordoracle: cannot write to standard output: ") &&
          r.err.find('\n') == r.err.size() - 1)
          << what << ", " << where << ": " << r.err;
    }

    RunOptions broken;
    broken.stdout_mode = StdoutMode::kBrokenPipe;
    const ProcessResult quiet = run_process(program(), words, broken);
    EXPECT_FALSE(quiet.exited)
        << what << ", broken pipe: status " << quiet.exit_status;
    EXPECT_EQ(quiet.signal, SIGPIPE) << what << ", broken pipe";
    EXPECT_EQ(quiet.err, "") << what << ", broken pipe";

    broken.ignore_sigpipe = true;
    const ProcessResult loud = run_process(program(), words, broken);
    ASSERT_TRUE(loud.exited) << what << ", broken pipe, SIGPIPE ignored";
    EXPECT_EQ(loud.exit_status, 1) << what << ", broken pipe, SIGPIPE ignored";
    EXPECT_TRUE(
        loud.err.starts_with("wordoracle: cannot write to standard output: ") &&
        loud.err.find('\n') == loud.err.size() - 1)
        << what << ", broken pipe, SIGPIPE ignored: " << loud.err;
  }
}

#ifndef WORDORACLE_SANITIZED  // the limits' tests, which the sanitizers skip
// Memory that runs out ends a run as every other failure does: status 1,
// exactly one line on standard error, nothing on standard output, no signal
// and no core.
void expect_out_of_memory(const ProcessResult& r, const std::string& what) {
  ASSERT_TRUE(r.exited) << what << ": signal " << r.signal;
  EXPECT_EQ(r.exit_status, 1) << what;
  EXPECT_EQ(r.err, "wordoracle: out of memory\n") << what;
  EXPECT_TRUE(r.out.empty()) << what << ": standard output is not empty";
}

// The words of a run: the lead word of per-word lines, then numbers.
std::vector<std::string> numbered_words(std::size_t count) {
  std::vector<std::string> words = {lead_words().per_word};
  for (std::size_t i = 1; i < count; ++i) words.push_back(std::to_string(i));
  return words;
}
#endif

// Each list needs far more than its limit allows (the word list's views
// alone take 16 bytes a word, and the executable's own mapping takes more
// than half of 8 MiB), so each run fails, at whichever allocation the limit
// meets first.
TEST(OutOfMemory, EndsWithOneLine) {
#ifdef WORDORACLE_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space and "
                  "cannot start under these limits";
#else
  const struct {
    const char* limit;
    int resource;
    rlim_t value;
    std::size_t words;
  } cases[] = {
      {"address space 8 MiB", RLIMIT_AS, 8 << 20, 100000},
      {"address space 6 MiB", RLIMIT_AS, 6 << 20, 70000},
      {"data 1 MiB", RLIMIT_DATA, 1 << 20, 100000},
      {"data 2 MiB", RLIMIT_DATA, 2 << 20, 100000},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.limits = {{c.resource, c.value}, {RLIMIT_CORE, 0}};
    const ProcessResult r =
        run_process(program(), numbered_words(c.words), options);
    expect_out_of_memory(
        r, std::string(c.limit) + ", " + std::to_string(c.words) + " words");
  }
#endif
}

// A run on fewer than 16 words walks each tree as the reader hands it over
// and holds no tree, so its data are what the C library's start-up and the
// allocator's first stretch of heap take: no more than a run that prints the
// help. Whatever keeps the forest's compact nodes (a reader that sets aside
// room for them all, a walk that keeps the nodes it has walked, a run that
// keeps the forest, as one on 16 words does) adds their room, which is more
// than 100 KiB for the stored forest on any machine. The limit is that need
// and a quarter more: room for a C library or compiler that starts in some
// pages more, and, while the start-up needs less than four times the nodes'
// room, below what a run that keeps them needs. The runs have an empty
// environment, from which the allocator would take settings that change its
// heap's first stretch.
constexpr rlim_t kFewWordsDataLimit = 240 << 10;

TEST(OutOfMemory, FewWordsRunWithoutTheForestsRoom) {
#ifdef WORDORACLE_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve terabytes of address space and "
                  "cannot start under a data limit";
#else
  RunOptions options;
  options.environment.emplace();
  options.limits = {{RLIMIT_DATA, kFewWordsDataLimit}, {RLIMIT_CORE, 0}};
  const ProcessResult help = run_process(program(), {"-h"}, options);
  ASSERT_TRUE(help.exited && help.exit_status == 0)
      << "the help needs more than " << kFewWordsDataLimit / 1024
      << " KiB of data: the C library starts in more than the limit allows";

  const struct {
    std::size_t words;
    bool fits;
  } cases[] = {{1, true}, {15, true}, {16, false}};
  for (const auto& c : cases) {
    const std::vector<std::string> words = numbered_words(c.words);
    const ProcessResult r = run_process(program(), words, options);
    const std::string what = std::to_string(c.words) + " words, data " +
                             std::to_string(kFewWordsDataLimit / 1024) + " KiB";
    if (c.fits) {
      EXPECT_TRUE(has_per_word_lines(words, r)) << what;
    } else {
      expect_out_of_memory(r, what);
    }
  }
#endif
}

// The stack size limit below which the C library cannot start the program,
// with an empty environment and a short word: the kernel leaves a gap of up
// to 8 KiB at random between the argument strings and the pointers to them,
// and the C library's start-up reaches about 5 KiB below that. The arguments
// and the environment raise the floor by the space they take.
constexpr rlim_t kCLibraryStackFloor = 16 * 1024;

// A stack size limit, from the C library's floor upward, ends a run with its
// result or with the one-line failure: never on a signal, never part way. The
// kernel places the stack at random, so each small limit is tried several
// times (at the floor, the run fails more often than not). With the floor and
// the run's need together, the run always succeeds; below that, which of the
// two it gives depends on where the stack lies. The kernel starts a program
// only if its strings fit in the limit and its strings and their pointers in
// the larger of 128 KiB and a quarter of the limit: 100,000 words run only at
// limits of megabytes.
TEST(StackLimit, EndsWithTheResultOrOneLine) {
#ifdef WORDORACLE_SANITIZED
  GTEST_SKIP() << "the sanitizers' frames are larger and their run-time "
                  "starts with stack of its own, so the run's measured need "
                  "does not hold for them";
#else
  const auto sweep = [](const std::vector<std::string>& words) {
    const rlim_t floor =
        (kCLibraryStackFloor + argument_bytes(words) + 4095) / 4096 * 4096;
    std::vector<rlim_t> limits;
    for (rlim_t k = floor; k <= floor + 48 * 1024; k += 4096)
      limits.push_back(k);
    for (rlim_t m : {1, 6, 8, 64}) limits.push_back(m << 20);
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());

    int successes = 0, failures = 0;
    for (const rlim_t limit : limits) {
      RunOptions options;
      options.environment.emplace();
      options.limits = {{RLIMIT_STACK, limit}, {RLIMIT_CORE, 0}};
      if (!arguments_accepted(program(), pointers, options)) continue;
      const std::string what = std::to_string(words.size()) +
                               " words, stack limit " +
                               std::to_string(limit / 1024) + " KiB";
      // Where the random gap decides, often enough that both outcomes show.
      const int rounds =
          limit < floor + kStackNeed ? 16 : (limit < (1 << 20) ? 4 : 1);
      for (int round = 0; round < rounds; ++round) {
        const ProcessResult r = run_process(program(), words, options);
        ASSERT_TRUE(r.exited) << what << ": signal " << r.signal;
        if (r.exit_status == 0) {
          ++successes;
          EXPECT_TRUE(has_per_word_lines(words, r)) << what;
        } else {
          ++failures;
          EXPECT_EQ(r.exit_status, 1) << what;
          EXPECT_EQ(r.err, "wordoracle: stack limit too small\n") << what;
          EXPECT_TRUE(r.out.empty())
              << what << ": standard output is not empty";
          EXPECT_LT(limit, floor + kStackNeed)
              << what << ": the run fails where the stack has room for it";
        }
      }
    }
    std::cout << "[ measured ] " << words.size() << " words: " << successes
              << " runs succeeded, " << failures
              << " failed for want of stack\n";
    EXPECT_GT(successes, 0) << words.size() << " words";
    if (words.size() < 100000) {
      EXPECT_GT(failures, 0) << words.size() << " words: no limit is too small";
    }
  };
  for (const std::size_t count : {1, 1000, 100000})
    sweep(numbered_words(count));
#endif
}

}  // namespace
}  // namespace wordoracle::testing
