#include "cli/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "tests/open_file.h"

#include "common/error.h"

namespace wordoracle {
namespace {

// A text of size bytes that shows where a piece went missing or twice.
std::string numbered(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += std::to_string(i) + ',';
  text.resize(size);
  return text;
}

// A pipe whose read end a thread drains after a delay, in small pieces with
// pauses between them, so that the writer finds the pipe full again and
// again. The thread blocks SIGALRM: a process-directed alarm goes to the
// writer.
class SlowReader {
 public:
  SlowReader(std::chrono::milliseconds delay, int write_flags) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    ::fcntl(write_fd_, F_SETFL, ::fcntl(write_fd_, F_GETFL) | write_flags);
    sigset_t alarm, previous;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, &previous);
    reader_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      char piece[4096];
      ssize_t n;
      while ((n = ::read(read_fd_, piece, sizeof piece)) != 0) {
        if (n > 0) received_.append(piece, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~SlowReader() {
    close_write_end();
    if (reader_.joinable()) reader_.join();
    ::close(read_fd_);
  }
  int write_fd() const { return write_fd_; }
  std::size_t pipe_size() const { return ::fcntl(write_fd_, F_GETPIPE_SZ); }

  // Everything the reader got, once the writer is done.
  const std::string& received() {
    close_write_end();
    reader_.join();
    return received_;
  }

 private:
  void close_write_end() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::string received_;
  std::thread reader_;
};

TEST(WriteAll, WritesTheTextExactly) {
  const testing::OpenFile file(::memfd_create("output", MFD_CLOEXEC));
  const std::string large = numbered(3 << 20);
  write_all(file.get(), std::string("a\0b \n", 5));
  write_all(file.get(), "");
  write_all(file.get(), large);
  write_line(file.get(), "line");
  write_line(file.get(), "");
  EXPECT_TRUE(file.contents() ==
              std::string("a\0b \n", 5) + large + "line\n\n");
}

TEST(WriteAll, RefusedWriteIsAnError) {
  const testing::OpenFile full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  const testing::OpenFile closed(::dup(full.get()));
  ::close(closed.get());  // the number stays unused while the test runs
  const struct {
    int fd;
    const char* reason;
  } cases[] = {
      {full.get(), "No space left on device"},
      {closed.get(), "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    for (const bool line : {false, true}) {
      try {
        line ? write_line(c.fd, "text") : write_all(c.fd, "text");
        ADD_FAILURE() << c.reason << ": no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("cannot write to standard output: ") + c.reason);
      }
    }
    // The message names the file as the caller does.
    try {
      write_all(c.fd, "text", "the result file");
      ADD_FAILURE() << c.reason << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("cannot write to the result file: ") + c.reason);
    }
  }
}

// A non-blocking output that fills up is waited on, not given up: the whole
// text arrives, several times the pipe's size.
TEST(WriteAll, WaitsForANonBlockingOutput) {
  SlowReader pipe(std::chrono::milliseconds(20), O_NONBLOCK);
  const std::string text = numbered(4 * pipe.pipe_size() + 123);
  write_all(pipe.write_fd(), text);
  EXPECT_TRUE(pipe.received() == text);
}

void count_alarm(int) {}

// What write_all did while an alarm rang every millisecond, through a
// handler installed without SA_RESTART.
struct AlarmedWrite {
  std::string error;  // the Error's message, empty if none
  std::chrono::nanoseconds wall;
  std::chrono::nanoseconds processor;  // of the writing thread
};

AlarmedWrite write_under_alarm(int fd, std::string_view text) {
  struct sigaction handler {
  }, previous_handler{};
  handler.sa_handler = count_alarm;
  sigemptyset(&handler.sa_mask);
  if (::sigaction(SIGALRM, &handler, &previous_handler) != 0) {
    throw std::runtime_error("sigaction");
  }
  const itimerval every_millisecond = {{0, 1000}, {0, 1000}};
  const itimerval off = {};
  const auto processor_time = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  AlarmedWrite result;
  const auto wall_start = std::chrono::steady_clock::now();
  const auto processor_start = processor_time();
  ::setitimer(ITIMER_REAL, &every_millisecond, nullptr);
  try {
    write_all(fd, text);
  } catch (const Error& e) {
    result.error = e.what();
  }
  ::setitimer(ITIMER_REAL, &off, nullptr);
  result.processor = processor_time() - processor_start;
  result.wall = std::chrono::steady_clock::now() - wall_start;
  ::sigaction(SIGALRM, &previous_handler, nullptr);
  return result;
}

// Writes interrupted by a signal handler are taken up again: the writer
// meets the pipe full for 50 ms while the alarm rings.
TEST(WriteAll, TakesUpInterruptedWrites) {
  SlowReader pipe(std::chrono::milliseconds(50), 0);
  const std::string text = numbered(4 * pipe.pipe_size() + 123);
  EXPECT_EQ(write_under_alarm(pipe.write_fd(), text).error, "");
  EXPECT_TRUE(pipe.received() == text);
}

// A non-blocking output that stays full for 150 ms while the alarm rings: an
// interrupted wait is waited again, not a failure, and the writer sleeps in
// it rather than trying the write again and again, so its processor time
// stays far below the time it takes.
TEST(WriteAll, WaitsForANonBlockingOutputThroughSignalsWithoutSpinning) {
  // Larger than any pipe's default size, and made before the reader's
  // delay starts, so that the writer waits most of the delay.
  const std::string text = numbered(1 << 20);
  SlowReader pipe(std::chrono::milliseconds(150), O_NONBLOCK);
  const AlarmedWrite w = write_under_alarm(pipe.write_fd(), text);
  EXPECT_EQ(w.error, "");
  EXPECT_TRUE(pipe.received() == text);
  EXPECT_GE(w.wall, std::chrono::milliseconds(100));
  EXPECT_LT(w.processor * 4, w.wall)
      << "processor "
      << std::chrono::duration_cast<std::chrono::microseconds>(w.processor)
             .count()
      << " us, wall "
      << std::chrono::duration_cast<std::chrono::microseconds>(w.wall).count()
      << " us";
}

TEST(WriteDiagnostic, WritesOneLine) {
  const testing::OpenFile file(::memfd_create("diagnostic", MFD_CLOEXEC));
  write_diagnostic(file.get(), "out of memory");
  write_diagnostic(file.get(), "");
  EXPECT_EQ(file.contents(), "wordoracle: out of memory\nwordoracle: \n");
}

}  // namespace
}  // namespace wordoracle
