#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace wordoracle {
namespace {

constexpr Base64Alphabet kAlphabets[] = {Base64Alphabet::kStandard,
                                         Base64Alphabet::kUrlSafe};

const char* name_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? "standard" : "url-safe";
}

const char* name_of(Base64Decoder decoder) {
  switch (decoder) {
    case Base64Decoder::kBest:
      return "best";
    case Base64Decoder::kAvx2:
      return "avx2";
    case Base64Decoder::kPortable:
      return "portable";
    case Base64Decoder::kByteWise:
      return "byte-wise";
  }
  return "?";
}

// The decoders this processor runs; the AVX2 one is missing where it cannot.
std::vector<Base64Decoder> decoders() {
  std::vector<Base64Decoder> all;
  for (const auto d : {Base64Decoder::kBest, Base64Decoder::kAvx2,
                       Base64Decoder::kPortable, Base64Decoder::kByteWise}) {
    if (base64_decoder_available(d)) all.push_back(d);
  }
  return all;
}

std::string as_string(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return "<fails>";
  return std::string(bytes->begin(), bytes->end());
}

std::string decoded(std::string_view text,
                    Base64Alphabet alphabet = Base64Alphabet::kStandard) {
  return as_string(decode_base64_reference(text, alphabet));
}

std::string alphabet_characters(Base64Alphabet alphabet) {
  return std::string(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
         (alphabet == Base64Alphabet::kStandard ? "+/" : "-_");
}

// n data characters of the alphabet, drawn at random.
std::string random_data(std::size_t n, Base64Alphabet alphabet,
                        std::mt19937& random) {
  const std::string chars = alphabet_characters(alphabet);
  std::string text(n, '\0');
  for (char& c : text) c = chars[random() % chars.size()];
  return text;
}

// Decodes text with every decoder, by both call shapes, and expects the
// reference's result from each.
void expect_all_decoders_agree(std::string_view text, Base64Alphabet alphabet) {
  const std::string expected =
      as_string(decode_base64_reference(text, alphabet));
  for (const auto decoder : decoders()) {
    EXPECT_EQ(as_string(decode_base64(text, alphabet, decoder)), expected)
        << name_of(decoder) << ", " << name_of(alphabet) << ", text: \"" << text
        << '"';
    const auto buffer = decode_base64_to_buffer(text, alphabet, decoder);
    const std::string from_buffer =
        buffer ? std::string(buffer->begin(), buffer->end()) : "<fails>";
    EXPECT_EQ(from_buffer, expected)
        << name_of(decoder) << " to a buffer, " << name_of(alphabet)
        << ", text: \"" << text << '"';
  }
}

TEST(Base64Test, DecodesAndDiscardsStrayCharacters) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {" aGVsbG8=", "hello"},     // a leading blank is discarded
      {"aG\nV s*bG8=", "hello"},  // so is anything outside the alphabet
      {"aGk=aGk=", "hi"},         // completed padding ends the text
      {"aG==trailing", "h"},
      {"a=Gk=", "hi"},  // "=" too early in a group is stray
      {"aGk==", "hi"},
      {"aGk", "<fails>"},  // an unclosed group
      {"aG=", "<fails>"},  // padding that does not complete it
      {"a", "<fails>"},
      {"====", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.text), c.expected) << "text: " << c.text;
    expect_all_decoders_agree(c.text, Base64Alphabet::kStandard);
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
  const std::string encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1"
      "Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWpr"
      "bG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
      "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
      "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += static_cast<char>(i);
  std::string url_safe = encoded;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  for (const auto decoder : decoders()) {
    EXPECT_EQ(
        as_string(decode_base64(encoded, Base64Alphabet::kStandard, decoder)),
        expected)
        << name_of(decoder);
    EXPECT_EQ(
        as_string(decode_base64(url_safe, Base64Alphabet::kUrlSafe, decoder)),
        expected)
        << name_of(decoder);
  }
}

TEST(Base64FastPathTest, MatchesTheByteWiseRuleOnEveryLength) {
  std::mt19937 random(1);
  for (const auto alphabet : kAlphabets) {
    for (std::size_t n = 0; n <= 100; ++n) {
      const std::string data = random_data(n, alphabet, random);
      expect_all_decoders_agree(data, alphabet);  // fails iff n % 4 == 1
      expect_all_decoders_agree(data + "==",
                                alphabet);  // padded where it can be
      expect_all_decoders_agree(" " + data + "=",
                                alphabet);  // the resource's shape
    }
  }
}

