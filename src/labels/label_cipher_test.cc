#include "labels/label_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <type_traits>

#include "common/error.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "tests/label_cipher_fixtures.h"

namespace wordoracle {
namespace {

using fixtures::kTestKey;
using fixtures::kTokenCases;
using fixtures::Outcome;
using fixtures::TokenCase;

constexpr const char* kRefusedMessage = "label token failed verification";
constexpr const char* kNotUtf8Message = "label is not valid UTF-8";

// "label:<text>" or "error:<message>".
std::string outcome_of(const LabelCipher& cipher, std::string_view token) {
  try {
    return "label:" + cipher.decrypt(token);
  } catch (const Error& e) {
    return std::string("error:") + e.what();
  }
}

std::string expected_outcome(const TokenCase& c) {
  switch (c.outcome) {
    case Outcome::kDecrypts:
      return "label:" + std::string(c.label);
    case Outcome::kNotUtf8:
      return std::string("error:") + kNotUtf8Message;
    case Outcome::kRefused:
      break;
  }
  return std::string("error:") + kRefusedMessage;
}

const TokenCase& find_case(std::string_view what) {
  for (const auto& c : kTokenCases) {
    if (c.what == what) return c;
  }
  throw std::logic_error("no fixture " + std::string(what));
}

TEST(LabelCipherTest, AgreesWithTheReferenceOnEveryFixtureToken) {
  // Labels of 0 to 47 bytes, ASCII and not, timestamps from 1970 to the last
  // 64-bit second; tokens with a right HMAC but a wrong layout or padding;
  // labels that are not UTF-8; and the published vectors, whose "expired" and
  // "far-future" tokens decrypt here since no time limit applies.
  for (const auto& c : kTokenCases) {
    const LabelCipher cipher = LabelCipher::set_up(c.key);
    EXPECT_EQ(outcome_of(cipher, c.token), expected_outcome(c)) << c.what;
  }
}

TEST(LabelCipherTest, AnyChangedCharacterFailsVerification) {
  const LabelCipher cipher = LabelCipher::set_up(kTestKey);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (const char* what : {"47-byte non-ASCII label", "0-byte ASCII label"}) {
    const std::string token(find_case(what).token);
    ASSERT_EQ(outcome_of(cipher, token).rfind("label:", 0), 0u) << what;
    for (std::size_t i = 0; i < token.size(); ++i) {
      std::string changed = token;
      // Half the alphabet away flips the top bit of the six, which every
      // character, even the last before "=", carries into the bytes.
      const std::size_t value = kAlphabet.find(token[i]);
      changed[i] = value == std::string_view::npos
                       ? 'A'
                       : kAlphabet[(value + 32) % kAlphabet.size()];
      EXPECT_EQ(outcome_of(cipher, changed),
                std::string("error:") + kRefusedMessage)
          << what << ", character " << i;
    }
  }
}

TEST(LabelCipherTest, CharactersOutsideTheUrlSafeAlphabetAreDiscarded) {
  const LabelCipher cipher = LabelCipher::set_up(kTestKey);
  const TokenCase& c = find_case("15-byte non-ASCII label");
  std::string token(c.token);
  // The standard alphabet's "+" and "/" are strays here too.
  token.insert(30, "+/ \n\t.\xc3\xa9\xff");
  token.insert(0, "\r\n");
  EXPECT_EQ(outcome_of(cipher, token), "label:" + std::string(c.label));
}

TEST(LabelCipherTest, SetUpRefusesKeysOfTheWrongForm) {
  const std::string key(kTestKey);  // 44 characters, some of them "-"
  std::string standard = key;       // "+" where the URL-safe alphabet has "-"
  for (char& ch : standard) ch = ch == '-' ? '+' : ch;
  const struct {
    std::string key_text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {key, nullptr},
      {" " + key.substr(0, 20) + "\n." + key.substr(20) + "\n", nullptr},
      {key.substr(0, 43), "label key does not decode to 32 bytes"},
      {key.substr(0, 40), "label key does not decode to 32 bytes"},  // 30 bytes
      {key.substr(0, 43) + "A", "label key does not decode to 32 bytes"},
      {key + "AAAA", nullptr},  // padding ends the text
      {"", "label key does not decode to 32 bytes"},
      {std::string(44, '='), "label key does not decode to 32 bytes"},
      {standard, "label key does not decode to 32 bytes"},  // "+" is a stray
      {key.substr(0, 10) + "\xc3\xa9" + key.substr(10),
       "label key is not ASCII"},
      {key + "\xff", "label key is not ASCII"},
  };
  for (const auto& c : cases) {
    std::string result = "accepted";
    try {
      LabelCipher::set_up(c.key_text);
    } catch (const Error& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.error ? c.error : "accepted") << "key: " << c.key_text;
  }
}

TEST(LabelCipherTest, KeyFromAKeyLineOpensTokens) {
  // A key line as the resource carries it: the key spread over the first 87
  // characters after the tag, reversed, then more camouflage.
  std::string rest;
  for (std::size_t position = 1; position <= kKeyLineSpan; ++position) {
    rest += position % 2 == 1 ? kTestKey[(kKeyLineSpan - position) / 2]
                              : "^@<C3>^Q"[position % 8];
  }
  const std::string resource = std::string("\x80\x04\x95\xff\n^@^@", 9) +
                               "^@<FF>" + std::string(kKeyTag) + rest +
                               std::string(434, 'Z') + "\n^@^A<9F>";
  const auto setting = get_setting(
      {reinterpret_cast<const std::uint8_t*>(resource.data()), resource.size()},
      kKeyTag);
  ASSERT_TRUE(setting);
  const LabelCipher cipher = LabelCipher::set_up(build_key(*setting));
  const TokenCase& c = find_case("31-byte non-ASCII label");
  EXPECT_EQ(outcome_of(cipher, c.token), "label:" + std::string(c.label));

  // One character fewer in the rest leaves a 43-character key, refused.
  EXPECT_THROW(LabelCipher::set_up(build_key(rest.substr(1, 86))), Error);
}

static_assert(!std::is_copy_constructible_v<LabelCipher>,
              "copies of key material are not made");

TEST(LabelCipherTest, MovedCipherStillDecrypts) {
  LabelCipher first = LabelCipher::set_up(kTestKey);
  const LabelCipher second = std::move(first);
  const TokenCase& c = find_case("47-byte ASCII label");
  EXPECT_EQ(outcome_of(second, c.token), "label:" + std::string(c.label));
}

TEST(LabelCipherTest, DestructionWipesTheKey) {
  // The storage outlives the cipher, so it can be read once the cipher is gone.
  alignas(LabelCipher) unsigned char storage[sizeof(LabelCipher)];
  auto* cipher = new (storage) LabelCipher(LabelCipher::set_up(kTestKey));
  bool any_set = false;
  for (unsigned char b : storage) any_set = any_set || b != 0;
  ASSERT_TRUE(any_set);
  cipher->~LabelCipher();
  for (std::size_t i = 0; i < sizeof storage; ++i) {
    EXPECT_EQ(storage[i], 0) << "byte " << i;
  }
}

// libcrypto must read no configuration: with OPENSSL_CONF naming a file that
// is broken, or one that would make every algorithm lookup fail, set-up and
// decryption behave exactly as without. Each file is tried in a fresh process
// (a death test re-running this binary) so that the variable is in place before
// the first libcrypto call of that process.
TEST(LabelCipherDeathTest, IgnoresTheOpenSslConfiguration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = testing::TempDir();
  const struct {
    const char* name;
    const char* content;
  } files[] = {
      {"wordoracle_broken.cnf", "openssl_conf = init\n[init\nproviders = \n"},
      {"wordoracle_hostile.cnf",
       "openssl_conf = init\n"
       "[init]\nalg_section = algs\nproviders = provs\n"
       "[algs]\ndefault_properties = fips=yes\n"
       "[provs]\nnone = none_sect\n"
       "[none_sect]\nmodule = /nonexistent/none.so\nactivate = 1\n"},
      {"wordoracle_missing.cnf", nullptr},
  };
  for (const auto& file : files) {
    const std::string path = dir + file.name;
    std::remove(path.c_str());
    if (file.content) std::ofstream(path) << file.content;
    EXPECT_EXIT(
        {
          setenv("OPENSSL_CONF", path.c_str(), 1);
          int wrong = 0;
          for (const auto& c : kTokenCases) {
            const LabelCipher cipher = LabelCipher::set_up(c.key);
            wrong += outcome_of(cipher, c.token) != expected_outcome(c);
          }
          std::exit(wrong == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << file.name;
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace wordoracle
