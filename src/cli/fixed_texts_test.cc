/*
 * Checks the linked-in banner for its size, its characters and its blank margins. Two of the three
 * tests cut it with split_lines, whose views point into the banner's own bytes, so nothing is
 * copied.
 */
#include "cli/fixed_texts.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace wordoracle {
namespace {

// A text with n line feeds gives n + 1 lines: "a\n" gives "a" and "", and an empty text gives one
// empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

TEST(Banner, HasTheSizeOfThePicture) {
  const std::string_view art = ascii_art();
  // 59 lines of 109 characters and the 58 line feeds between them: 6431 + 58 = 6489.
  EXPECT_EQ(art.size(), 6489u);
  EXPECT_NE(art.back(), '\n');
  const std::vector<std::string_view> lines = split_lines(art);
  ASSERT_EQ(lines.size(), 59u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), 109u) << "line " << i + 1;
  }
}

TEST(Banner, IsDrawnWithTheNineCharactersOnly) {
  const std::string_view ramp = "@%#*+=-:.";
  std::string seen;
  for (const char c : ascii_art()) {
    if (c == '\n') continue;
    ASSERT_NE(ramp.find(c), std::string_view::npos)
        << "character " << static_cast<int>(static_cast<unsigned char>(c));
    if (seen.find(c) == std::string::npos) seen += c;
  }
  // A picture, not a blank: the drawing uses more than the background.
  EXPECT_GT(seen.size(), 3u);
}

TEST(Banner, BackgroundFramesTheDrawing) {
  const std::vector<std::string_view> lines = split_lines(ascii_art());
  ASSERT_EQ(lines.size(), 59u);
  const std::string full(109, '@');
  EXPECT_EQ(lines[0], full) << "line 1";
  for (std::size_t i = 54; i < 59; ++i) {
    EXPECT_EQ(lines[i], full) << "line " << i + 1;
  }
  bool drawn = false;
  for (std::size_t i = 1; i < 54; ++i) {
    // Stops here on a short line, since substr(104) throws past the end.
    ASSERT_EQ(lines[i].size(), 109u);
    EXPECT_EQ(lines[i].substr(0, 8), "@@@@@@@@") << "line " << i + 1;
    EXPECT_EQ(lines[i].substr(104), "@@@@@") << "line " << i + 1;
    // Columns 8 to 103, what the margins of 8 and 5 leave of 109.
    if (lines[i].substr(8, 96).find_first_not_of('@') !=
        std::string_view::npos) {
      drawn = true;
    }
  }
  EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace wordoracle
