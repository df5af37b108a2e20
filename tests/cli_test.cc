// End-to-end tests of the command line: the built executable is run as a
// user would run it, and the bytes it writes and its exit status are checked.
#include <csignal>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace wordoracle::testing {
namespace {

const std::string kProgram = WORDORACLE_EXECUTABLE;

// The help text as a user must see it, spelled out here on its own so that a
// change to the program's copy shows.
const std::string kExpectedHelp =
    "Ik word graag voorgelezen..  \n"
    "Hoewel ik niet zo ijdel ben als narcissus, hoor ik wel graag mijn eigen "
    "verhaal.. \n"
    "\n"
    "BRIXOLANTEMA{Kx7p_ZuR_oTw_H4nLq}\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

std::string expected_banner() {
  return read_file(WORDORACLE_BANNER_FILE) + "\n";
}

ProcessResult run(const std::vector<std::string>& args,
                  const RunOptions& options = {}) {
  return run_process(kProgram, args, options);
}

// True iff text is one line: non-empty, a single line feed, at its end.
bool is_one_line(const std::string& text) {
  return text.size() > 1 && text.find('\n') == text.size() - 1;
}

std::string show(const std::vector<std::string>& args) {
  std::string s = "args:";
  for (const std::string& a : args) s += " [" + a + "]";
  return s;
}

TEST(Banner, NoArgumentsPrintThePicture) {
  const ProcessResult r = run({});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected_banner());
  // 59 lines of 109 characters, each ended by a line feed.
  ASSERT_EQ(r.out.size(), 59u * 110u);
  for (std::size_t i = 0; i < 59; ++i) {
    EXPECT_EQ(r.out[i * 110 + 109], '\n') << "line " << i + 1;
    EXPECT_EQ(r.out.substr(i * 110, 109).find('\n'), std::string::npos)
        << "line " << i + 1;
  }
}

TEST(Banner, NeedsNoEnvironment) {
  RunOptions options;
  options.environment.emplace();  // an empty environment
  const ProcessResult r = run({}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, expected_banner());
}

TEST(Help, ShortAndLongFormPrintTheHelpText) {
  for (const std::string flag : {"-h", "--help"}) {
    const ProcessResult r = run({flag});
    ASSERT_TRUE(r.exited) << flag;
    EXPECT_EQ(r.exit_status, 0) << flag;
    EXPECT_EQ(r.out, kExpectedHelp) << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

// Anything but a lone "-h" or "--help" is a list of words to classify: the
// run succeeds with result lines that begin with the first word, never the
// help text.
TEST(Classification, NearMissesOfHelpAreWords) {
  const std::vector<std::vector<std::string>> cases = {
      {"-H"},         {"-help"},      {"--Help"},   {"--HELP"},
      {"--help=x"},   {"-h="},        {" -h"},      {"-h "},
      {"-h", "word"}, {"word", "-h"}, {"-h", "-h"}, {"--help", "--help"},
      {"-h", ""},     {""},           {"", ""},     {"--"},
      {"\xff\xfe"},   {"caf\xc3"},    {"oracle"},
  };
  for (const std::vector<std::string>& args : cases) {
    const ProcessResult r = run(args);
    ASSERT_TRUE(r.exited) << show(args);
    EXPECT_EQ(r.exit_status, 0) << show(args);
    EXPECT_EQ(r.err, "") << show(args);
    EXPECT_NE(r.out, kExpectedHelp) << show(args);
    // Standard output holds labels, which are secret: it is never shown.
    EXPECT_EQ(r.out.rfind(args[0] + ": ", 0), 0u) << show(args);
  }
}

// Output that cannot be written is a failure: status 1 and one line on
// standard error, for every way standard output can refuse the bytes.
TEST(OutputFailure, FullDiskOrClosedOutputFailsTheRun) {
  struct Case {
    const char* name;
    StdoutMode mode;
  };
  for (const Case c : {Case{"/dev/full", StdoutMode::kFile},
                       Case{"closed stdout", StdoutMode::kClosed}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-h"},
          std::vector<std::string>{"--help"},
          std::vector<std::string>{"word", "graag"}}) {
      RunOptions options;
      options.stdout_mode = c.mode;
      options.stdout_path = "/dev/full";
      const ProcessResult r = run(args, options);
      ASSERT_TRUE(r.exited) << c.name << " " << show(args);
      EXPECT_EQ(r.exit_status, 1) << c.name << " " << show(args);
      EXPECT_TRUE(is_one_line(r.err))
          << c.name << " " << show(args) << " stderr: " << r.err;
      EXPECT_EQ(r.err.rfind("wordoracle: cannot write to standard output: ", 0),
                0u)
          << c.name << " " << show(args) << " stderr: " << r.err;
    }
  }
}

TEST(OutputFailure, BrokenPipeEndsTheRunBySignal) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-h"},
        std::vector<std::string>{"word"}}) {
    RunOptions options;
    options.stdout_mode = StdoutMode::kBrokenPipe;
    const ProcessResult r = run(args, options);
    EXPECT_FALSE(r.exited) << show(args) << " status " << r.exit_status;
    EXPECT_EQ(r.signal, SIGPIPE) << show(args);
  }
}

TEST(OutputFailure, BrokenPipeWithSigpipeIgnoredIsAnError) {
  RunOptions options;
  options.stdout_mode = StdoutMode::kBrokenPipe;
  options.ignore_sigpipe = true;
  const ProcessResult r = run({}, options);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(is_one_line(r.err)) << r.err;
  EXPECT_EQ(r.err.rfind("wordoracle: cannot write to standard output: ", 0), 0u)
      << r.err;
}

// A standard output that the launcher left non-blocking (O_NONBLOCK on a
// shared pipe), drained by a reader slower than the program: the whole
// result arrives, several times the pipe's size, and the run succeeds.
TEST(Output, NonBlockingPipeGetsTheWholeResult) {
  std::vector<std::string> words = {"word"};
  words.resize(40000, "graag");
  const ProcessResult expected = run(words);
  ASSERT_TRUE(expected.exited && expected.exit_status == 0) << expected.err;
  ASSERT_GT(expected.out.size(), 4u * 65536u);

  RunOptions options;
  options.stdout_mode = StdoutMode::kCaptureNonBlockingSlowly;
  const ProcessResult r = run(words, options);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // Standard output holds labels, which are secret: it is compared, never
  // shown.
  EXPECT_EQ(r.out.size(), expected.out.size());
  EXPECT_TRUE(r.out == expected.out);
}

}  // namespace
}  // namespace wordoracle::testing
