#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close on exec, so the child keeps only what it is given.
void open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2", errno);
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
}

// Spawn attributes and file actions, released on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

void check(int error, const char* what) {
  if (error != 0) fail(what, error);
}

// Reads both pipes until each reaches its end, in whatever order the child
// fills them, so neither can block it.
void drain(int out_fd, std::string* out, int err_fd, std::string* err) {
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
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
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
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) {
      throw std::invalid_argument("an argument cannot hold a NUL byte");
    }
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (options.environment) {
    for (const std::string& e : *options.environment) {
      envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
  }

  SpawnSetup setup;
  Pipe out_pipe, err_pipe;
  open_pipe(err_pipe);
  check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null",
                                         O_RDONLY, 0),
        "addopen stdin");
  switch (options.stdout_mode) {
    case StdoutMode::kCapture:
      open_pipe(out_pipe);
      check(posix_spawn_file_actions_adddup2(&setup.actions,
                                             out_pipe.write.get(), 1),
            "adddup2 stdout");
      break;
    case StdoutMode::kFile:
      check(posix_spawn_file_actions_addopen(
                &setup.actions, 1, options.stdout_path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC, 0600),
            "addopen stdout");
      break;
    case StdoutMode::kClosed:
      check(posix_spawn_file_actions_addclose(&setup.actions, 1),
            "addclose stdout");
      break;
    case StdoutMode::kBrokenPipe:
      // No reader exists anywhere once ours is closed: the first write to the
      // pipe raises SIGPIPE (or fails with EPIPE if that is ignored).
      open_pipe(out_pipe);
      out_pipe.read.reset();
      check(posix_spawn_file_actions_adddup2(&setup.actions,
                                             out_pipe.write.get(), 1),
            "adddup2 stdout");
      break;
  }
  check(
      posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.write.get(), 2),
      "adddup2 stderr");

  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigemptyset(&mask);
  if (!options.ignore_sigpipe) sigaddset(&defaults, SIGPIPE);
  check(posix_spawnattr_setsigdefault(&setup.attributes, &defaults),
        "setsigdefault");
  check(posix_spawnattr_setsigmask(&setup.attributes, &mask), "setsigmask");
  check(posix_spawnattr_setflags(
            &setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
        "setflags");

  // An ignored signal stays ignored across exec; the parent's own disposition
  // is what the child inherits, so set it for the moment of the spawn.
  struct sigaction previous {};
  if (options.ignore_sigpipe) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
  }
  pid_t pid = -1;
  const int spawn_error =
      posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                  argv.data(), options.environment ? envp.data() : environ);
  if (options.ignore_sigpipe) ::sigaction(SIGPIPE, &previous, nullptr);
  if (spawn_error != 0) fail("posix_spawn " + program, spawn_error);

  // Only the child may hold the write ends now, so reading ends with it.
  out_pipe.write.reset();
  err_pipe.write.reset();
  ProcessResult result;
  drain(options.stdout_mode == StdoutMode::kCapture ? out_pipe.read.get() : -1,
        &result.out, err_pipe.read.get(), &result.err);

  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4", errno);
  }
  result.cpu_seconds =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
          1e6;
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace wordoracle::testing
