// Checks of what a classifying run of the executable wrote, for the
// end-to-end tests.
//
// A run's standard output holds labels, which are secrets: no check here
// ever puts a byte of it into a message. Messages name the word by its index
// and its bytes (shown escaped), never the label it got.
//
// Whether a run prints per-word lines or the joined line depends on the first
// word's label alone. The lead words make that choice known: put one of them
// first and the format of the whole run is settled. They are picked at run
// time from the training words with their recorded classes, one candidate per
// class, so no label has to be known to the test.
#ifndef WORDORACLE_TESTS_OUTPUT_CHECKS_H_
#define WORDORACLE_TESTS_OUTPUT_CHECKS_H_

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/fixed_texts.h"
#include "process.h"

namespace wordoracle::testing {

// The executable under test.
const std::string& program();

struct LeadWords {
  std::string
      per_word;        // first in a run, it makes the run print per-word lines
  std::string joined;  // first in a run, it makes the run print the joined line
};

// The lead words, found once per process. Throws std::runtime_error if the
// training words give no candidate for either format.
const LeadWords& lead_words();

// The bytes of word with everything outside printable ASCII escaped as \xhh,
// cut after about 60 characters: for messages.
std::string shown(std::string_view word);

// Success iff r is a successful run that wrote, for each word in order, the
// word's bytes unchanged, ": ", a label and one line feed, and nothing else:
// status 0, nothing on standard error, at most six distinct labels. Stores
// the labels in word order in *labels unless labels is null.
::testing::AssertionResult has_per_word_lines(
    const std::vector<std::string>& words, const ProcessResult& r,
    std::vector<std::string>* labels = nullptr);

// Success iff r is a successful run that wrote exactly one line, the joined
// line: it opens with "[" and holds "]: " followed by the event word. Status
// 0, nothing on standard error.
::testing::AssertionResult has_joined_line(const ProcessResult& r);

}  // namespace wordoracle::testing

#endif  // WORDORACLE_TESTS_OUTPUT_CHECKS_H_
