// wordoracle: tells which of its hidden labels a built-in forest gives words.
#include <unistd.h>

#include <cstdlib>
#include <span>

#include "cli/program.h"

namespace {

// libcrypto chooses its machine code from the OPENSSL_ia32cap environment
// variable when it starts, and a value that claims processor features the
// machine lacks makes it execute instructions the processor cannot. The
// program reads nothing but its arguments, so the variable is removed before
// any library starts: the executable's pre-initialisers run before every
// other initialiser, shared libraries' included.
void forget_processor_overrides(int, char**, char**) {
  unsetenv("OPENSSL_ia32cap");
}

[[gnu::section(".preinit_array"),
  gnu::used]] constexpr auto kForgetProcessorOverrides =
    &forget_processor_overrides;

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                          argv + argc);
  return wordoracle::run_program(args, STDOUT_FILENO, STDERR_FILENO);
}
