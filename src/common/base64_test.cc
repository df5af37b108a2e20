#include "common/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "tests/kernel_names.h"
#include "tests/pieces.h"

// The bytes of resources/model.b64, linked into the tests by the build.
extern "C" const char wordoracle_test_text_begin[];
extern "C" const char wordoracle_test_text_end[];

namespace wordoracle {
namespace {

using ::wordoracle::testing::even_cuts;
using ::wordoracle::testing::feed_in_pieces;
using ::wordoracle::testing::random_cuts;

constexpr Base64Alphabet kAlphabets[] = {Base64Alphabet::kStandard,
                                         Base64Alphabet::kUrlSafe};

// The kernels that decode blocks, by name; each is checked against the
// byte-wise decoder, which the table of answers below checks.
constexpr std::string_view kKernels[] = {"avx512-vbmi", "avx2", "portable"};

const char* name_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? "standard" : "url-safe";
}

std::string_view name_of(const Base64Kernel& kernel) { return kernel.name; }

// The byte-wise decoder, which every list has.
const Base64Kernel& byte_wise_kernel() {
  return *base64_decoders().find("byte-wise");
}

// The model resource text: the file without its first line, which names the
// command that regenerates it.
std::string_view model_text() {
  const std::string_view file(
      wordoracle_test_text_begin,
      static_cast<std::size_t>(wordoracle_test_text_end -
                               wordoracle_test_text_begin));
  return file.substr(file.find('\n') + 1);
}

using Bytes = std::optional<std::vector<std::uint8_t>>;

std::string as_string(const Bytes& bytes) {
  if (!bytes) return "<fails>";
  return std::string(bytes->begin(), bytes->end());
}

// What the byte-wise decoder, the rule alone, gives for text.
std::string byte_wise(std::string_view text, Base64Alphabet alphabet) {
  return as_string(decode_base64(text, alphabet, byte_wise_kernel()));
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

// Up to 400 data characters with up to 11 strays among them ("=" signs, blanks,
// bytes of 0x80 and above, the other alphabet's last two characters).
std::string random_text_with_strays(Base64Alphabet alphabet,
                                    std::mt19937& random) {
  static const std::string strays(" \n\t=*.!\xff\x80\x00+/-_", 14);
  std::string text = random_data(random() % 400, alphabet, random);
  const std::size_t stray_count = random() % 12;
  for (std::size_t k = 0; k < stray_count; ++k) {
    const char stray = strays[random() % strays.size()];
    text.insert(random() % (text.size() + 1), 1, stray);
  }
  return text;
}

// Decodes text cut at cuts (tests/pieces.h) with one stream decoder, each
// piece into a buffer of just the room the decoder asks for it; the bytes of
// all pieces, or nothing iff the stream is not complete after the last.
Bytes decode_in_pieces(std::string_view text, Base64Alphabet alphabet,
                       const Base64Kernel& decoder,
                       const std::vector<std::size_t>& cuts) {
  Base64StreamDecoder stream(alphabet, decoder);
  std::vector<std::uint8_t> bytes;
  feed_in_pieces<char>(text, cuts, [&](std::span<const char> piece) {
    std::vector<std::uint8_t> out(
        Base64StreamDecoder::output_capacity(piece.size()));
    const std::size_t size =
        stream.decode({piece.data(), piece.size()}, out.data());
    bytes.insert(bytes.end(), out.begin(), out.begin() + size);
  });
  if (!stream.complete()) return std::nullopt;
  return bytes;
}

// decoder, in pieces of every size up to max_piece and cut at random, gives
// the byte-wise decoder's result on text.
void expect_every_cut_agrees(std::string_view text, Base64Alphabet alphabet,
                             const Base64Kernel& decoder, std::size_t max_piece,
                             std::mt19937& random) {
  const std::string expected = byte_wise(text, alphabet);
  for (std::size_t size = 1; size <= max_piece; ++size) {
    ASSERT_EQ(as_string(decode_in_pieces(text, alphabet, decoder,
                                         even_cuts(text.size(), size))),
              expected)
        << name_of(decoder) << ", " << name_of(alphabet) << ", pieces of "
        << size << ", text: \"" << text << '"';
  }
  for (int round = 0; round < 50; ++round) {
    const auto cuts = random_cuts(text.size(), 1 + random() % 8, random);
    std::string where;
    for (const auto cut : cuts)
      where.append(1, ' ').append(std::to_string(cut));
    ASSERT_EQ(as_string(decode_in_pieces(text, alphabet, decoder, cuts)),
              expected)
        << name_of(decoder) << ", " << name_of(alphabet) << ", cut at" << where
        << ", text: \"" << text << '"';
  }
}

// The rule with the answers written out: the oracle of the byte-wise decoder,
// against which every kernel is checked below, and of the kernels too, so
// that a fault they share with it is caught.
TEST(Base64Test, DecodesToTheseBytesOrFails) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"aGVsbG8=", "hello"},
      {" aGVsbG8=", "hello"},     // a leading blank is discarded
      {"aG\nV s*bG8=", "hello"},  // so is anything outside the alphabet
      // Unclosed groups fail, whether "=" signs are there or not.
      {"Q", "<fails>"},
      {"QU", "<fails>"},
      {"QUJ", "<fails>"},
      {"QUJDQ", "<fails>"},
      {"QQ=", "<fails>"},
      {"aGk", "<fails>"},
      // After one data character of a group, "=" cannot close it: each is
      // discarded, and the group still needs its data.
      {"Q=", "<fails>"},
      {"Q==", "<fails>"},
      {"Q===", "<fails>"},
      {"QUJDQ===", "<fails>"},
      {"Q===QUJD", "<fails>"},  // 5 data characters
      {"Q===UJD", "ABC"},       // "QUJD" with strays inside
      {"Q=Q==", "A"},           // "QQ==" with a stray
      {"a=Gk=", "hi"},          // "aGk="
      {"=QQ==", "A"},           // "=" before any data is stray
      {"====", ""},             // nothing but strays
      {"QUJD====", "ABC"},      // so after a complete group
      // Once "=" signs complete a group, the text ends there.
      {"QUI=QUJD", "AB"},  // what follows is not read
      {"QQ==QUJD", "A"},
      {"QQ==Q", "A"},  // not even an unclosed group
      {"aGk=aGk=", "hi"},
      {"aGk==", "hi"},
      {"QQ=\n=", "A"},  // strays between the "=" signs
      {"QQ=*=QUJD", "A"},
      // A data character between "=" signs starts their count again.
      {"QQ=Q=", "A\x04"},  // "QQQ" closed by the last "="
      {"QQ=Q", "<fails>"},
      {"QU=JD", "ABC"},  // "QUJD": a whole group
  };
  for (const auto& c : cases) {
    for (const Base64Kernel& decoder : base64_decoders().runnable()) {
      EXPECT_EQ(
          as_string(decode_base64(c.text, Base64Alphabet::kStandard, decoder)),
          c.expected)
          << name_of(decoder) << ", text: " << c.text;
      const std::string_view text = c.text;
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(as_string(decode_in_pieces(text, Base64Alphabet::kStandard,
                                             decoder, {cut})),
                  c.expected)
            << name_of(decoder) << ", cut at " << cut << ", text: " << c.text;
      }
    }
  }
}

