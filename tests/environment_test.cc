// The program reads nothing but its arguments: the environment it starts in
// does not change a byte of what it writes or the status it ends with.
//
// Locale settings must not touch case conversion (a Turkish locale lowercases
// I differently), the printable test of the joined line, or the decoding of
// bytes that are not UTF-8. libcrypto must not read a configuration file,
// named by OPENSSL_CONF or found at its default place. The allocator may be
// told to fill memory with a pattern: output that depended on memory left
// uninitialised would change.
//
// libcrypto would read one variable, OPENSSL_ia32cap, when it starts, to
// choose among its code paths for the processor; a setting that claims
// features the processor lacks would make it execute instructions the
// processor does not have. Before libcrypto starts, the program replaces the
// variable with one that claims no feature at all. The last test shows it on
// a processor that lacks such features: valgrind's, which has no SHA
// extensions.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_checks.h"
#include "process.h"

extern char** environ;

namespace wordoracle::testing {
namespace {

std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  return env;
}

// A file in the test's temporary directory, removed at the end of the test.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
            "/wordoracle_environment_XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    ::close(fd);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Environment {
  std::string name;
  std::vector<std::string> variables;
};

TEST(Environment, ChangesNothingTheProgramWrites) {
  // Not a configuration at all, and one that would load a provider module
  // that does not exist: either, if read, can make libcrypto fail or complain.
  const TemporaryFile broken(
      "[[[ this is = not = a configuration\n\xff\xfe\n.include /\n");
  const TemporaryFile loading(
      "config_diagnostics = 1\nopenssl_conf = init\n[init]\nproviders = "
      "providers\n"
      "[providers]\nmissing = missing\n[missing]\n"
      "module = /nonexistent/wordoracle_module.so\nactivate = 1\n");

  const std::vector<Environment> environments = {
      {"inherited", inherited_environment()},
      {"OPENSSL_CONF=/nonexistent", {"OPENSSL_CONF=/nonexistent"}},
      {"OPENSSL_CONF=a broken file", {"OPENSSL_CONF=" + broken.path()}},
      {"OPENSSL_CONF=a file that loads a module",
       {"OPENSSL_CONF=" + loading.path()}},
      {"OPENSSL_MODULES, OPENSSL_ENGINES",
       {"OPENSSL_MODULES=/nonexistent", "OPENSSL_ENGINES=/nonexistent"}},
      {"C locale", {"LANG=C", "LC_ALL=C", "LC_CTYPE=C"}},
      {"Turkish locale",
       {"LANG=tr_TR.UTF-8", "LC_ALL=tr_TR.UTF-8", "LC_CTYPE=tr_TR.UTF-8"}},
      {"garbage locale",
       {"LANG=\xff\xfe/../../x", "LC_ALL=garbage", "LC_CTYPE=."}},
      {"OPENSSL_ia32cap=0:0", {"OPENSSL_ia32cap=0:0"}},
      {"OPENSSL_ia32cap without AES-NI, SHA, AVX2",
       {"OPENSSL_ia32cap=~0x200000000000000:~0x20000020"}},
      {"loader settings",
       {"LD_LIBRARY_PATH=/nonexistent", "LD_BIND_NOW=1", "LD_WARN=1"}},
      {"malloc perturbation",
       {"MALLOC_PERTURB_=165", "GLIBC_TUNABLES=glibc.malloc.perturb=90"}},
  };

  const LeadWords& lead = lead_words();
  // Words whose treatment a locale could change: dotted and dotless i, a
  // final sigma, a sharp s, a no-break space, a zero-width space, a tab, an
  // ill-formed byte.
  const std::vector<std::string> words = {"I\xc4\xb0\xc4\xb1i",
                                          "\xce\x9f\xce\x94\xce\x9f\xce\xa3",
                                          "Stra\xc3\x9f"
                                          "e",
                                          "a\xc2\xa0"
                                          "b\xe2\x80\x8b",
                                          "\t",
                                          "\xff",
                                          ""};
  std::vector<std::vector<std::string>> argument_lists = {
      {}, {"-h"}, {"--help"}};
  for (const std::string& first : {lead.per_word, lead.joined}) {
    std::vector<std::string> list = {first};
    list.insert(list.end(), words.begin(), words.end());
    argument_lists.push_back(list);
  }

  for (const std::vector<std::string>& args : argument_lists) {
    std::string what = "no arguments";
    if (!args.empty())
      what = std::string("[").append(shown(args[0])).append("] ...");
    RunOptions bare;
    bare.environment.emplace();
    const ProcessResult expected = run_process(program(), args, bare);
    ASSERT_TRUE(expected.exited) << what;
    ASSERT_EQ(expected.exit_status, 0) << what << ": " << expected.err;
    ASSERT_FALSE(expected.out.empty()) << what;
    for (const Environment& environment : environments) {
      RunOptions options;
      options.environment = environment.variables;
      const ProcessResult r = run_process(program(), args, options);
      // Standard output may hold labels: it is compared, never shown.
      EXPECT_TRUE(r.out == expected.out)
          << what << ", " << environment.name << ": standard output differs";
      EXPECT_EQ(r.err, expected.err) << what << ", " << environment.name;
      EXPECT_EQ(r.exited, expected.exited) << what << ", " << environment.name;
      EXPECT_EQ(r.exit_status, expected.exit_status)
          << what << ", " << environment.name;
    }
  }
}

// Claiming every processor feature changes nothing either, even where the
// processor lacks some: libcrypto never sees the claim.
TEST(Environment, ProcessorFeatureClaimsAreIgnored) {
#ifdef WORDORACLE_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a program built with the sanitizers";
#else
  const std::vector<std::string> args = {lead_words().per_word, "oracle"};
  RunOptions bare;
  bare.environment.emplace();
  const ProcessResult expected = run_process(program(), args, bare);
  ASSERT_EQ(expected.exit_status, 0) << expected.err;

  RunOptions claims;
  claims.environment = std::vector<std::string>{
      "OPENSSL_ia32cap=0xffffffffffffffff:0xffffffffffffffff"};
  std::vector<std::string> valgrind_args = {"-q", "--tool=none", program()};
  valgrind_args.insert(valgrind_args.end(), args.begin(), args.end());
  const ProcessResult r =
      run_process("/usr/bin/valgrind", valgrind_args, claims);
  EXPECT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(r.out == expected.out) << "standard output differs";
#endif
}

}  // namespace
}  // namespace wordoracle::testing
