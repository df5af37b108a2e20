// Runs commands in turn, many times, and reports each one's median wall time
// and its ratio to the first command's.
//
//   wordoracle_interleave RUNS NAME ARGFILE [NAME ARGFILE]...
//
// ARGFILE holds a command's argument vector, one argument per line, the
// executable's path first. Every round runs each command once, starting with
// a different one each round, so that a machine whose speed drifts (other
// users, frequency changes) slows all commands alike; one round before them
// warms the page cache and is not counted. Standard output and error go to
// /dev/null. A wall time runs from just before the process is spawned to just
// after it is reaped, so the spawn itself counts for every command alike.
// Besides wall times, the table shows from the kernel's accounting each
// command's median processor time (user and system; on a machine shared with
// other work it varies less than wall time), its peak resident memory (a
// high-water mark that starts from this runner's own few MiB, which the
// spawned process shares until it runs the command) and its median count of
// minor page faults, and how many runs ended with a status other than 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<std::string> args;
  std::vector<double> seconds;
  std::vector<double> cpu_seconds;
  std::vector<long> minor_faults;
  long peak_kib = 0;
  int failures = 0;
};

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs c once; records its figures when record is true.
void run(Command& c, bool record) {
  std::vector<char*> argv;
  for (auto& a : c.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) !=
      0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double end = now();
  posix_spawn_file_actions_destroy(&actions);
  if (!record) return;
  c.seconds.push_back(end - start);
  const auto to_seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) +
           1e-6 * static_cast<double>(t.tv_usec);
  };
  c.cpu_seconds.push_back(to_seconds(usage.ru_utime) +
                          to_seconds(usage.ru_stime));
  c.minor_faults.push_back(usage.ru_minflt);
  c.peak_kib = std::max(c.peak_kib, usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++c.failures;
}

template <typename T>
T quantile(std::vector<T> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(
      q * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: %s RUNS NAME ARGFILE [NAME ARGFILE]...\n",
                 argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<Command> commands;
  for (int i = 2; i + 1 < argc; i += 2) {
    Command c;
    c.name = argv[i];
    std::ifstream file(argv[i + 1]);
    for (std::string line; std::getline(file, line);) c.args.push_back(line);
    if (c.args.empty()) {
      std::fprintf(stderr, "%s: no command in %s\n", argv[i], argv[i + 1]);
      return 2;
    }
    commands.push_back(std::move(c));
  }
  if (runs < 1) {
    std::fprintf(stderr, "RUNS must be at least 1\n");
    return 2;
  }
  const std::size_t n = commands.size();
  for (auto& c : commands) run(c, false);
  for (int round = 0; round < runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) run(commands[(round + k) % n], true);
  }

  const double floor = quantile(commands[0].seconds, 0.5);
  const double cpu_floor = quantile(commands[0].cpu_seconds, 0.5);
  std::printf("%-24s %5s %10s %8s %8s %8s %9s %8s %9s %7s %6s\n", "command",
              "runs", "median ms", "p10 ms", "p90 ms", "vs first", "cpu ms",
              "vs first", "peak MiB", "minflt", "failed");
  for (const auto& c : commands) {
    const double median = quantile(c.seconds, 0.5);
    const double cpu = quantile(c.cpu_seconds, 0.5);
    std::printf(
        "%-24s %5zu %10.3f %8.3f %8.3f %8.2f %9.3f %8.2f %9.1f %7ld %6d\n",
        c.name.c_str(), c.seconds.size(), 1e3 * median,
        1e3 * quantile(c.seconds, 0.1), 1e3 * quantile(c.seconds, 0.9),
        median / floor, 1e3 * cpu, cpu / cpu_floor,
        static_cast<double>(c.peak_kib) / 1024.0, quantile(c.minor_faults, 0.5),
        c.failures);
  }
  return 0;
}
