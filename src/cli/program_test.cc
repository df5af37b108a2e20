#include "cli/program.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/open_file.h"

#include "cli/fixed_texts.h"

namespace wordoracle {
namespace {

struct ProgramResult {
  int status;
  std::string out;
  std::string err;
};

// Runs the program on args, with out going to out_path, or to a file in
// memory that the result holds when out_path is empty.
ProgramResult run(const std::vector<const char*>& args,
                  const char* out_path = nullptr) {
  const testing::OpenFile out(out_path != nullptr
                                  ? ::open(out_path, O_WRONLY | O_CLOEXEC)
                                  : ::memfd_create("out", MFD_CLOEXEC));
  const testing::OpenFile err(::memfd_create("err", MFD_CLOEXEC));
  const int status = run_program(args, out.get(), err.get());
  return {status, out_path != nullptr ? "" : out.contents(), err.contents()};
}

TEST(RunProgram, WritesTheBannerTheHelpTextOrTheResult) {
  const ProgramResult banner = run({});
  EXPECT_EQ(banner.status, kExitSuccess);
  EXPECT_EQ(banner.out, std::string(ascii_art()) + "\n");
  EXPECT_EQ(banner.err, "");

  for (const char* flag : {"-h", "--help"}) {
    const ProgramResult help = run({flag});
    EXPECT_EQ(help.status, kExitSuccess) << flag;
    EXPECT_EQ(help.out, std::string(kHelpText) + "\n") << flag;
    EXPECT_EQ(help.err, "") << flag;
  }

  // Standard output holds labels, which are secret: it is never shown.
  const ProgramResult words = run({"-h", "--help", ""});
  EXPECT_EQ(words.status, kExitSuccess) << words.err;
  EXPECT_TRUE(words.out.starts_with("-h: ") ||
              words.out.starts_with("['-h', '--help', '']: "));
  EXPECT_EQ(words.err, "");
}

// A failure of any path ends in one line on the error file, status 1.
TEST(RunProgram, ReportsAFailureOnOneLine) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{}, std::vector<const char*>{"-h"},
        std::vector<const char*>{"word", "graag"}}) {
    const ProgramResult r = run(args, "/dev/full");
    EXPECT_EQ(r.status, kExitFailure) << args.size() << " arguments";
    EXPECT_EQ(r.err,
              "wordoracle: cannot write to standard output: No space left on "
              "device\n")
        << args.size() << " arguments";
  }
}

}  // namespace
}  // namespace wordoracle
