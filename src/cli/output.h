// Writing to the program's output files: the result to standard output, a
// failure's diagnostic line to standard error.
//
// Both go straight to the file descriptors through write(2), with no stream
// or buffer between. Every output path (banner, help text, result lines)
// first builds its whole text and then hands it here in one call, so nothing
// reaches the output before the result is known. A write that does not reach
// its file (a full disk, a closed standard output, a reader gone while
// SIGPIPE is ignored) is a failure of the run: it is thrown as an Error,
// never passed over. A file left non-blocking by whoever started the program
// is waited on when it is full, and an interrupted write is taken up again:
// neither is a failure.
#ifndef WORDORACLE_CLI_OUTPUT_H_
#define WORDORACLE_CLI_OUTPUT_H_

#include <string_view>

namespace wordoracle {

// Writes all of text to the file open as fd, which file names for a
// message. Throws Error ("cannot write to <file>: <reason>") if the file
// refuses any of it; what was written before then stays written. The
// program's only such file is its standard output.
void write_all(int fd, std::string_view text,
               std::string_view file = "standard output");

// Writes text and then a line feed, as write_all does, in one write where
// the file takes them whole.
void write_line(int fd, std::string_view text,
                std::string_view file = "standard output");

// Writes "wordoracle: ", message and a line feed to the file open as fd, in
// one write where the file takes it whole. A failure to write is passed over:
// there is nowhere left to report it. Allocates no memory, so it serves also
// when memory has run out.
void write_diagnostic(int fd, std::string_view message) noexcept;

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_OUTPUT_H_
