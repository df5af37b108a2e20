#include "cli/program.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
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

// The first address above the stack, as the kernel lists it.
std::uintptr_t listed_stack_end() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.ends_with("[stack]")) {
      unsigned long start = 0, end = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2) return end;
    }
  }
  throw std::runtime_error("no [stack] in /proc/self/maps");
}

// In a child process: sets the stack size limit to leave room bytes below
// this frame (the stack ends at end), runs the program on args and sends its
// status, standard output and error file to fd, NUL-separated.
[[noreturn, gnu::noinline]] void report_run_with_stack_room(
    const std::vector<const char*>& args, std::size_t room, std::uintptr_t end,
    int fd) {
  const auto here =
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  struct rlimit limit {};
  ::getrlimit(RLIMIT_STACK, &limit);
  limit.rlim_cur = end - here + room;
  if (::setrlimit(RLIMIT_STACK, &limit) != 0) ::_exit(2);
  const ProgramResult r = run(args);
  const std::string report =
      std::to_string(r.status) + '\0' + r.out + '\0' + r.err;
  const bool sent = ::write(fd, report.data(), report.size()) ==
                    static_cast<ssize_t>(report.size());
  ::_exit(sent ? 0 : 3);
}

// Runs the program on args in a child process whose stack size limit leaves
// room bytes below the frame that calls it.
ProgramResult run_with_stack_room(const std::vector<const char*>& args,
                                  std::size_t room) {
  const std::uintptr_t end = listed_stack_end();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    report_run_with_stack_room(args, room, end, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0)
    throw std::runtime_error("the child did not report: wait status " +
                             std::to_string(wait_status));
  const std::size_t first = report.find('\0');
  const std::size_t second = report.find('\0', first + 1);
  return {std::stoi(report.substr(0, first)),
          report.substr(first + 1, second - first - 1),
          report.substr(second + 1)};
}

// The check counts what the stack already holds: a limit that leaves a page
// less than the run's need below the caller fails at once, whatever the
// arguments, and one that leaves a page more lets even the banner through.
TEST(RunProgram, FailsAtOnceWhereTheStackLimitLeavesTooLittle) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{}, std::vector<const char*>{"hello"},
        std::vector<const char*>{"graag", "ik"}}) {
    const ProgramResult short_room =
        run_with_stack_room(args, kStackNeed - 4096);
    EXPECT_EQ(short_room.status, kExitFailure) << args.size() << " arguments";
    EXPECT_EQ(short_room.out, "") << args.size() << " arguments";
    EXPECT_EQ(short_room.err, "wordoracle: stack limit too small\n")
        << args.size() << " arguments";
  }
  const ProgramResult room = run_with_stack_room({}, kStackNeed + 4096);
  EXPECT_EQ(room.status, kExitSuccess) << room.err;
  EXPECT_TRUE(room.out == std::string(ascii_art()) + "\n")
      << "the banner is not written";
}

}  // namespace
}  // namespace wordoracle
