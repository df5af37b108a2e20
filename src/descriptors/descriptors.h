// Word descriptors: the positional one-hot encoding the forest was trained on.
//
// A word is lowercased (full default case conversion), and each of its first
// 100 code points marks at most one of 56 slots at its position: the letters
// a-z (slots 0-25), the Greek letters U+03B1..U+03C8 (slots 26-49), or one of
// six special buckets (slots 50-55) chosen by the code point modulo 6. Column
// index = (position - 1) * 56 + slot, 5600 columns in all. A row is stored as
// the slot marked at each position, so it costs 100 bytes, not 5600.
#ifndef WORDORACLE_DESCRIPTORS_DESCRIPTORS_H_
#define WORDORACLE_DESCRIPTORS_DESCRIPTORS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wordoracle {

inline constexpr int kPositions = 100;
inline constexpr int kSlotsPerPosition = 56;
inline constexpr int kColumnCount = kPositions * kSlotsPerPosition;  // 5600
inline constexpr std::uint8_t kNoSlot = 0xFF;

// One word's row of the descriptor table.
struct DescriptorRow {
  // slots[p] is the slot marked at position p + 1, or kNoSlot.
  std::array<std::uint8_t, kPositions> slots;

  // The cell in the given column: 1 iff it is marked, else 0.
  // REQUIRES: 0 <= column < kColumnCount.
  int value(int column) const {
    return slots[column / kSlotsPerPosition] == column % kSlotsPerPosition;
  }
};

using DescriptorTable = std::vector<DescriptorRow>;

// The labels of the 5600 columns in column order: "1a" ... "3θ" ...
// "100special_6", as UTF-8.
std::vector<std::string> column_labels();

// The slot that the ASCII character c marks at its position, or kNoSlot: the
// same before and after lowercasing. REQUIRES: c < 0x80.
std::uint8_t ascii_slot(unsigned char c);

// true iff the first min(word.size(), n) bytes of word are ASCII. They then
// decide the row's first n positions alone, whatever follows them: the byte
// at position p marks ascii_slot of itself there, and positions past the word
// mark nothing. (ASCII bytes are code points of their own that lowercase to
// one code point each, and only a capital sigma looks at its neighbours.)
// REQUIRES: n <= kPositions.
bool has_ascii_head(std::string_view word, std::size_t n);

// The descriptor row of one word, given as code points. Letters outside a-z
// and U+03B1..U+03C8 (ω U+03C9 among them) and whitespace mark nothing at
// their position; every other code point, lone surrogates included, marks
// its special bucket. Never fails.
DescriptorRow describe_word(std::u32string_view word);

// The descriptor rows of a block of command-line arguments, row i for word i:
// each word read as decode_argument reads it, then described as describe_word
// describes it. A word with an ASCII head of kPositions bytes is described
// from its bytes; any other is first decoded into code_points, a buffer that
// serves word after word. REQUIRES: rows.size() == words.size().
void generate_descriptors(std::span<const std::string_view> words,
                          std::span<DescriptorRow> rows,
                          std::u32string& code_points);

}  // namespace wordoracle

#endif  // WORDORACLE_DESCRIPTORS_DESCRIPTORS_H_
