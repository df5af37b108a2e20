// The rendering of a word list in the joined line.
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

#include <span>
#include <string>

namespace wordoracle {

// Appends the quoted text of one word, given as code points, to out (UTF-8).
void append_quoted_word(std::string& out, std::u32string_view word);

// The rendering of the whole list, as UTF-8.
std::string render_word_list(std::span<const std::u32string> words);

}  // namespace wordoracle

#endif  // WORDORACLE_CLI_WORD_LIST_RENDERING_H_
