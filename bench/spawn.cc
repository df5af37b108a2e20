// Whole-process timings that a runner cannot flatter: runs commands in a
// random order each round, many rounds, and reports each one's figures from
// the kernel's accounting of the child.
//
//   wordoracle_spawn [-r ROUNDS] [-w WARMUP] [-s SEED] [-b BASE] [-e EMPTY]
//                    NAME ARGFILE [NAME ARGFILE]...
//
// ARGFILE holds a command's argument vector, one argument a line, the
// executable's path first. It is read only when the command is about to run,
// into memory of its own that is unmapped once the child is reaped, so the
// runner holds no command's arguments while it runs another; it is itself a
// small static process.
//
// A NAME given more than once names copies of one command: the same
// executable copied to other files, which the page cache holds in other
// physical pages. On a virtual machine two such copies can differ by a few
// per cent in every figure, whatever the runner does, so a comparison of two
// executables that rests on one copy of each measures their pages as much as
// their code. The counted rounds take a command's copies in turn, and its
// figures are those of all its runs together.
//
// Children are started with posix_spawn, which shares the runner's memory
// with the child until it runs the command (vfork semantics): nothing of the
// runner is copied, and the child's page tables start empty. Standard input,
// output and error are /dev/null; the environment is the runner's (so
// GLIBC_TUNABLES reaches the children).
//
// WARMUP rounds (default 1) run every copy of every command once and are not
// counted; then ROUNDS rounds (default 41) run every command once each, in
// an order drawn afresh every round from SEED (default 1), so that a machine
// whose speed drifts slows all commands alike. Wall time runs from just before
// posix_spawn to just after wait4 returns; processor time (user + system),
// minor faults and peak resident memory are the child's own, from wait4.
//
// The table (Markdown) gives for each command the median wall time with its
// quartiles, the median processor time, their ratios to BASE's medians (the
// first command unless -b names another), the median minor faults, the
// highest peak resident memory and the number of runs that failed (a status
// other than 0, or a signal; the warm-up's runs included). With -e EMPTY (a
// program that does nothing) two more columns give the work above a process
// start, (command − EMPTY) / (BASE − EMPTY), of the wall and the processor
// medians: what every runner adds to every child cancels there.
//
// The peak resident memory of a child started this way is never below the
// runner's own resident memory at the start (the kernel takes the high-water
// mark of the memory the child leaves when it runs the command). The runner
// resets its own high-water mark before every start (/proc/self/clear_refs)
// and shows it in the last column; a peak at or below it is the runner's,
// and is marked "≤".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  // One argument file for each copy of the command; the rounds take them in
  // turn.
  std::vector<std::string> argfiles;
  std::vector<double> wall;
  std::vector<double> cpu;
  std::vector<long> minor_faults;
  long peak_kib = 0;
  long runner_kib = 0;  // the runner's own high-water mark at the starts
  int failures = 0;
};

[[noreturn]] void die(const char* what, const std::string& detail) {
  std::fprintf(stderr, "wordoracle_spawn: %s %s: %s\n", what, detail.c_str(),
               std::strerror(errno));
  std::exit(2);
}

// A command's argument vector, read from its file into one mapping of its
// own: the file's bytes with each line feed made a NUL, then the pointers.
class ArgumentVector {
 public:
  explicit ArgumentVector(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open", path);
    struct stat st;
    if (fstat(fd, &st) != 0) die("cannot read", path);
    const auto bytes = static_cast<std::size_t>(st.st_size);
    // At most one argument per byte, plus the final null pointer.
    const std::size_t pointers_at = (bytes + 1 + 7) / 8 * 8;
    size_ = pointers_at + (bytes + 2) * sizeof(char*);
    void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) die("no memory for", path);
    memory_ = static_cast<char*>(m);
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t n = read(fd, memory_ + got, bytes - got);
      if (n <= 0) die("cannot read", path);
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    argv_ = reinterpret_cast<char**>(memory_ + pointers_at);
    std::size_t argc = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      if (memory_[i] != '\n') continue;
      memory_[i] = '\0';
      argv_[argc++] = memory_ + start;
      start = i + 1;
    }
    if (start < bytes) argv_[argc++] = memory_ + start;  // no final line feed
    argv_[argc] = nullptr;
    if (argc == 0) {
      errno = EINVAL;
      die("no command in", path);
    }
  }
  ~ArgumentVector() { munmap(memory_, size_); }
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;

  char* const* argv() const { return argv_; }

 private:
  char* memory_ = nullptr;
  std::size_t size_ = 0;
  char** argv_ = nullptr;
};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

// The runner's own high-water mark of resident memory, in KiB (VmHWM).
long own_peak_kib() {
  char buffer[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  const char* line = std::strstr(buffer, "VmHWM:");
  return line == nullptr ? 0 : std::strtol(line + 6, nullptr, 10);
}

class Runner {
 public:
  Runner() {
    null_ = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_ < 0) die("cannot open", "/dev/null");
    // Writing 5 resets the high-water mark to what is resident now.
    clear_refs_ = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_init(&actions_);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_adddup2(&actions_, null_, fd);
    }
  }
  ~Runner() {
    posix_spawn_file_actions_destroy(&actions_);
    if (clear_refs_ >= 0) close(clear_refs_);
    close(null_);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  void run(Command& c, std::size_t copy, bool record) {
    const ArgumentVector args(c.argfiles[copy]);
    if (clear_refs_ >= 0 && pwrite(clear_refs_, "5", 1, 0) != 1) {
      close(clear_refs_);
      clear_refs_ = -1;
    }
    pid_t pid;
    const double start = now();
    const int error = posix_spawn(&pid, args.argv()[0], &actions_, nullptr,
                                  args.argv(), environ);
    if (error != 0) {
      errno = error;
      die("cannot start", c.name);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
      if (errno != EINTR) die("cannot wait for", c.name);
    }
    const double wall = now() - start;
    const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (failed) ++c.failures;
    if (!record) return;
    c.wall.push_back(wall);
    c.cpu.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    c.minor_faults.push_back(usage.ru_minflt);
    c.peak_kib = std::max(c.peak_kib, usage.ru_maxrss);
    if (clear_refs_ >= 0) c.runner_kib = std::max(c.runner_kib, own_peak_kib());
  }

 private:
  int null_ = -1;
  int clear_refs_ = -1;
  posix_spawn_file_actions_t actions_;
};

