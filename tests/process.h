// Runs a program as a child process and collects what it wrote and what it
// cost: the one way the end-to-end tests, the limits tests and the
// benchmarks start processes.
//
// The child gets an exact argument vector (any bytes but NUL, empty arguments
// included, no shell in between), an optional environment, optional resource
// limits, and a choice of where standard output and standard error go.
// Standard input is /dev/null. The child starts with no signal blocked and
// SIGPIPE at its default action, as from a shell, unless asked otherwise.
#ifndef WORDORACLE_TESTS_PROCESS_H_
#define WORDORACLE_TESTS_PROCESS_H_

#include <sys/resource.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wordoracle::testing {

enum class StdoutMode {
  kCapture,  // a pipe read to its end; the bytes land in ProcessResult::out
  // As kCapture, but the pipe is non-blocking (O_NONBLOCK on the child's
  // end, as some launchers leave it) and read slowly, a few KiB at a time,
  // so that a child with much to write finds it full again and again.
  kCaptureNonBlockingSlowly,
  kFile,        // opened for writing from RunOptions::stdout_path
  kClosed,      // descriptor 1 closed
  kBrokenPipe,  // a pipe whose read end is closed before the child starts
};

// A limit on the child (setrlimit), set before it runs the program.
struct ResourceLimit {
  int resource;  // RLIMIT_AS, RLIMIT_DATA, RLIMIT_CORE, ...
  rlim_t value;  // the soft and the hard limit
};

struct RunOptions {
  StdoutMode stdout_mode = StdoutMode::kCapture;
  std::string stdout_path;      // for kFile (e.g. /dev/full, /dev/null)
  bool discard_stderr = false;  // /dev/null instead of ProcessResult::err
  // Replaces the environment when set; the child inherits ours otherwise.
  std::optional<std::vector<std::string>> environment;
  // Starts the child with SIGPIPE ignored, as some launchers do.
  bool ignore_sigpipe = false;
  std::vector<ResourceLimit> limits;
};

struct ProcessResult {
  std::string out;       // standard output, when captured
  std::string err;       // standard error, unless discarded
  bool exited = false;   // true iff the child ended through exit
  int exit_status = -1;  // its status, when exited
  int signal = 0;        // the signal that ended it, or 0
  // Wall time from just before the child was created to just after it was
  // reaped, and from wait4 what the child cost: processor time (user and
  // system), minor page faults and peak resident memory. The peak is
  // measured from the moment the child is created, while it still shares
  // our memory, so it is never below the child's own and may be as high as
  // ours.
  double wall_seconds = 0;
  double cpu_seconds = 0;
  long minor_faults = 0;
  long max_rss_kib = 0;
};

// Runs program with args as argv[1...] (argv[0] is program) and waits for it.
// Throws std::runtime_error if the child cannot be started.
ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const RunOptions& options = {});

// True iff the kernel starts program with args as argv[1...] and the
// environment of options; false iff it refuses them as too long (E2BIG). The
// child is killed as soon as it has started: only the acceptance is
// measured. The arguments are taken as pointers, so that probing the longest
// lists costs no copies of them. Throws std::runtime_error on any other
// failure to start.
bool arguments_accepted(const std::string& program,
                        std::span<const char* const> args,
                        const RunOptions& options = {});

}  // namespace wordoracle::testing

#endif  // WORDORACLE_TESTS_PROCESS_H_
