// wordoracle: tells which of its hidden labels a built-in forest gives words.
#include <unistd.h>

#include <cstdlib>
#include <span>

#include "cli/program.h"

namespace {

// libcrypto chooses its machine code from the OPENSSL_ia32cap environment
// variable when it starts, and a value that claims processor features the
// machine lacks makes it execute instructions the processor cannot. Without the
// variable it asks the processor itself, four questions, each of which traps to
// the host on a virtual machine: together they cost more than the program's
// whole use of libcrypto, the label cipher's few blocks of AES and SHA-256
// (docs/performance.md has the figures). So the variable is replaced, before
// any library starts, by one that claims no feature at all: libcrypto takes its
// plain x86-64 code and asks nothing. The executable's pre-initialisers run
// before every other initialiser, shared libraries' included. Should the
// setting fail for want of memory, the variable is at least gone.
void claim_no_processor_features(int, char**, char**) {
  unsetenv("OPENSSL_ia32cap");
  setenv("OPENSSL_ia32cap", "0", 1);
}

[[gnu::section(".preinit_array"),
  gnu::used]] constexpr auto kClaimNoProcessorFeatures =
    &claim_no_processor_features;

}  // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                          argv + argc);
  return wordoracle::run_program(args, STDOUT_FILENO, STDERR_FILENO);
}