template <typename T>
double quantile(std::vector<T> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  const double part = at - static_cast<double>(low);
  return (1 - part) * static_cast<double>(values[low]) +
         part * static_cast<double>(values[high]);
}

double median(const std::vector<double>& v) { return quantile(v, 0.5); }

[[noreturn]] void usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [-r ROUNDS] [-w WARMUP] [-s SEED] [-b BASE] "
               "[-e EMPTY] NAME ARGFILE [NAME ARGFILE]...\n",
               self);
  std::exit(2);
}

std::size_t find(const std::vector<Command>& commands, const char* name,
                 const char* self) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].name == name) return i;
  }
  std::fprintf(stderr, "%s: no command named %s\n", self, name);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = 41;
  long warmup = 1;
  std::uint64_t seed = 1;
  const char* base_name = nullptr;
  const char* empty_name = nullptr;
  for (int opt; (opt = getopt(argc, argv, "r:w:s:b:e:")) != -1;) {
    switch (opt) {
      case 'r':
        rounds = std::strtol(optarg, nullptr, 10);
        break;
      case 'w':
        warmup = std::strtol(optarg, nullptr, 10);
        break;
      case 's':
        seed = std::strtoull(optarg, nullptr, 10);
        break;
      case 'b':
        base_name = optarg;
        break;
      case 'e':
        empty_name = optarg;
        break;
      default:
        usage(argv[0]);
    }
  }
  if (rounds < 1 || warmup < 0 || optind >= argc || (argc - optind) % 2 != 0) {
    usage(argv[0]);
  }
  std::vector<Command> commands;
  for (int i = optind; i < argc; i += 2) {
    const auto same =
        std::find_if(commands.begin(), commands.end(),
                     [&](const Command& c) { return c.name == argv[i]; });
    if (same != commands.end()) {
      same->argfiles.push_back(argv[i + 1]);
      continue;
    }
    Command c;
    c.name = argv[i];
    c.argfiles.push_back(argv[i + 1]);
    commands.push_back(std::move(c));
  }
  const std::size_t base = base_name ? find(commands, base_name, argv[0]) : 0;
  const std::size_t none = commands.size();
  const std::size_t empty =
      empty_name ? find(commands, empty_name, argv[0]) : none;
  if (empty == base) {
    std::fprintf(stderr, "%s: the empty program cannot be the base\n", argv[0]);
    return 2;
  }

  Runner runner;
  std::vector<std::size_t> order(commands.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  auto next = [&state] {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Du;
  };
  for (long round = 0; round < warmup + rounds; ++round) {
    for (std::size_t i = order.size(); i > 1; --i) {
      std::swap(order[i - 1], order[next() % i]);
    }
    for (const std::size_t k : order) {
      Command& c = commands[k];
      if (round < warmup) {
        for (std::size_t copy = 0; copy < c.argfiles.size(); ++copy) {
          runner.run(c, copy, false);
        }
      } else {
        runner.run(c, static_cast<std::size_t>(round) % c.argfiles.size(),
                   true);
      }
    }
  }

  const double base_wall = median(commands[base].wall);
  const double base_cpu = median(commands[base].cpu);
  std::printf("| command | runs | wall ms | q1–q3 ms | × %s | cpu ms | × %s |",
              commands[base].name.c_str(), commands[base].name.c_str());
  if (empty != none) std::printf(" above start, wall | above start, cpu |");
  std::printf(
      " minflt | peak KiB | failed | runner KiB "
      "|\n|---|---|---|---|---|---|---|");
  if (empty != none) std::printf("---|---|");
  std::printf("---|---|---|---|\n");
  for (const auto& c : commands) {
    const double wall = median(c.wall);
    const double cpu = median(c.cpu);
    std::printf("| %s | %zu | %.3f | %.3f–%.3f | %.3f | %.3f | %.3f |",
                c.name.c_str(), c.wall.size(), 1e3 * wall,
                1e3 * quantile(c.wall, 0.25), 1e3 * quantile(c.wall, 0.75),
                wall / base_wall, 1e3 * cpu, cpu / base_cpu);
    if (empty != none) {
      const double empty_wall = median(commands[empty].wall);
      const double empty_cpu = median(commands[empty].cpu);
      std::printf(" %.3f | %.3f |",
                  (wall - empty_wall) / (base_wall - empty_wall),
                  (cpu - empty_cpu) / (base_cpu - empty_cpu));
    }
    std::printf(" %.0f | %s%ld | %d | %ld |\n", quantile(c.minor_faults, 0.5),
                c.peak_kib <= c.runner_kib ? "≤ " : "", c.peak_kib, c.failures,
                c.runner_kib);
  }
  return 0;
}
