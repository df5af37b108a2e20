// The program opens no file and uses no network: every system call that names
// a path or a socket is traced with strace for a banner run, a help run and
// classifying runs, and none may appear but the program's own execve.
//
// A statically linked executable must name no path but its own. A dynamically
// linked one has the dynamic loader open its shared libraries first; those
// opens, of the libraries ldd lists (under any of the directories the loader
// searches) and of the loader's cache, are let through, and nothing else is.
// libcrypto's configuration file would show as an open of openssl.cnf, or of
// whatever OPENSSL_CONF names: the runs are traced with it set as well.
//
// strace is required: without it the test fails, saying so.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_checks.h"
#include "process.h"

extern char** environ;

namespace wordoracle::testing {
namespace {

// The path of an executable named name on PATH, or "" if there is none.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// True iff the ELF executable at path asks for a program interpreter, that
// is, is linked dynamically.
bool has_interpreter(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  if (!in ||
      std::string_view(reinterpret_cast<char*>(header.e_ident), 4) != ELFMAG) {
    throw std::runtime_error(path + " is not an ELF file");
  }
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(
        static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (!in) throw std::runtime_error(path + ": program headers cut short");
    if (segment.p_type == PT_INTERP) return true;
  }
  return false;
}

std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The file names of the shared libraries ldd lists for path, the loader's own
// included.
std::set<std::string> shared_libraries(const std::string& path) {
  const std::string ldd = find_on_path("ldd");
  if (ldd.empty()) throw std::runtime_error("ldd is not installed");
  const ProcessResult r = run_process(ldd, {path});
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x...)" or
    // "\t/lib64/ld-linux-x86-64.so.2 (0x...)"
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word.find(".so") != std::string::npos) names.insert(base_name(word));
    }
  }
  return names;
}

// The first string argument of a traced call, as strace shows it, or "" if
// it has none.
std::string first_string_argument(const std::string& line) {
  const std::size_t open = line.find('"');
  if (open == std::string::npos) return "";
  std::size_t close = open + 1;
  while (close < line.size() && line[close] != '"')
    close += line[close] == '\\' ? 2 : 1;
  return line.substr(open + 1, close - open - 1);
}

// The traced calls that name a path or a socket and are not allowed: all but
// the execve of the program, calls on a descriptor already open (an empty
// path with AT_EMPTY_PATH), the C library's look-up of the executable's own
// path and, for a dynamic executable, the loader's work.
std::vector<std::string> forbidden_calls(const std::string& trace,
                                         const std::set<std::string>& libraries,
                                         bool* saw_execve) {
  std::vector<std::string> forbidden;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines look like "1234  openat(AT_FDCWD, \"/x\", O_RDONLY) = 3"; exits
    // and signals ("+++ ...", "--- ...") are no calls.
    std::size_t start = line.find_first_not_of("0123456789 ");
    if (start == std::string::npos || line.compare(start, 3, "+++") == 0 ||
        line.compare(start, 3, "---") == 0) {
      continue;
    }
    const std::string call = line.substr(start, line.find('(', start) - start);
    const std::string path = first_string_argument(line);
    if (call == "execve" && path == program() && !*saw_execve) {
      *saw_execve = true;
      continue;
    }
    if (path.empty() && line.find("AT_EMPTY_PATH") != std::string::npos)
      continue;
    // The C library of a static executable looks up its own path at start-up
    // (for the $ORIGIN of libraries it might load); no file is read.
    if (call == "readlink" && path == "/proc/self/exe") continue;
    if (!libraries.empty() &&
        (path == "/etc/ld.so.cache" || path == "/etc/ld.so.preload" ||
         (path.starts_with("/") && libraries.contains(base_name(path))))) {
      continue;
    }
    forbidden.push_back(line);
  }
  return forbidden;
}

TEST(FileAccess, NoFileIsOpened) {
#ifdef WORDORACLE_SANITIZED
  GTEST_SKIP() << "the sanitizer runtimes read /proc and their own settings; "
                  "the file accesses are checked in the build without them";
#endif
  const std::string strace = find_on_path("strace");
  ASSERT_FALSE(strace.empty())
      << "strace is not installed; this test needs it (Debian package strace)";

  const bool dynamic = has_interpreter(program());
  const std::set<std::string> libraries =
      dynamic ? shared_libraries(program()) : std::set<std::string>{};
  if (dynamic) {
    ASSERT_FALSE(libraries.empty())
        << "ldd lists no library of a dynamic executable";
    std::cout << "[ note ] " << program()
              << " is linked dynamically: the loader's opens of its "
              << libraries.size() << " libraries are allowed\n";
  }

  char trace_path[] = "/tmp/wordoracle_strace_XXXXXX";
  const int fd = ::mkstemp(trace_path);
  ASSERT_GE(fd, 0);
  ::close(fd);

  std::vector<std::string> with_config;
  for (char** e = environ; *e != nullptr; ++e) with_config.push_back(*e);
  with_config.push_back("OPENSSL_CONF=" + std::string(trace_path));
  with_config.push_back("LC_ALL=tr_TR.UTF-8");

  const LeadWords& lead = lead_words();
  const std::vector<std::vector<std::string>> argument_lists = {
      {},
      {"-h"},
      {lead.per_word, "oracle", "\xff"},
      {lead.joined, "oracle", "\xff"}};
  for (const bool configured : {false, true}) {
    for (const std::vector<std::string>& words : argument_lists) {
      const std::string what =
          std::string(configured ? "with" : "without") + " OPENSSL_CONF, " +
          (words.empty() ? "no arguments" : "[" + words[0] + "] ...");
      // -f follows any child; -qq keeps strace's own notes out of the trace.
      std::vector<std::string> args = {
          "-f",     "-qq", "-o", trace_path, "-e", "trace=%file,%network",
          program()};
      args.insert(args.end(), words.begin(), words.end());
      RunOptions options;
      if (configured) options.environment = with_config;
      const ProcessResult r = run_process(strace, args, options);
      ASSERT_TRUE(r.exited && r.exit_status == 0)
          << what << ": strace or the program failed, status " << r.exit_status
          << ", signal " << r.signal << ": " << r.err;

      std::ifstream in(trace_path);
      const std::string trace((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      bool saw_execve = false;
      const std::vector<std::string> forbidden =
          forbidden_calls(trace, libraries, &saw_execve);
      EXPECT_TRUE(saw_execve)
          << what << ": the trace shows no execve of the program";
      std::string shown_calls;
      for (const std::string& call : forbidden) shown_calls += "\n  " + call;
      EXPECT_TRUE(forbidden.empty())
          << what << ": the program named paths or sockets:" << shown_calls;
    }
  }
  ::unlink(trace_path);
}

}  // namespace
}  // namespace wordoracle::testing
