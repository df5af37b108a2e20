// The program's entry: the choice between the banner, the help text and a
// classification run, and the one place where a failed run is reported.
#ifndef WORDORACLE_CLI_PROGRAM_H_
#define WORDORACLE_CLI_PROGRAM_H_

#include <span>

namespace wordoracle {

// Exit statuses of the process.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,
};

// Runs the program on its arguments (the program's own name excluded, each a
// NUL-terminated string, used in place and never copied): writes the banner,
// the help text or the result to the file open as out and returns
// kExitSuccess. Any failure, running out of memory included, writes one line
// to the file open as err, nothing more to out, and returns kExitFailure.
int run_program(std::span<const char* const> args, int out, int err);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_PROGRAM_H_
