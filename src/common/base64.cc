#include "common/base64.h"

#include <array>

namespace wordoracle {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table(char sixty_two,
                                                   char sixty_three) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table[static_cast<unsigned char>(sixty_two)] = 62;
  table[static_cast<unsigned char>(sixty_three)] = 63;
  return table;
}

constexpr auto kStandardTable = make_table('+', '/');
constexpr auto kUrlSafeTable = make_table('-', '_');

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       Base64Alphabet alphabet) {
  const auto& table =
      alphabet == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int group_position = 0;  // data characters read of the current group of four
  int pads = 0;            // "=" signs read since the last data character
  for (const char c : text) {
    if (c == '=') {
      // Padding counts only after two data characters of a group; once it
      // completes the group, the text ends here.
      if (group_position >= 2 && group_position + ++pads >= 4) return out;
      continue;
    }
    const std::uint8_t value = table[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) continue;
    pads = 0;
    bits = (bits << 6) | value;
    ++group_position;
    // Each data character after the first of a group completes one byte.
    if (group_position == 2) {
      out.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (group_position == 3) {
      out.push_back(static_cast<std::uint8_t>(bits >> 2));
    } else if (group_position == 4) {
      out.push_back(static_cast<std::uint8_t>(bits));
      group_position = 0;
      bits = 0;
    }
  }
  if (group_position != 0) return std::nullopt;
  return out;
}

}  // namespace wordoracle