TEST(Base64Test, AlphabetsDifferOnlyInTheirLastTwoCharacters) {
  for (const Base64Kernel& decoder : base64_decoders().runnable()) {
    const auto decoded = [&](std::string_view text, Base64Alphabet alphabet) {
      return as_string(decode_base64(text, alphabet, decoder));
    };
    EXPECT_EQ(decoded("+/8=", Base64Alphabet::kStandard), "\xfb\xff");
    EXPECT_EQ(decoded("-_8=", Base64Alphabet::kUrlSafe), "\xfb\xff");
    // The other alphabet's characters are strays.
    EXPECT_EQ(decoded("-_+/8=", Base64Alphabet::kStandard), "\xfb\xff");
    EXPECT_EQ(decoded("+/-_8=", Base64Alphabet::kUrlSafe), "\xfb\xff")
        << name_of(decoder);
  }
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
  for (const Base64Kernel& decoder : base64_decoders().runnable()) {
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

TEST(Base64Test, StreamWritesNothingOnceThePaddingHasEndedTheText) {
  for (const Base64Kernel& decoder : base64_decoders().runnable()) {
    Base64StreamDecoder stream(Base64Alphabet::kStandard, decoder);
    std::vector<std::uint8_t> out(Base64StreamDecoder::output_capacity(64));
    EXPECT_TRUE(stream.complete());  // the empty text decodes, to nothing
    EXPECT_EQ(stream.decode("QU", out.data()), 1u);
    EXPECT_FALSE(stream.complete());
    EXPECT_EQ(stream.decode("I=QUJD", out.data()), 1u);
    EXPECT_TRUE(stream.complete());
    EXPECT_EQ(stream.decode(std::string(64, 'Q'), out.data()), 0u);
    EXPECT_EQ(stream.decode("Q", out.data()), 0u);
    EXPECT_TRUE(stream.complete()) << name_of(decoder);
  }
}

// The decoders offered are those the processor runs, by the C library's
// answers, fastest first: best() is the fastest one. Run again with the
// features hidden, the list shrinks to the plain ones.
TEST(Base64Test, OffersTheDecodersTheProcessorRunsFastestFirst) {
  std::vector<std::string_view> expected;
  if (can_run(kAvx512F | kAvx512Bw | kAvx512Vbmi)) {
    expected.push_back("avx512-vbmi");
  }
  if (can_run(kAvx2)) expected.push_back("avx2");
  expected.push_back("portable");
  expected.push_back("byte-wise");
  EXPECT_EQ(kernel_names(base64_decoders()), expected);
  EXPECT_EQ(base64_decoders().best().name, expected.front());
}

// Each kernel against the byte-wise decoder, forced by handing it to the
// decoder, so that every kernel the processor runs is checked in one run.
// A kernel it cannot run is reported skipped, with the reason.
class Base64KernelTest : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    kernel_ = base64_decoders().find(GetParam());
    if (kernel_ == nullptr) {
      GTEST_SKIP() << "this processor cannot run the " << GetParam()
                   << " kernel";
    }
  }

  const Base64Kernel& decoder() const { return *kernel_; }

  // Decodes text whole and expects the byte-wise decoder's result.
  void expect_agrees(std::string_view text, Base64Alphabet alphabet) {
    EXPECT_EQ(as_string(decode_base64(text, alphabet, decoder())),
              byte_wise(text, alphabet))
        << name_of(alphabet) << ", text: \"" << text << '"';
  }

 private:
  const Base64Kernel* kernel_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Kernels, Base64KernelTest,
                         ::testing::ValuesIn(kKernels), [](const auto& info) {
                           std::string name(info.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_P(Base64KernelTest, MatchesTheByteWiseRuleOnEveryLength) {
  std::mt19937 random(1);
  for (const auto alphabet : kAlphabets) {
    for (std::size_t n = 0; n <= 300; ++n) {
      const std::string data = random_data(n, alphabet, random);
      expect_agrees(data, alphabet);              // fails iff n % 4 == 1
      expect_agrees(data + "==", alphabet);       // padded where it can be
      expect_agrees(" " + data + "=", alphabet);  // the resource's shape
    }
  }
}

TEST_P(Base64KernelTest, MatchesTheByteWiseRuleForEveryCharacterAtEveryOffset) {
  // Every byte value at every offset of the first two 64-character blocks and
  // the block after them: the classification of each character by the fast
  // decoders must agree with the alphabet's table, whatever the value (one of
  // 0x80 or above shares its low seven bits with a character of the alphabet).
  std::mt19937 random(2);
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(200, alphabet, random);
    for (int value = 0; value < 256; ++value) {
      for (std::size_t offset = 0; offset < 140; ++offset) {
        std::string text = data;
        text.insert(offset, 1, static_cast<char>(value));
        expect_agrees(text, alphabet);
        text[offset] = static_cast<char>(value);  // replaced, not inserted
        text.erase(offset + 1, 1);
        expect_agrees(text, alphabet);
      }
    }
  }
}

TEST_P(Base64KernelTest, MatchesTheByteWiseRuleOnPaddingAndStrayRuns) {
  std::mt19937 random(3);
  const char* inserts[] = {"=",  "==",   "===", "a=",   "ab=", "abc=",
                           "\n", "\r\n", "  ",  "=\n=", "*",   ""};
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(160, alphabet, random);
    for (const char* insert : inserts) {
      for (std::size_t offset = 0; offset <= data.size(); ++offset) {
        std::string text = data;
        text.insert(offset, insert);
        expect_agrees(text, alphabet);
      }
    }
  }
}

TEST_P(Base64KernelTest, MatchesTheByteWiseRuleOnLongRunsOfOneCharacter) {
  // Whole blocks of one byte value, each starting on a group boundary: a
  // kernel must tell a block that holds no data character at all (a run of
  // bytes of 0x80 and above, of blanks, of "=" signs) from one of data.
  std::mt19937 random(10);
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(128, alphabet, random);
    for (int value = 0; value < 256; ++value) {
      const std::string run(200, static_cast<char>(value));
      expect_agrees(data.substr(0, 64) + run + data.substr(64), alphabet);
    }
  }
}

