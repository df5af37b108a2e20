// End-to-end test of the README's recipe for word lists longer than one
// command line: the list cut into batches, the batches run in parallel, each
// led by a word whose label is ordinary (so that no batch can turn into the
// joined line), that word's line dropped, and the batches' outputs joined in
// list order. The recipe runs as the README gives it, through /bin/sh, with
// the built executable first on the PATH.
//
// As in the other end-to-end tests, no label is named or shown: the labels
// the recipe gives are compared with those of one run of the whole list.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_checks.h"
#include "process.h"

namespace wordoracle::testing {
namespace {

// The recipe, word for word as in the README's "Long word lists" section:
// words.txt in the working directory, the batch size in N, the lead word in
// LEAD; the labelled lines on standard output, in list order.
constexpr char kRecipe[] = R"sh(
set -e
split -d -a 6 -l "$N" words.txt batch.
ls batch.?????? | xargs -d '\n' -n 1 -P "$(nproc)" sh -c \
  'xargs -d "\n" -x -n "$N" -a "$1" wordoracle "$LEAD" > "$1.raw" &&
   sed 1d "$1.raw" > "$1.out"' sh
cat batch.??????.out
)sh";

// The same list through xargs alone, with no lead word: one batch at a time,
// so that the output's order is the list's.
constexpr char kPlainXargs[] =
    R"sh(xargs -d '\n' -n "$N" wordoracle < words.txt)sh";

class LongWordLists : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wordoracle-long-lists.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write_list(const std::vector<std::string>& words) const {
    std::ofstream out(dir_ / "words.txt", std::ios::binary);
    for (const auto& w : words) out << w << '\n';
  }

  // Runs script in the working directory with the batch size n and the lead
  // word lead, finding wordoracle in bin (the built executable's directory
  // unless another is given).
  ProcessResult shell(const char* script, std::size_t n,
                      const std::string& lead, std::string bin = "") const {
    if (bin.empty()) {
      bin = std::filesystem::path(program()).parent_path().string();
    }
    const char* path = std::getenv("PATH");
    RunOptions options;
    options.environment = std::vector<std::string>{
        "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"),
        "N=" + std::to_string(n), "LEAD=" + lead, "LC_ALL=C"};
    return run_process(
        "/bin/sh", {"-c", "cd \"$0\" && " + std::string(script), dir_.string()},
        options);
  }

  std::filesystem::path dir_;
};

TEST_F(LongWordLists, EveryWordGetsItsOwnLineInListOrderWhateverLeadsABatch) {
  const LeadWords& lead = lead_words();
  constexpr std::size_t kBatch = 7;
  // Words a shell or xargs could mangle, and words that look like options.
  const std::vector<std::string> awkward = {
      "two words", "quote'd", "\"double\"", "back\\slash", "--help", "-h",
      "-n",        "ünïcode", "θέμα",       "$HOME",       "*",      "a\tb"};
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

  // The list does set the trap: run plainly, its first batch is the joined
  // line.
  const ProcessResult plain = shell(kPlainXargs, kBatch, lead.per_word);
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
    // The recipe works in a directory that holds only the list.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "words.txt") {
        std::filesystem::remove(entry.path());
      }
    }
    const ProcessResult r = shell(kRecipe, batch, lead.per_word);
    std::vector<std::string> labels;
    ASSERT_TRUE(has_per_word_lines(words, r, &labels));
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_TRUE(labels[i] == expected[i])
          << "word " << i << " [" << shown(words[i])
          << "] has another label than in one run of the whole list";
    }
  }
}

// A batch that fails leaves no silent gap: the recipe's status says so. The
// failing run is a stand-in first on the PATH, which fails as the program
// does (status 1, nothing on standard output) for its second batch only.
TEST_F(LongWordLists, AFailedBatchFailsTheRecipe) {
  write_list({"word", "graag", "oracle", "ik", "hello"});
  const std::filesystem::path bin = dir_ / "bin";
  std::filesystem::create_directory(bin);
  {
    std::ofstream stand_in(bin / "wordoracle");
    stand_in
        << "#!/bin/sh\n"
           "case \" $* \" in *' oracle '*) echo failed >&2; exit 1;; esac\n"
           "for w; do echo \"$w: x\"; done\n";
  }
  std::filesystem::permissions(bin / "wordoracle",
                               std::filesystem::perms::owner_all);
  const std::string& lead = lead_words().per_word;
  const ProcessResult good = shell(kRecipe, 2, lead);
  ASSERT_TRUE(good.exited && good.exit_status == 0) << "the program fails";
  const ProcessResult r = shell(kRecipe, 2, lead, bin.string());
  EXPECT_FALSE(r.exited && r.exit_status == 0)
      << "the recipe succeeded with a batch missing";
}

}  // namespace
}  // namespace wordoracle::testing
