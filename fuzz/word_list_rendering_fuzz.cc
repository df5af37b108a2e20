// Fuzz target: the rendering of a word list in the joined line, and a run's
// lines of one word each.
//
// The input is a word list (see fuzz_words.h). What must hold: the rendering
// is valid UTF-8 in which every code point is printable (so no raw control,
// format or separator character reaches the terminal), and reading it back
// with the plain parser below gives the words again. The parser also checks
// that each word picks the right quote mark and that a code point is escaped
// exactly when it must be, in the form its range calls for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/word_list_rendering.h"
#include "common/utf8.h"
#include "descriptors/unicode.h"
#include "fuzz_check.h"
#include "fuzz_words.h"
#include "tests/utf8_dropping.h"

namespace {

using namespace wordoracle;

// Reads the rendering back, one code point at a time.
class Reader {
 public:
  explicit Reader(std::u32string text) : text_(std::move(text)) {}

  bool at_end() const { return pos_ == text_.size(); }

  char32_t next() {
    FUZZ_CHECK(pos_ < text_.size());
    return text_[pos_++];
  }

  void expect(std::u32string_view literal) {
    for (const char32_t c : literal) FUZZ_CHECK(next() == c);
  }

  // The value of `digits` lowercase hexadecimal digits.
  char32_t hex(int digits) {
    char32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      const char32_t c = next();
      FUZZ_CHECK((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f'));
      value = value * 16 + (c <= U'9' ? c - U'0' : c - U'a' + 10);
    }
    return value;
  }

  // One quoted word, checking that each code point is escaped iff it must be.
  std::u32string quoted_word() {
    const char32_t quote = next();
    FUZZ_CHECK(quote == U'\'' || quote == U'"');
    std::u32string word;
    for (char32_t c; (c = next()) != quote;) {
      if (c != U'\\') {
        FUZZ_CHECK(c >= 0x20 && c != 0x7F && is_printable(c));
        word.push_back(c);
        continue;
      }
      const char32_t kind = next();
      char32_t escaped;
      switch (kind) {
        case U'\\':
          escaped = U'\\';
          break;
        case U't':
          escaped = U'\t';
          break;
        case U'n':
          escaped = U'\n';
          break;
        case U'r':
          escaped = U'\r';
          break;
        case U'x':
          escaped = hex(2);
          FUZZ_CHECK(escaped < 0x20 || escaped == 0x7F ||
                     (escaped >= 0x80 && !is_printable(escaped)));
          FUZZ_CHECK(escaped != U'\t' && escaped != U'\n' && escaped != U'\r');
          break;
        case U'u':
          escaped = hex(4);
          FUZZ_CHECK(escaped > 0xFF && !is_printable(escaped));
          break;
        case U'U':
          escaped = hex(8);
          FUZZ_CHECK(escaped > 0xFFFF && !is_printable(escaped));
          break;
        default:
          // Only the enclosing mark is escaped by itself, and only an
          // apostrophe ever needs it.
          FUZZ_CHECK(kind == quote && kind == U'\'');
          escaped = kind;
      }
      word.push_back(escaped);
    }
    const bool has_apostrophe = word.find(U'\'') != word.npos;
    const bool has_double_quote = word.find(U'"') != word.npos;
    FUZZ_CHECK((quote == U'"') == (has_apostrophe && !has_double_quote));
    return word;
  }

 private:
  std::u32string text_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::vector<std::u32string> words = fuzz::words_from(data, size);
  // The text form's words are rendered from their argument bytes, as a run
  // renders them; the code-point form's from the quoted words.
  std::string rendering;
  if (size > 0 && (data[0] & 1) == 0) {
    append_word_list(rendering, fuzz::arguments_from(data, size));
  } else {
    rendering = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i != 0) rendering += ", ";
      append_quoted_word(rendering, words[i]);
    }
    rendering += "]";
  }

  FUZZ_CHECK(is_valid_utf8(rendering));
  const std::u32string code_points = decode_utf8_dropping_invalid(rendering);
  for (const char32_t c : code_points) FUZZ_CHECK(is_printable(c));

  Reader reader(code_points);
  reader.expect(U"[");
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) reader.expect(U", ");
    FUZZ_CHECK(reader.quoted_word() == words[i]);
  }
  reader.expect(U"]");
  FUZZ_CHECK(reader.at_end());

  // A plain word renders as itself between apostrophes.
  for (const std::u32string& word : words) {
    bool plain = true;
    for (const char32_t c : word) {
      plain = plain && c >= 0x20 && c < 0x7F && c != U'\'' && c != U'"' &&
              c != U'\\';
    }
    if (!plain) continue;
    std::string quoted, expected = "'";
    append_quoted_word(quoted, word);
    expected.append(word.begin(), word.end());
    expected.push_back('\'');
    FUZZ_CHECK(quoted == expected);
  }

  // A run's lines, a line per word: each word's bytes as given, ": ", the
  // label of its class and a line feed, whatever the lengths of the words
  // and of the labels (none of them the event word).
  if (size > 0 && (data[0] & 1) == 0) {
    const std::vector<std::string_view> arguments =
        fuzz::arguments_from(data, size);
    static const std::string kLabelText(80, 'L');
    const std::size_t lengths[] = {1, 7, 15, 31, 32, 80};
    std::vector<std::string_view> labels;
    for (const std::size_t length : lengths) {
      labels.push_back(std::string_view(kLabelText).substr(0, length));
    }
    std::vector<std::uint8_t> classes;
    std::string expected;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      classes.push_back(
          static_cast<std::uint8_t>((arguments[i].size() + i) % labels.size()));
      expected.append(arguments[i]).append(": ");
      expected.append(labels[classes.back()]).append("\n");
    }
    FUZZ_CHECK(result_text(arguments, classes, labels) == expected);
  }
  return 0;
}
