// The program's entry: the choice between the banner, the help text and a
// classification run.
#ifndef WORDORACLE_CLI_PROGRAM_H_
#define WORDORACLE_CLI_PROGRAM_H_

#include <ostream>
#include <span>
#include <string>

namespace wordoracle {

// Exit statuses of the process.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,
};

// Runs the program on its arguments (the program's own name excluded), writing
// to out and err; returns the exit status.
int run_program(std::span<const std::string> args, std::ostream& out,
                std::ostream& err);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_PROGRAM_H_
