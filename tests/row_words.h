// A word for a descriptor row, so that a row made up by a test or a fuzz
// target can be predicted as a run predicts words.
#ifndef WORDORACLE_TESTS_ROW_WORDS_H_
#define WORDORACLE_TESTS_ROW_WORDS_H_

#include <string>

#include "common/utf8.h"
#include "descriptors/descriptors.h"

namespace wordoracle {

// A word whose descriptor row is row: at each position a character that
// marks the row's slot there (a letter, a Greek letter or an ASCII character
// of the slot's special bucket), a blank where it marks none.
inline std::string word_of(const DescriptorRow& row) {
  std::string word;
  for (const std::uint8_t slot : row.slots) {
    if (slot == kNoSlot) {
      word += ' ';
    } else if (slot < 26) {
      word += static_cast<char>('a' + slot);
    } else if (slot < 50) {
      append_utf8(word, U'\u03b1' + (slot - 26));
    } else {
      unsigned char c = 0;
      while (ascii_slot(c) != slot) ++c;
      word += static_cast<char>(c);
    }
  }
  return word;
}

}  // namespace wordoracle

#endif  // WORDORACLE_TESTS_ROW_WORDS_H_
