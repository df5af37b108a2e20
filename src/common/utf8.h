// UTF-8 decoding and encoding.
//
// Well-formed means the shortest form of a scalar value (no surrogates, nothing
// above U+10FFFF). The program's readings of UTF-8 step through the text with
// Utf8Reader, one well-formed sequence or one ill-formed byte at a time, and
// differ only in what they do with an ill-formed byte: refuse the text
// (is_valid_utf8), keep the byte as a lone surrogate so that it can be written
// back unchanged (decode_argument), or drop it (the key line's search,
// labels/key_line.h).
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

// true iff text is the start of a well-formed sequence, cut short: one to
// three bytes that more bytes after them could make well-formed.
bool is_cut_sequence(std::string_view text);

// Steps through text as UTF-8. Each step is either one well-formed sequence or
// one byte that is not part of one. A reading that drops ill-formed bytes
// drops exactly the one-byte steps of the second kind: a continuation byte
// never starts a sequence of its own, so dropping one byte at a time drops the
// maximal ill-formed subparts.
//
//   for (Utf8Reader r(text); !r.done(); r.next()) { ... }
class Utf8Reader {
 public:
  // Starts at text[pos].
  // REQUIRES: pos <= text.size().
  explicit Utf8Reader(std::string_view text, std::size_t pos = 0)
      : text_(text), pos_(pos) {
    read();
  }

  // true iff every byte of the text has been stepped over.
  bool done() const { return pos_ >= text_.size(); }

  // Where the step starts in the text.
  std::size_t pos() const { return pos_; }

  // Length of the step's well-formed sequence; 0 iff the byte at pos() is not
  // part of one. REQUIRES: !done().
  std::size_t length() const { return length_; }

  // The step's code point. REQUIRES: !done() and length() != 0.
  char32_t code_point() const { return code_point_; }

  // true iff the byte at pos() is not part of a well-formed sequence only
  // because the text ends too soon: the bytes from pos() to the end are a
  // sequence cut short (see is_cut_sequence). For text that arrives in pieces.
  // REQUIRES: !done().
  bool cut() const {
    return length_ == 0 && text_.size() - pos_ < 4 &&
           is_cut_sequence(text_.substr(pos_));
  }

  // Moves on to the next step. REQUIRES: !done().
  void next() {
    pos_ += length_ == 0 ? 1 : length_;
    read();
  }

 private:
  void read() {
    if (pos_ >= text_.size()) return;
    const unsigned char lead = static_cast<unsigned char>(text_[pos_]);
    if (lead < 0x80) {  // most text: no call
      length_ = 1;
      code_point_ = lead;
    } else {
      length_ = well_formed_sequence(text_, pos_, &code_point_);
    }
  }

  std::string_view text_;
  std::size_t pos_;
  std::size_t length_ = 0;
  char32_t code_point_ = 0;
};

// true iff every byte of text belongs to a well-formed sequence.
bool is_valid_utf8(std::string_view text);

// Decodes a command-line argument losslessly: a byte that is not part of a
// well-formed sequence becomes the lone surrogate U+DC00 + byte. Such a byte is
// 0x80 or more, so the surrogate lies in U+DC80..U+DCFF.
std::u32string decode_argument(std::string_view bytes);

// The same into out, whose earlier content it replaces: a buffer that serves
// argument after argument.
void decode_argument(std::string_view bytes, std::u32string& out);

// Appends the UTF-8 form of code_point to out. A code point from U+DC80 to
// U+DCFF is written back as the single byte it stands for (see
// decode_argument).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_UTF8_H_
