// Runs a program as a child process and collects what it wrote.
//
// The end-to-end tests drive the built executable through this: an exact
// argument vector (any bytes but NUL, empty arguments included, no shell in
// between), an optional environment, and a choice of where standard output
// goes. Standard input is /dev/null; standard error is always captured. The
// child starts with SIGPIPE at its default action, as from a shell, unless
// asked otherwise.
#ifndef WORDORACLE_TESTS_PROCESS_H_
#define WORDORACLE_TESTS_PROCESS_H_

#include <optional>
#include <string>
#include <vector>

namespace wordoracle::testing {

enum class StdoutMode {
  kCapture,  // a pipe read to its end; the bytes land in ProcessResult::out
  kFile,     // opened for writing from RunOptions::stdout_path (e.g. /dev/full)
  kClosed,   // descriptor 1 closed
  kBrokenPipe,  // a pipe whose read end is closed before the child starts
};

struct RunOptions {
  StdoutMode stdout_mode = StdoutMode::kCapture;
  std::string stdout_path;  // for kFile
  // Replaces the environment when set; the child inherits ours otherwise.
  std::optional<std::vector<std::string>> environment;
  // Starts the child with SIGPIPE ignored, as some launchers do.
  bool ignore_sigpipe = false;
};

struct ProcessResult {
  std::string out;       // standard output, for StdoutMode::kCapture
  std::string err;       // standard error
  bool exited = false;   // true iff the child ended through exit
  int exit_status = -1;  // its status, when exited
  int signal = 0;        // the signal that ended it, or 0
  // What the child cost, from wait4: processor time (user and system) and
  // peak resident memory. The peak is measured from the moment of the spawn,
  // while the child still shares our memory, so it is never below the
  // child's own and may be as high as ours.
  double cpu_seconds = 0;
  long max_rss_kib = 0;
};

// Runs program with args as argv[1...] (argv[0] is program) and waits for it.
// Throws std::runtime_error if the child cannot be started.
ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const RunOptions& options = {});

}  // namespace wordoracle::testing

#endif  // WORDORACLE_TESTS_PROCESS_H_