TEST_P(Base64KernelTest, MatchesTheByteWiseRuleOnRandomTextsWithStrays) {
  std::mt19937 random(4);
  for (const auto alphabet : kAlphabets) {
    for (int round = 0; round < 2000; ++round) {
      expect_agrees(random_text_with_strays(alphabet, random), alphabet);
    }
  }
}

TEST_P(Base64KernelTest, MatchesTheByteWiseRuleOnWrappedLines) {
  // Line feeds every 76 characters: the fast decoders take over again after
  // each one.
  std::mt19937 random(5);
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(3000, alphabet, random);
    std::string wrapped;
    for (std::size_t i = 0; i < data.size(); i += 76) {
      wrapped += data.substr(i, 76) + "\n";
    }
    expect_agrees(wrapped, alphabet);
    EXPECT_EQ(decode_base64(wrapped, alphabet, decoder())->size(), 2250u);
  }
}

TEST_P(Base64KernelTest, DecodesALargeText) {
  // The size of the model resource: one blank, then base64 with one "=".
  std::mt19937 random(6);
  std::string text = " ";
  text += random_data(3221932 - 1, Base64Alphabet::kStandard, random);
  text += "=";
  const auto bytes = decode_base64(text, Base64Alphabet::kStandard, decoder());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 2416448u);
  EXPECT_TRUE(bytes == decode_base64(text, Base64Alphabet::kStandard,
                                     byte_wise_kernel()));
}