TEST(Base64FastPathTest, MatchesTheByteWiseRuleForEveryCharacterAtEveryOffset) {
  // Every byte value at every offset of the first blocks, both block sizes and
  // the group boundary after them: the classification of each character by
  // the fast decoders must agree with the alphabet's table, whatever the value.
  std::mt19937 random(2);
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(100, alphabet, random);
    for (int value = 0; value < 256; ++value) {
      for (std::size_t offset = 0; offset < 72; ++offset) {
        std::string text = data;
        text.insert(offset, 1, static_cast<char>(value));
        expect_all_decoders_agree(text, alphabet);
        text[offset] = static_cast<char>(value);  // replaced, not inserted
        text.erase(offset + 1, 1);
        expect_all_decoders_agree(text, alphabet);
      }
    }
  }
}

TEST(Base64FastPathTest, MatchesTheByteWiseRuleOnPaddingAndStrayRuns) {
  std::mt19937 random(3);
  const char* inserts[] = {"=",  "==",   "===", "a=",   "ab=", "abc=",
                           "\n", "\r\n", "  ",  "=\n=", "*",   ""};
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(96, alphabet, random);
    for (const char* insert : inserts) {
      for (std::size_t offset = 0; offset <= data.size(); ++offset) {
        std::string text = data;
        text.insert(offset, insert);
        expect_all_decoders_agree(text, alphabet);
      }
    }
  }
}

TEST(Base64FastPathTest, MatchesTheByteWiseRuleOnRandomTextsWithStrays) {
  std::mt19937 random(4);
  const std::string strays = " \n\t=*.!\xff\x80\x00+/-_";
  for (const auto alphabet : kAlphabets) {
    for (int round = 0; round < 2000; ++round) {
      std::string text = random_data(random() % 300, alphabet, random);
      // From none to many strays, the densest rounds mostly "=" signs.
      const std::size_t stray_count = random() % 12;
      for (std::size_t k = 0; k < stray_count; ++k) {
        const char stray = strays[random() % strays.size()];
        text.insert(random() % (text.size() + 1), 1, stray);
      }
      expect_all_decoders_agree(text, alphabet);
    }
  }
}

TEST(Base64FastPathTest, MatchesTheByteWiseRuleOnWrappedLines) {
  // Line feeds every 76 characters: the fast decoders take over again after
  // each one.
  std::mt19937 random(5);
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(3000, alphabet, random);
    std::string wrapped;
    for (std::size_t i = 0; i < data.size(); i += 76) {
      wrapped += data.substr(i, 76) + "\n";
    }
    expect_all_decoders_agree(wrapped, alphabet);
    EXPECT_EQ(decode_base64(wrapped, alphabet)->size(), 2250u);
  }
}

TEST(Base64FastPathTest, DecodesALargeTextIntoAHugePageBuffer) {
  // The size of the model resource: one blank, then base64 with one "=".
  std::mt19937 random(6);
  std::string text = " ";
  text += random_data(3221932 - 1, Base64Alphabet::kStandard, random);
  text += "=";
  const auto expected =
      decode_base64_reference(text, Base64Alphabet::kStandard);
  ASSERT_TRUE(expected);
  EXPECT_EQ(expected->size(), 2416448u);
  for (const auto decoder : decoders()) {
    const auto buffer =
        decode_base64_to_buffer(text, Base64Alphabet::kStandard, decoder);
    ASSERT_TRUE(buffer) << name_of(decoder);
    ASSERT_EQ(buffer->size(), expected->size()) << name_of(decoder);
    EXPECT_TRUE(std::equal(buffer->begin(), buffer->end(), expected->begin()))
        << name_of(decoder);
    // Past the decoded bytes the buffer holds nothing but zeros.
    for (std::size_t i = buffer->size(); i < buffer->capacity(); ++i) {
      ASSERT_EQ(buffer->data()[i], 0) << name_of(decoder) << " at " << i;
    }
  }
}

}  // namespace
}  // namespace wordoracle
