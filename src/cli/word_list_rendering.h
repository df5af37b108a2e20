// The text of a run's result: a line per word, or the joined line, which
// holds the rendering of the word list.
//
// The list is written as "[", the words as quoted texts separated by ", ",
// then "]". A quoted text is enclosed in apostrophes, or in double quote marks
// when the word holds an apostrophe and no double quote mark. Inside, the
// backslash and the enclosing mark (only an apostrophe can need it) are
// escaped, tab, line feed and carriage return become \t \n \r, other control
// characters and U+007F become \xhh, and code points above U+007F stay as
// they are when printable, else become \xhh, \uhhhh or \Uhhhhhhhh.
#ifndef WORDORACLE_CLI_WORD_LIST_RENDERING_H_
#define WORDORACLE_CLI_WORD_LIST_RENDERING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wordoracle {

// Appends the quoted text of one word, given as code points, to out (UTF-8).
void append_quoted_word(std::string& out, std::u32string_view word);

// Appends the rendering of a list of command-line arguments, each read as
// decode_argument reads it, to out (UTF-8).
void append_word_list(std::string& out,
                      std::span<const std::string_view> words);

// The whole output of a run for words, whose classes are classes (one a
// word) and whose class labels are labels (only those of the words' classes
// are read). When the first word's label is the event word, it is the joined
// line: the rendered word list, ": ", every word's label in word order, and a
// line feed. Otherwise it is a line per word: the word's bytes as given, ": ",
// its label and a line feed.
// REQUIRES: !words.empty(), classes.size() == words.size(), every class
// indexes labels.
std::string result_text(std::span<const std::string_view> words,
                        std::span<const std::uint8_t> classes,
                        std::span<const std::string_view> labels);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_WORD_LIST_RENDERING_H_
