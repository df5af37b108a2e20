// The program's entry: the choice between the banner, the help text and a
// classification run, and the one place where a failed run is reported.
#ifndef WORDORACLE_CLI_PROGRAM_H_
#define WORDORACLE_CLI_PROGRAM_H_

#include <cstddef>
#include <span>

namespace wordoracle {

// Exit statuses of the process.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,
};

// The stack a run may take below run_program's frame, at most. A run needs
// about 4 KiB there (its deepest point, measured by painting the stack, lies
// in the key build and the classification, and is the same for 1 word and
// for 100,000; a failure unwinding as an exception reaches about as deep);
// four times that leaves room for the code to grow.
inline constexpr std::size_t kStackNeed = 16 * 1024;

// Runs the program on its arguments (the program's own name excluded, each a
// NUL-terminated string, used in place and never copied): writes the banner,
// the help text or the result to the file open as out and returns
// kExitSuccess. Any failure, running out of memory included, writes one line
// to the file open as err, nothing more to out, and returns kExitFailure.
//
// Before anything else it checks that the stack size limit (RLIMIT_STACK)
// leaves kStackNeed below its frame: the limit counts the whole stack, the
// argument and environment strings the kernel put at its top included, so
// what is already in use is subtracted first. Where the room is short, the
// run fails with "stack limit too small" before any work, where it would
// otherwise end on a signal part way. The program runs on the process's
// first thread, whose stack the limit bounds.
int run_program(std::span<const char* const> args, int out, int err);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_PROGRAM_H_
