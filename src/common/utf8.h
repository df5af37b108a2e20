// UTF-8 decoding and encoding.
//
// Well-formed means the shortest form of a scalar value (no surrogates, nothing
// above U+10FFFF). Three decoders differ only in what they do with a byte that
// does not start a well-formed sequence: drop it, refuse the text, or keep it
// as the lone surrogate U+DC80 + byte so that it can be written back unchanged.
#ifndef WORDORACLE_COMMON_UTF8_H_
#define WORDORACLE_COMMON_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace wordoracle {

// Length of the well-formed sequence that starts at text[pos], storing its code
// point in *code_point; 0 iff no well-formed sequence starts there.
// REQUIRES: pos < text.size().
std::size_t well_formed_sequence(std::string_view text, std::size_t pos,
                                 char32_t* code_point);

// true iff every byte of text belongs to a well-formed sequence.
bool is_valid_utf8(std::string_view text);

// Decodes text, dropping every byte that is not part of a well-formed sequence.
std::u32string decode_utf8_dropping_invalid(std::string_view text);

// Decodes a command-line argument losslessly: a byte that is not part of a
// well-formed sequence becomes the lone surrogate U+DC80 + byte
// (U+DC80..U+DCFF).
std::u32string decode_argument(std::string_view bytes);

// Appends the UTF-8 form of code_point to out. A code point from U+DC80 to
// U+DCFF is written back as the single byte it stands for (see
// decode_argument).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_UTF8_H_
