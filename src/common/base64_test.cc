#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace wordoracle {
namespace {

std::string decoded(std::string_view text,
                    Base64Alphabet alphabet = Base64Alphabet::kStandard) {
  auto bytes = decode_base64(text, alphabet);
  if (!bytes) return "<fails>";
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Test, DecodesAndDiscardsStrayCharacters) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {" aGVsbG8=", "hello"},        // a leading blank is discarded
      {"aG\nV s*bG8=", "hello"},     // so is anything outside the alphabet
      {"aGk=aGk=", "hi"},            // completed padding ends the text
      {"aG==trailing", "h"},
      {"a=Gk=", "hi"},               // "=" too early in a group is stray
      {"aGk==", "hi"},
      {"aGk", "<fails>"},            // an unclosed group
      {"aG=", "<fails>"},            // padding that does not complete it
      {"a", "<fails>"},
      {"====", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(Base64Test, AlphabetsDifferOnlyInTheirLastTwoCharacters) {
  EXPECT_EQ(decoded("+/8=", Base64Alphabet::kStandard), "\xfb\xff");
  EXPECT_EQ(decoded("-_8=", Base64Alphabet::kUrlSafe), "\xfb\xff");
  // The other alphabet's characters are strays.
  EXPECT_EQ(decoded("-_+/8=", Base64Alphabet::kStandard), "\xfb\xff");
  EXPECT_EQ(decoded("+/-_8=", Base64Alphabet::kUrlSafe), "\xfb\xff");
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  // All 256 byte values, encoded by a known-good encoder.
  const char* encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1"
      "Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWpr"
      "bG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
      "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
      "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  auto bytes = decode_base64(encoded, Base64Alphabet::kStandard);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ((*bytes)[i], i);
}

}  // namespace
}  // namespace wordoracle
