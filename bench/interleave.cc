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
// /dev/null. A wall time runs from just before the process is created to just
// after it is reaped, so the start itself counts for every command alike.
// Besides wall times, the table shows from the kernel's accounting each
// command's median processor time (user and system; on a machine shared with
// other work it varies less than wall time), its peak resident memory (a
// high-water mark that starts from this runner's own few MiB, which the new
// process shares until it runs the command) and its median count of
// minor page faults, and how many runs ended with a status other than 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "tests/process.h"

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

// Runs c once; records its figures when record is true.
void run(Command& c, bool record) {
  using wordoracle::testing::ProcessResult;
  using wordoracle::testing::RunOptions;
  using wordoracle::testing::StdoutMode;
  RunOptions quiet;
  quiet.stdout_mode = StdoutMode::kFile;
  quiet.stdout_path = "/dev/null";
  quiet.discard_stderr = true;
  ProcessResult r;
  try {
    r = wordoracle::testing::run_process(
        c.args[0], std::vector<std::string>(c.args.begin() + 1, c.args.end()),
        quiet);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(2);
  }
  if (!record) return;
  c.seconds.push_back(r.wall_seconds);
  c.cpu_seconds.push_back(r.cpu_seconds);
  c.minor_faults.push_back(r.minor_faults);
  c.peak_kib = std::max(c.peak_kib, r.max_rss_kib);
  if (!r.exited || r.exit_status != 0) ++c.failures;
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
