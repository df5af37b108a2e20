// End-to-end test of the README's recipes for word lists longer than one
// command line: the list cut into batches, each batch led by a word whose
// label is ordinary (so that no batch can turn into the joined line), that
// word's line dropped, the batches' outputs kept in list order, and a
// non-zero status whenever a batch is lost.
//
// The recipes are read from README.md itself, each the shell block that
// follows a "<!-- recipe: NAME -->" line, so the test runs what a reader
// copies. A block's first line sets the batch size N and the lead word LEAD
// for the reader to change; the test drops that line and sets both in the
// environment instead. Each block runs through /bin/sh in a directory holding
// only words.txt (and hosts.txt, this machine as its one login), with the
// built executable, or a stand-in, first on the PATH; its result is
// labels.txt.
//
// As in the other end-to-end tests, no label is named or shown: the labels a
// recipe gives are compared with those of one run of the whole list.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_checks.h"
#include "process.h"

namespace wordoracle::testing {
namespace {

// The recipe named name, as README.md prints it, without its first line;
// empty if there is no such block or its first line does not set N and LEAD.
std::string readme_recipe(const std::string& name) {
  std::ifstream in(WORDORACLE_README, std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
  const std::string opening = "<!-- recipe: " + name + " -->\n```sh\n";
  const std::size_t start = readme.find(opening);
  if (start == std::string::npos) return "";
  const std::size_t body = start + opening.size();
  const std::size_t end = readme.find("\n```\n", body);
  const std::size_t first_line_end = readme.find('\n', body);
  if (end == std::string::npos || first_line_end >= end) return "";
  const std::string first_line = readme.substr(body, first_line_end - body);
  if (!first_line.starts_with("export N=") ||
      first_line.find(" LEAD=") == std::string::npos) {
    return "";
  }
  return readme.substr(first_line_end + 1, end - first_line_end);
}

// True iff a program of that name is on the PATH.
bool on_path(const std::string& name) {
  return run_process("/bin/sh", {"-c", "command -v \"$0\"", name})
             .exit_status == 0;
}

class LongWordLists : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "hosts" && !on_path("parallel")) {
      GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    }
    recipe_ = readme_recipe(GetParam());
    ASSERT_FALSE(recipe_.empty())
        << "README.md has no recipe block " << GetParam()
        << " whose first line sets N and LEAD";
    char name[] = "/tmp/wordoracle-long-lists.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Empties the working directory but for a stand-in's bin, and writes the
  // list and the login file.
  void write_list(const std::vector<std::string>& words) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "bin") {
        std::filesystem::remove_all(entry.path());
      }
    }
    std::ofstream out(dir_ / "words.txt", std::ios::binary);
    for (const auto& w : words) out << w << '\n';
    std::ofstream(dir_ / "hosts.txt") << ":\n";
  }

  // Runs script in the working directory with the batch size n and the lead
  // word lead, finding wordoracle in bin (the built executable's directory
  // unless another is given).
  ProcessResult shell(const std::string& script, std::size_t n,
                      const std::string& lead, std::string bin = "") const {
    if (bin.empty()) {
      bin = std::filesystem::path(program()).parent_path().string();
    }
    const char* path = std::getenv("PATH");
    RunOptions options;
    options.environment = std::vector<std::string>{
        "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"),
        "HOME=" + dir_.string(), "N=" + std::to_string(n), "LEAD=" + lead,
        "LC_ALL=C"};
    return run_process(
        "/bin/sh", {"-c", "cd \"$0\" && " + script, dir_.string()}, options);
  }

  // The recipe's run, with what it left in labels.txt as its output.
  ProcessResult run_recipe(std::size_t n, const std::string& lead,
                           const std::string& bin = "") const {
    ProcessResult r = shell(recipe_, n, lead, bin);
    std::ifstream in(dir_ / "labels.txt", std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
    return r;
  }

  // A directory holding a stand-in for the program, which fails as the
  // program does (status 1, nothing on standard output) for a batch that
  // holds the word "oracle", and gives every other word a line.
  std::string failing_stand_in() const {
    const std::filesystem::path bin = dir_ / "bin";
    std::filesystem::create_directory(bin);
    std::ofstream(bin / "wordoracle")
        << "#!/bin/sh\n"
           "case \" $* \" in *' oracle '*) echo failed >&2; exit 1;; esac\n"
           "for w; do echo \"$w: x\"; done\n";
    std::filesystem::permissions(bin / "wordoracle",
                                 std::filesystem::perms::owner_all);
    return bin.string();
  }

  std::string recipe_;
  std::filesystem::path dir_;
};

