// Writing a run's result to standard output.
//
// Every output path (banner, help text, result lines) first builds its whole
// text and then hands it here in one call, so nothing reaches the output
// before the result is known. A write that does not reach its file (a full
// disk, a closed standard output, a reader gone while SIGPIPE is ignored) is
// a failure of the run: it is thrown as an Error, never passed over.
#ifndef WORDORACLE_CLI_OUTPUT_H_
#define WORDORACLE_CLI_OUTPUT_H_

#include <ostream>
#include <string_view>

namespace wordoracle {

// Writes text to out and flushes it. Throws Error ("cannot write to standard
// output: <reason>") if the stream is or becomes unusable.
void write_all(std::ostream& out, std::string_view text);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_OUTPUT_H_
