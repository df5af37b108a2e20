// The classification run: from the word list to the result lines.
//
// Given the words of a classification request (never empty; each exactly as
// it came from the command line), it drives the model from the embedded
// resource text to one label per word and builds the whole output: a line
// per word, or the joined line when the first word's label is the event
// word. It writes nothing itself: the caller writes the text once it is
// complete, so a failure leaves the output untouched.
#ifndef WORDORACLE_CLI_CLASSIFICATION_RUN_H_
#define WORDORACLE_CLI_CLASSIFICATION_RUN_H_

#include <span>
#include <string>
#include <string_view>

namespace wordoracle {

// REQUIRES: !words.empty(). Returns the output of the run for words, read
// with the model in resource_text. Throws Error naming the step that failed
// (std::bad_alloc when memory runs out).
std::string run_classification(std::span<const std::string_view> words,
                               std::string_view resource_text);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_CLASSIFICATION_RUN_H_
