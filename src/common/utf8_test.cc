#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/utf8_dropping.h"

namespace wordoracle {
namespace {

TEST(Utf8Test, ValidityFollowsTheWellFormedTable) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9\xce\xb8", true},   // é θ
      {"\xf0\x9f\x98\x80", true},   // U+1F600
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xf0\x80\x80\xaf", false},  // overlong, four bytes
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // truncated
      {"\x80", false},              // lone continuation byte
      {"\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << "bytes: " << c.bytes;
  }
}

TEST(Utf8Test, ReaderStepsOverSequencesAndSingleIllFormedBytes) {
  // Each step as "length@pos", a cut one as "cut@pos".
  const auto steps = [](std::string_view text) {
    std::string out;
    for (Utf8Reader r(text); !r.done(); r.next()) {
      out.append(r.cut() ? "cut" : std::to_string(r.length()))
          .append("@")
          .append(std::to_string(r.pos()))
          .append(" ");
    }
    return out;
  };
  const struct {
    std::string text;
    std::string steps;
  } cases[] = {
      {"", ""},
      {"ab", "1@0 1@1 "},
      {"\xc3\xa9z\xf0\x9f\x98\x80", "2@0 1@2 4@3 "},
      // A broken sequence goes one byte at a time; the byte that broke it
      // starts the next step.
      {"\xe2\x82z", "0@0 0@1 1@2 "},
      {"\xed\xa0\x80", "0@0 0@1 0@2 "},
      {"\xc0\xaf\xff", "0@0 0@1 0@2 "},
      // At the end, the start of a sequence that more bytes could complete is
      // cut; the bytes after its lead are reached only if it is dropped.
      {"a\xe2\x82", "1@0 cut@1 0@2 "},
      {"a\xf4\x8f\xbf", "1@0 cut@1 0@2 0@3 "},
      {"a\xf4\x90", "1@0 0@1 0@2 "},  // would be above U+10FFFF
      {"a\xe0\x80", "1@0 0@1 0@2 "},  // would be overlong
      {"\xc3", "cut@0 "},
      {"\x80", "0@0 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(steps(c.text), c.steps) << "text: " << c.text;
  }
  Utf8Reader r("x\xce\xb8", 1);  // from the middle
  ASSERT_FALSE(r.done());
  EXPECT_EQ(r.length(), 2u);
  EXPECT_EQ(r.code_point(), U'\u03b8');
}

TEST(Utf8Test, CutSequenceIsAStartThatMoreBytesCouldComplete) {
  const struct {
    const char* bytes;
    bool cut;
  } cases[] = {
      {"", false},
      {"a", false},
      {"\xc3", true},
      {"\xc3\xa9", false},  // complete
      {"\xe0", true},
      {"\xe0\xa0", true},
      {"\xe0\x9f", false},  // overlong
      {"\xed\x9f", true},
      {"\xed\xa0", false},  // surrogate
      {"\xf0\x90\x80", true},
      {"\xf0\x8f", false},  // overlong
      {"\xf4\x8f\xbf", true},
      {"\xf4\x90", false},  // above U+10FFFF
      {"\xf5", false},
      {"\xc1", false},
      {"\x80", false},
      {"\xe2\x82"
       "a",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_cut_sequence(c.bytes), c.cut) << "bytes: " << c.bytes;
  }
}

TEST(Utf8Test, DroppingDecoderDropsEveryIllFormedByte) {
  EXPECT_EQ(decode_utf8_dropping_invalid("a\xffz"), U"az");
  // A truncated sequence is dropped whole, and the byte after it survives.
  EXPECT_EQ(decode_utf8_dropping_invalid("a\xe2\x82z"), U"az");
  EXPECT_EQ(decode_utf8_dropping_invalid("\xed\xa0\x80x\xc3\xa9"), U"x\u00e9");
  EXPECT_EQ(decode_utf8_dropping_invalid("\xf0\x9f\x98"), U"");
}

TEST(Utf8Test, ArgumentsRoundTripByteForByte) {
  const std::string inputs[] = {
      "",
      "word",
      "\xc3\xa9t\xc3\xa9",
      "a\xffz",
      "\xed\xa0\x80",
      "\xc0\xaf",
      "\xe2\x82",
      std::string("\x00\x80", 2),
      "\xf0\x9f\x98\x80",
  };
  for (const auto& input : inputs) {
    const std::u32string decoded = decode_argument(input);
    std::string encoded;
    for (char32_t c : decoded) append_utf8(encoded, c);
    EXPECT_EQ(encoded, input);
  }
  EXPECT_EQ(decode_argument("a\xffz"), U"a\xdcffz");
  EXPECT_EQ(decode_argument("\xed\xa0\x80"), U"\xdced\xdca0\xdc80");
}

}  // namespace
}  // namespace wordoracle
