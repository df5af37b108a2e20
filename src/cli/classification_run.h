// The classification run: from the word list to the result lines.
//
// Given the words of a classification request (never empty; each exactly as
// it came from the command line), it drives the model from the embedded
// resource text to one label per word and writes the result lines to out,
// all at once through write_all, only after every label is known. A failure
// writes one diagnostic line to err and leaves out untouched.
#ifndef WORDORACLE_CLI_CLASSIFICATION_RUN_H_
#define WORDORACLE_CLI_CLASSIFICATION_RUN_H_

#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace wordoracle {

// REQUIRES: !words.empty(). Returns the exit status (kExitSuccess or
// kExitFailure, cli/program.h).
int run_classification(std::span<const std::string> words,
                       std::string_view resource_text, std::ostream& out,
                       std::ostream& err);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_CLASSIFICATION_RUN_H_