TEST_P(LongWordLists, EveryWordGetsItsOwnLineInListOrderWhateverLeadsABatch) {
  const LeadWords& lead = lead_words();
  constexpr std::size_t kBatch = 7;
  // Words a shell, xargs or parallel could mangle, and words that look like
  // options.
  const std::vector<std::string> awkward = {
      "two words", "quote'd", "\"double\"", "back\\slash", "--help",
      "-h",        "-n",      "ünïcode",    "θέμα",        "$HOME",
      "*",         "a\tb",    "{}",         ":::",         ""};
  std::vector<std::string> words;
  for (std::size_t i = 0; i < 120; ++i) {
    if (i % (3 * kBatch) == 0 || i == 50) {
      // The event word's class heads batches 0, 3, 6, ... and one word
      // mid-batch.
      words.push_back(lead.joined);
    } else if (i % 5 == 0) {
      words.push_back(awkward[i / 5 % awkward.size()]);
    } else {
      std::string w;
      for (std::size_t k = i * 7919; k != 0; k /= 9) w += "aeiklnorz"[k % 9];
      words.push_back(w);
    }
  }
  write_list(words);

  // The list does set the trap: in plain batches, its first is the joined
  // line.
  const ProcessResult plain =
      shell("xargs -d '\\n' -n \"$N\" wordoracle < words.txt", kBatch, "");
  ASSERT_TRUE(plain.exited && plain.exit_status == 0) << plain.err;
  EXPECT_TRUE(plain.out.starts_with("[")) << "the first batch is not joined";

  // What each word's line must be: one run of the whole list behind an
  // ordinary lead word, its first line dropped.
  std::vector<std::string> with_lead = {lead.per_word};
  with_lead.insert(with_lead.end(), words.begin(), words.end());
  std::vector<std::string> expected;
  ASSERT_TRUE(has_per_word_lines(with_lead, run_process(program(), with_lead),
                                 &expected));
  expected.erase(expected.begin());

  for (const std::size_t batch : {kBatch, std::size_t{1}, words.size()}) {
    SCOPED_TRACE("batches of " + std::to_string(batch) + " words");
    write_list(words);
    const ProcessResult r = run_recipe(batch, lead.per_word);
    std::vector<std::string> labels;
    ASSERT_TRUE(has_per_word_lines(words, r, &labels));
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(labels[i] == expected[i])
          << "word " << i << " [" << shown(words[i])
          << "] has another label than in one run of the whole list";
    }
  }
}

// Each way a batch could be lost ends the recipe with a non-zero status.
TEST_P(LongWordLists, EveryLostBatchFailsTheRecipe) {
  const LeadWords& lead = lead_words();
  const std::vector<std::string> few = {"word", "graag", "oracle", "ik",
                                        "hello"};

  // A lead word whose own label is the event word would turn each batch into
  // the joined line.
  write_list(few);
  const ProcessResult joined_lead = run_recipe(2, lead.joined);
  EXPECT_FALSE(joined_lead.exited && joined_lead.exit_status == 0)
      << "the recipe succeeded with a lead word that is not ordinary";

  // Three words of 50,000 bytes are more than GNU xargs puts on one command
  // line by default (128 KiB), though the kernel would take them: split, the
  // batch's second part would start with the lead word again, and its line
  // would stay in the output.
  write_list(std::vector<std::string>(3, std::string(50000, 'a')));
  const ProcessResult too_long = run_recipe(3, lead.per_word);
  EXPECT_FALSE(too_long.exited && too_long.exit_status == 0)
      << "the recipe succeeded with a batch too long for one command line";

  // A batch that fails, the others succeeding: the stand-in gives the
  // recipe every batch but the one with its failing word.
  const std::string bin = failing_stand_in();
  write_list({"word", "graag", "ik", "hello"});
  const ProcessResult good = run_recipe(2, lead.per_word, bin);
  ASSERT_TRUE(good.exited && good.exit_status == 0)
      << "the recipe fails with the stand-in: " << good.err;
  write_list(few);
  const ProcessResult failed = run_recipe(2, lead.per_word, bin);
  EXPECT_FALSE(failed.exited && failed.exit_status == 0)
      << "the recipe succeeded with a batch missing";
}

INSTANTIATE_TEST_SUITE_P(Readme, LongWordLists,
                         ::testing::Values("parallel", "one-at-a-time",
                                           "hosts"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace wordoracle::testing