TEST_P(Base64KernelTest, StreamMatchesTheByteWiseRuleForEveryCut) {
  // Cuts inside a group, between data and padding, inside stray runs and
  // after the padding, in texts long enough for several fast blocks.
  std::mt19937 random(7);
  for (const auto alphabet : kAlphabets) {
    const std::string data = random_data(250, alphabet, random);
    const std::string texts[] = {
        data,
        data.substr(0, 249),  // an unclosed group
        data.substr(0, 246) + "==",
        data.substr(0, 247) + "=",
        std::string(1, ' ').append(data, 0, 247) + "=",  // the resource's shape
        data.substr(0, 130) + "=\n=" + data.substr(130),
        data.substr(0, 66) + "\r\n" + data.substr(66, 76) + "\r\n" +
            data.substr(142),
        data.substr(0, 63) + "*=*" + data.substr(63),
        data.substr(0, 129) + "===" + data.substr(129),  // ends in a group
        data.substr(0, 128) + "ab==" + data.substr(128),
        data.substr(0, 200) + "====" + data.substr(200, 3) + "==trailing",
        data.substr(0, 100) + std::string(80, ' ') + data.substr(100),
        data.substr(0, 64) + "\xc1\x80\xff" + data.substr(64),
    };
    for (const auto& text : texts) {
      expect_every_cut_agrees(text, alphabet, decoder(), 300, random);
    }
  }
}

TEST_P(Base64KernelTest, StreamMatchesTheByteWiseRuleOnRandomTexts) {
  std::mt19937 random(8);
  for (const auto alphabet : kAlphabets) {
    for (int round = 0; round < 2000; ++round) {
      const std::string text = random_text_with_strays(alphabet, random);
      const auto cuts = random_cuts(text.size(), random() % 10, random);
      ASSERT_EQ(as_string(decode_in_pieces(text, alphabet, decoder(), cuts)),
                byte_wise(text, alphabet))
          << name_of(alphabet) << ", text: \"" << text << '"';
    }
  }
}

TEST_P(Base64KernelTest, StreamDecodesTheModelResourceInPieces) {
  const std::string_view text = model_text();
  const auto expected =
      decode_base64(text, Base64Alphabet::kStandard, byte_wise_kernel());
  ASSERT_TRUE(expected);
  ASSERT_FALSE(expected->empty());
  std::mt19937 random(9);
  const std::size_t piece_sizes[] = {
      1, 3, 4, 5, 63, 64, 65, 127, 4096, 49152, 49153, 65536, text.size()};
  for (const std::size_t size : piece_sizes) {
    const auto bytes =
        decode_in_pieces(text, Base64Alphabet::kStandard, decoder(),
                         even_cuts(text.size(), size));
    ASSERT_TRUE(bytes) << "pieces of " << size;
    EXPECT_TRUE(*bytes == *expected) << "pieces of " << size;
  }
  const auto bytes =
      decode_in_pieces(text, Base64Alphabet::kStandard, decoder(),
                       random_cuts(text.size(), 200, random));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(*bytes == *expected) << "random cuts";
}

}  // namespace
}  // namespace wordoracle
