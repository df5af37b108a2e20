#include "common/utf8.h"

#include <gtest/gtest.h>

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
