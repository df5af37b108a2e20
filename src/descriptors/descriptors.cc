#include "descriptors/descriptors.h"

#include <algorithm>

#include "common/utf8.h"
#include "descriptors/unicode.h"

namespace wordoracle {
namespace {

constexpr std::uint8_t kFirstGreekSlot = 26;
constexpr std::uint8_t kFirstSpecialSlot = 50;
constexpr int kSpecialBuckets = 6;
constexpr char32_t kFirstGreek = 0x03B1;  // α
constexpr char32_t kLastGreek = 0x03C8;   // ψ; ω has no column

// The bucket slot of a code point that is neither a letter nor whitespace.
constexpr std::uint8_t special_slot(char32_t c) {
  return static_cast<std::uint8_t>(kFirstSpecialSlot + c % kSpecialBuckets);
}

// The slot of every ASCII code point, read before or after lowercasing: the
// two agree, since only A-Z change and nothing lowercases to A-Z.
constexpr std::array<std::uint8_t, 0x80> kAsciiSlots = [] {
  std::array<std::uint8_t, 0x80> slots{};
  for (char32_t c = 0; c < 0x80; ++c) {
    if (c >= 'a' && c <= 'z') {
      slots[c] = static_cast<std::uint8_t>(c - 'a');
    } else if (c >= 'A' && c <= 'Z') {
      slots[c] = static_cast<std::uint8_t>(c - 'A');
    } else if (is_whitespace(c)) {
      slots[c] = kNoSlot;
    } else {
      slots[c] = special_slot(c);
    }
  }
  return slots;
}();

// The slot that an already lowercased code point marks, or kNoSlot.
std::uint8_t slot_of(char32_t c) {
  if (c < 0x80) return kAsciiSlots[c];
  if (is_alphabetic(c)) {
    // Letters other than a-z and α-ψ mark nothing. ω (U+03C9) lies in the
    // Greek block the forest was trained on yet has no column of its own;
    // it is treated like any other such letter rather than failing the word.
    if (c >= kFirstGreek && c <= kLastGreek) {
      return static_cast<std::uint8_t>(kFirstGreekSlot + (c - kFirstGreek));
    }
    return kNoSlot;
  }
  if (is_whitespace(c)) return kNoSlot;
  return special_slot(c);
}

}  // namespace

std::uint8_t ascii_slot(unsigned char c) { return kAsciiSlots[c]; }

std::vector<std::string> column_labels() {
  std::vector<std::string> labels;
  labels.reserve(kColumnCount);
  for (int position = 1; position <= kPositions; ++position) {
    for (int slot = 0; slot < kSlotsPerPosition; ++slot) {
      std::string label = std::to_string(position);
      if (slot < kFirstGreekSlot) {
        label.push_back(static_cast<char>('a' + slot));
      } else if (slot < kFirstSpecialSlot) {
        append_utf8(label, kFirstGreek + (slot - kFirstGreekSlot));
      } else {
        label += "special_" + std::to_string(slot - kFirstSpecialSlot + 1);
      }
      labels.push_back(std::move(label));
    }
  }
  return labels;
}

bool has_ascii_head(std::string_view word, std::size_t n) {
  const std::size_t head = std::min(word.size(), n);
  unsigned char high = 0;
  for (std::size_t i = 0; i < head; ++i) {
    high |= static_cast<unsigned char>(word[i]);
  }
  return high < 0x80;
}

DescriptorRow describe_word(std::u32string_view word) {
  DescriptorRow row;
  row.slots.fill(kNoSlot);
  // Lowercasing streams: each code point is lowercased in place of the whole
  // word, so nothing is allocated, and an expansion such as U+0130 -> "i"
  // U+0307 shifts the later code points back, as lowercasing first would.
  std::size_t position = 0;
  char32_t lowered[kMaxLowerLength];
  for (std::size_t i = 0; i < word.size() && position < kPositions; ++i) {
    if (word[i] < 0x80) {
      row.slots[position++] = kAsciiSlots[word[i]];
      continue;
    }
    const std::size_t length = to_lower_at(word, i, lowered);
    for (std::size_t k = 0; k < length && position < kPositions; ++k) {
      row.slots[position++] = slot_of(lowered[k]);
    }
  }
  return row;
}

void generate_descriptors(std::span<const std::string_view> words,
                          std::span<DescriptorRow> rows,
                          std::u32string& code_points) {
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    DescriptorRow& row = rows[w];
    if (has_ascii_head(word, kPositions)) {
      const std::size_t head = std::min<std::size_t>(word.size(), kPositions);
      row.slots.fill(kNoSlot);
      for (std::size_t i = 0; i < head; ++i) {
        row.slots[i] = kAsciiSlots[static_cast<unsigned char>(word[i])];
      }
      continue;
    }
    decode_argument(word, code_points);
    row = describe_word(code_points);
  }
}

}  // namespace wordoracle
