// Fuzz target: the descriptor encoding of words.
//
// The input is a word list (see fuzz_words.h). What must hold for each word:
// every slot is one of the 56 or kNoSlot, and the row equals the one computed
// the plain way: lowercase the whole word first, cut it to 100 code points,
// then classify each by its general category and the explicit whitespace list.
// describe_word instead lowercases one code point at a time, with an ASCII
// shortcut, so the two share only the Unicode tables. The table of the list
// holds each word's row in word order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "descriptors/descriptors.h"
#include "descriptors/unicode.h"
#include "fuzz_check.h"
#include "fuzz_words.h"
#include "tests/lowercase.h"

namespace {

using namespace wordoracle;

bool in_whitespace_list(char32_t c) {
  static constexpr char32_t kWhitespace[] = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
      0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
      0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
      0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  static_assert(std::size(kWhitespace) == 29);
  return std::find(std::begin(kWhitespace), std::end(kWhitespace), c) !=
         std::end(kWhitespace);
}

std::uint8_t reference_slot(char32_t c) {
  const GeneralCategory category = general_category(c);
  const bool alphabetic =
      category == GeneralCategory::kLu || category == GeneralCategory::kLl ||
      category == GeneralCategory::kLt || category == GeneralCategory::kLm ||
      category == GeneralCategory::kLo;
  FUZZ_CHECK(is_alphabetic(c) == alphabetic);
  FUZZ_CHECK(is_whitespace(c) == in_whitespace_list(c));
  if (alphabetic) {
    if (c >= U'a' && c <= U'z') return static_cast<std::uint8_t>(c - U'a');
    if (c >= 0x03B1 && c <= 0x03C8)
      return static_cast<std::uint8_t>(26 + c - 0x03B1);
    return kNoSlot;
  }
  if (in_whitespace_list(c)) return kNoSlot;
  return static_cast<std::uint8_t>(50 + c % 6);
}

DescriptorRow reference_row(const std::u32string& word) {
  DescriptorRow row;
  row.slots.fill(kNoSlot);
  const std::u32string lowered = to_lower(word).substr(0, kPositions);
  for (std::size_t p = 0; p < lowered.size(); ++p) {
    row.slots[p] = reference_slot(lowered[p]);
  }
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::vector<std::u32string> words = fuzz::words_from(data, size);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const DescriptorRow row = describe_word(words[i]);
    for (const std::uint8_t slot : row.slots) {
      FUZZ_CHECK(slot < kSlotsPerPosition || slot == kNoSlot);
    }
    FUZZ_CHECK(row.slots == reference_row(words[i]).slots);
  }
  // Read as command-line arguments, a block at a time, the words of the
  // text form give the rows of their decoded code points.
  if (size > 0 && (data[0] & 1) == 0) {
    const std::vector<std::string_view> arguments =
        fuzz::arguments_from(data, size);
    std::vector<DescriptorRow> rows(arguments.size());
    std::u32string code_points;
    generate_descriptors(arguments, rows, code_points);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      FUZZ_CHECK(rows[i].slots == describe_word(words[i]).slots);
    }
  }
  return 0;
}
