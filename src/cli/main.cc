// wordoracle: tells which of its hidden labels a built-in forest gives words.
#include <iostream>
#include <string>
#include <vector>

#include "cli/program.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return wordoracle::run_program(args, std::cout, std::cerr);
}
