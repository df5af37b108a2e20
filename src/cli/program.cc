#include "cli/program.h"

namespace wordoracle {

int run_program(std::span<const std::string> args, std::ostream& out,
                std::ostream& err) {
  (void)args;
  (void)out;
  err << "wordoracle: not built yet\n";
  return kExitFailure;
}

}  // namespace wordoracle
