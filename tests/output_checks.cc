/*
 * Judges one finished run of the executable by its exit, its standard error and the exact shape of
 * its standard output. Both format checks first go through the same success test, then read the
 * output: one walks it word by word, the other looks at a single line. The lead words come from
 * running the executable on one recorded training word per class and seeing which format comes
 * out. That search starts child processes, so its result is kept in a function-local static and
 * shared by later callers.
 */
#include "output_checks.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace wordoracle::testing {
namespace {

// True iff text is one line: non-empty, a single line feed, at its end.
bool is_one_line(const std::string& text) {
  // The first line feed must also be the last byte, so "a\nb\n" fails (1 is not 3). Without the
  // empty test, empty text would pass: size() - 1 wraps round to npos, which is also what find
  // returns.
  return !text.empty() && text.find('\n') == text.size() - 1;
}

// Success iff the child ended through exit with status 0 and wrote nothing on
// standard error.
::testing::AssertionResult succeeded(const ProcessResult& r) {
  if (!r.exited) {
    return ::testing::AssertionFailure() << "ended by signal " << r.signal;
  }
  if (r.exit_status != 0) {
    return ::testing::AssertionFailure()
           << "exit status " << r.exit_status << ", standard error: " << r.err;
  }
  if (!r.err.empty()) {
    return ::testing::AssertionFailure()
           << "standard error not empty: " << r.err;
  }
  return ::testing::AssertionSuccess();
}

// The first training word recorded for each class, in class order.
std::map<int, std::string> one_training_word_per_class() {
  std::ifstream in(WORDORACLE_GOLDEN_PREDICTIONS);
  if (!in)
    throw std::runtime_error("cannot read " WORDORACLE_GOLDEN_PREDICTIONS);
  std::map<int, std::string> words;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    // emplace leaves an existing key alone, which is what keeps the first word of a class. The
    // word is all that follows the first tab, further tabs included.
    words.emplace(std::stoi(line.substr(0, tab)), line.substr(tab + 1));
  }
  return words;
}

LeadWords find_lead_words() {
  LeadWords lead;
  for (const auto& [class_index, word] : one_training_word_per_class()) {
    const ProcessResult r = run_process(program(), {word});
    if (!r.exited || r.exit_status != 0) continue;
    if (lead.per_word.empty() && r.out.starts_with(word + ": "))
      lead.per_word = word;
    if (lead.joined.empty() && r.out.starts_with("[")) lead.joined = word;
  }
  if (lead.per_word.empty() || lead.joined.empty()) {
    throw std::runtime_error(
        "no training word gives per-word lines, or none gives the joined line");
  }
  return lead;
}

}  // namespace

const std::string& program() {
  static const std::string path = WORDORACLE_EXECUTABLE;
  return path;
}

const LeadWords& lead_words() {
  // If the search throws, the static stays uninitialised and the next call searches again.
  static const LeadWords lead = find_lead_words();
  return lead;
}

std::string shown(std::string_view word) {
  std::string s;
  for (const char c : word) {
    if (s.size() >= 60) return s + "...";
    // Where char is signed, a byte such as 0xC3 would be negative and print as ffffffc3; the cast
    // gives \xc3, which fits hex with its terminating null.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      s += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      s += hex;
    }
  }
  return s;
}

::testing::AssertionResult has_per_word_lines(
    const std::vector<std::string>& words, const ProcessResult& r,
    std::vector<std::string>* labels) {
  if (labels != nullptr) labels->clear();
  if (::testing::AssertionResult ok = succeeded(r); !ok) return ok;
  const std::string& out = r.out;
  std::set<std::string_view> distinct;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Matching by the word's own length lets a word hold ": " or a line feed: for "a: b" and "a:
    // b: x\n", pos goes from 0 to 6, the label is "x", and pos ends at 8. The second compare runs
    // only after the first matched, so its offset cannot pass the end of out, which would throw.
    if (out.compare(pos, w.size(), w) != 0 ||
        out.compare(pos + w.size(), 2, ": ") != 0) {
      return ::testing::AssertionFailure()
             << "line " << i + 1 << " does not begin with word " << i << " ["
             << shown(w) << "] and \": \"";
    }
    pos += w.size() + 2;
    const std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) {
      return ::testing::AssertionFailure()
             << "line " << i + 1 << " has no line feed";
    }
    const std::string_view label = std::string_view(out).substr(pos, end - pos);
    distinct.insert(label);
    if (labels != nullptr) labels->emplace_back(label);
    pos = end + 1;
  }
  if (pos != out.size()) {
    return ::testing::AssertionFailure()
           << out.size() - pos << " bytes follow the line of the last word";
  }
  if (distinct.size() > 6) {
    return ::testing::AssertionFailure()
           << distinct.size() << " distinct labels, not at most 6";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult has_joined_line(const ProcessResult& r) {
  if (::testing::AssertionResult ok = succeeded(r); !ok) return ok;
  if (!is_one_line(r.out)) {
    return ::testing::AssertionFailure()
           << "standard output is not exactly one line";
  }
  if (!r.out.starts_with("[") ||
      r.out.find("]: " + std::string(kEventWord)) == std::string::npos) {
    return ::testing::AssertionFailure() << "the one line is not a joined line";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace wordoracle::testing
