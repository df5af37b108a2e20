#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace wordoracle::testing {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    reset(other.fd_);
    other.fd_ = -1;
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends close on exec, so the child keeps only what it is given.
void open_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

Fd open_file(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) fail("open " + path, errno);
  return Fd(fd);
}

double now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

// What the child's descriptors 0, 1 and 2 become (-1: closed).
struct ChildFiles {
  int in = -1;
  int out = -1;
  int err = -1;
};

// The child's side of start(), from fork to exec: only calls that are safe
// after fork. A failure is sent through status as its errno.
[[noreturn]] void become(const char* path, char* const* argv, char* const* envp,
                         const ChildFiles& files, const RunOptions& options,
                         int status) {
  const auto attach = [](int fd, int target) {
    return fd >= 0 ? ::dup2(fd, target) >= 0 : ::close(target) == 0;
  };
  bool ready =
      attach(files.in, 0) && attach(files.out, 1) && attach(files.err, 2);
  struct sigaction pipe_action {};
  pipe_action.sa_handler = options.ignore_sigpipe ? SIG_IGN : SIG_DFL;
  sigemptyset(&pipe_action.sa_mask);
  sigset_t none;
  sigemptyset(&none);
  ready = ready && ::sigaction(SIGPIPE, &pipe_action, nullptr) == 0 &&
          ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
  for (const ResourceLimit& limit : options.limits) {
    const rlimit value = {limit.value, limit.value};
    ready = ready && ::setrlimit(limit.resource, &value) == 0;
  }
  if (ready) ::execve(path, argv, envp);
  const int error = errno;
  [[maybe_unused]] const ssize_t sent = ::write(status, &error, sizeof error);
  ::_exit(127);
}

// A started child with our ends of its output pipes.
struct Child {
  pid_t pid = -1;
  int exec_error = 0;  // the errno of a refused exec; the child is reaped
  double start_time = 0;
  Fd out;  // read end of its standard output, when captured
  Fd err;  // read end of its standard error, when captured
};

// Starts argv[0] with argv (null-terminated) as options say.
Child start(std::vector<const char*>& argv, const RunOptions& options) {
  std::vector<char*> envp;
  if (options.environment) {
    for (const std::string& e : *options.environment) {
      envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
  }

  Child child;
  const Fd in = open_file("/dev/null", O_RDONLY);
  Fd out, err;  // the child's ends
  switch (options.stdout_mode) {
    case StdoutMode::kCapture:
      open_pipe(child.out, out);
      break;
    case StdoutMode::kCaptureNonBlockingSlowly:
      open_pipe(child.out, out);
      if (::fcntl(out.get(), F_SETFL, O_NONBLOCK) != 0) fail("fcntl", errno);
      break;
    case StdoutMode::kFile:
      out = open_file(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
      break;
    case StdoutMode::kClosed:
      break;
    case StdoutMode::kBrokenPipe:
      // No reader exists anywhere once ours is closed: the first write to the
      // pipe raises SIGPIPE (or fails with EPIPE if that is ignored).
      open_pipe(child.out, out);
      child.out.reset();
      break;
  }
  if (options.discard_stderr) {
    err = open_file("/dev/null", O_WRONLY);
  } else {
    open_pipe(child.err, err);
  }
  Fd status_read, status_write;
  open_pipe(status_read, status_write);

  child.start_time = now();
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork", errno);
  if (pid == 0) {
    become(argv[0], const_cast<char* const*>(argv.data()),
           options.environment ? envp.data() : environ,
           {in.get(), out.get(), err.get()}, options, status_write.get());
  }
  // The status pipe reaches its end at the exec, or brings its errno.
  status_write.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(status_read.get(), &error, sizeof error)) < 0 &&
         errno == EINTR) {
  }
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child.exec_error = error;
    child.out.reset();
    child.err.reset();
    return child;
  }
  child.pid = pid;
  return child;
}

// Reads both pipes until each reaches its end, in whatever order the child
// fills them, so neither can block it. With slowly, standard output is read
// a piece at a time with a pause after each.
void drain(int out_fd, std::string* out, int err_fd, std::string* err,
           bool slowly) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll", errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const bool paced = slowly && i == 0;
      const ssize_t n = ::read(fds[i].fd, buffer, paced ? 4096 : sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (paced) {
          const timespec pause = {0, 200 * 1000};
          ::nanosleep(&pause, nullptr);
        }
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_count;
      }
    }
  }
}

}  // namespace

ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const RunOptions& options) {
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) {
      throw std::invalid_argument("an argument cannot hold a NUL byte");
    }
    argv.push_back(a.c_str());
  }
  argv.push_back(nullptr);

  Child child = start(argv, options);
  if (child.exec_error != 0) fail("cannot run " + program, child.exec_error);
  ProcessResult result;
  drain(child.out.get(), &result.out, child.err.get(), &result.err,
        options.stdout_mode == StdoutMode::kCaptureNonBlockingSlowly);

  int status = 0;
  struct rusage usage {};
  while (::wait4(child.pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4", errno);
  }
  result.wall_seconds = now() - child.start_time;
  result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.minor_faults = usage.ru_minflt;
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

bool arguments_accepted(const std::string& program,
                        std::span<const char* const> args,
                        const RunOptions& options) {
  std::vector<const char*> argv = {program.c_str()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  RunOptions quiet = options;
  quiet.stdout_mode = StdoutMode::kFile;
  quiet.stdout_path = "/dev/null";
  quiet.discard_stderr = true;

  const Child child = start(argv, quiet);
  if (child.exec_error == E2BIG) return false;
  if (child.exec_error != 0) fail("cannot run " + program, child.exec_error);
  ::kill(child.pid, SIGKILL);
  while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace wordoracle::testing
