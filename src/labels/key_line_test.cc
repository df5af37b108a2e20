#include "labels/key_line.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/error.h"
#include "common/utf8.h"
#include "labels/key_tag.h"
#include "labels/label_cipher.h"
#include "resource/model_resource.h"
#include "tests/fixture_resource.h"
#include "tests/label_cipher_fixtures.h"
#include "tests/utf8_dropping.h"

// Every block the program frees while a test watches is searched for the
// watched bytes first: key material must be wiped before its memory goes
// back to the allocator, where a later owner could read it. The sanitizers
// bring allocators of their own, so the watch exists only without them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WORDORACLE_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(WORDORACLE_ADDRESS_SANITIZER)
#define WORDORACLE_WATCHES_FREED_BLOCKS 1
namespace {
std::string_view watched_bytes;  // empty: nothing watched
int freed_with_watched_bytes = 0;
}  // namespace

void operator delete(void* block) noexcept {
  if (block != nullptr && !watched_bytes.empty() &&
      ::memmem(block, ::malloc_usable_size(block), watched_bytes.data(),
               watched_bytes.size()) != nullptr) {
    ++freed_with_watched_bytes;
  }
  std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept {
  ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  ::operator delete(block);
}
#endif

namespace wordoracle {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The definition, step by step: decode the whole text dropping ill-formed
// bytes, scan from the start, resume after each match's rest, keep the last.
std::optional<std::string> reference_get_setting(std::string_view bytes,
                                                 std::string_view tag) {
  const std::u32string text = decode_utf8_dropping_invalid(bytes);
  const std::u32string tag_text = decode_utf8_dropping_invalid(tag);
  std::optional<std::u32string> rest;
  for (std::size_t pos = text.find(tag_text); pos != std::u32string::npos;
       pos = text.find(tag_text, pos)) {
    const std::size_t start = pos + tag_text.size();
    std::size_t end = text.find(U'\n', start);
    if (end == std::u32string::npos) end = text.size();
    rest = text.substr(start, end - start);
    pos = end;
  }
  if (!rest) return std::nullopt;
  std::string out;
  for (const char32_t c : *rest) append_utf8(out, c);
  return out;
}

std::string show(const std::optional<std::string>& setting) {
  return setting ? "\"" + *setting + "\"" : "<none>";
}

std::optional<std::string> text_of(const std::optional<SecretBytes>& setting) {
  if (!setting) return std::nullopt;
  return std::string(setting->view());
}

std::string show(const std::optional<SecretBytes>& setting) {
  return show(text_of(setting));
}

// What a search finds in bytes fed in pieces that end at cuts (ascending, each
// at most bytes.size()), the last piece running to the end.
std::optional<std::string> search_in_pieces(
    std::string_view bytes, std::string_view tag,
    const std::vector<std::size_t>& cuts) {
  SettingSearch search(tag);
  std::size_t begin = 0;
  for (const std::size_t cut : cuts) {
    search.feed(as_bytes(bytes.substr(begin, cut - begin)));
    begin = cut;
  }
  search.feed(as_bytes(bytes.substr(begin)));
  return text_of(search.finish());
}

// Cuts into pieces of size bytes each.
std::vector<std::size_t> every(std::size_t size, std::size_t total) {
  std::vector<std::size_t> cuts;
  for (std::size_t cut = size; cut < total; cut += size) cuts.push_back(cut);
  return cuts;
}

// count cuts at random points, empty pieces included.
std::vector<std::size_t> at_random(std::mt19937& random, std::size_t total,
                                   std::size_t count) {
  std::vector<std::size_t> cuts(count);
  for (auto& cut : cuts) cut = random() % (total + 1);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// Checks that bytes fed whole, in pieces of every size up to max_size and at
// random cut points give expected. Returns the first plan that does not, as
// text, or "" if all do. A secret setting is not shown.
std::string check_pieces(std::string_view bytes, std::string_view tag,
                         const std::optional<std::string>& expected,
                         std::size_t max_size, std::mt19937& random,
                         int random_plans, bool secret = false) {
  std::vector<std::vector<std::size_t>> plans = {{}};
  for (std::size_t size = 1; size <= max_size && size < bytes.size(); ++size) {
    plans.push_back(every(size, bytes.size()));
  }
  for (int i = 0; i < random_plans; ++i) {
    plans.push_back(at_random(random, bytes.size(), 1 + random() % 12));
  }
  for (const auto& cuts : plans) {
    const auto found = search_in_pieces(bytes, tag, cuts);
    if (found != expected) {
      std::string plan = "cuts";
      for (const std::size_t cut : cuts)
        plan.append(" ").append(std::to_string(cut));
      if (secret) return plan + ": another setting";
      return plan + ": found " + show(found) + ", expected " + show(expected);
    }
  }
  return "";
}

TEST(GetSettingTest, FollowsTheScanRules) {
  const std::string t(kKeyTag);
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"no tag", "abc\n^Zq<C3>\n<C3>^\n", std::nullopt},
      {"empty resource", "", std::nullopt},
      {"tag at the start, rest to the end", t + "rest of it", "rest of it"},
      {"rest ends before the line feed", "a" + t + "one\ntwo", "one"},
      {"the later line wins", t + "first\nx" + t + "second\nthird", "second"},
      {"a later line wins even if it ends the text", t + "a\n" + t, ""},
      {"two tags on one line: the first one's rest holds the second",
       "x" + t + "one" + t + "two\n", "one" + t + "two"},
      {"a carriage return belongs to the rest", t + "abc\r\ndef", "abc\r"},
      {"a rest may be empty", "x" + t + "\nmore", ""},
      {"a line after the last match does not reset it", t + "kept\nno tag\n",
       "kept"},
      {"a tag split by a line feed is no tag", "^Zq<\nC3>^x", std::nullopt},
      {"ill-formed bytes in the rest are dropped",
       t + "a\xff"
           "b\xc3"
           "c\xed\xa0\x80"
           "d\xc3\xa9",
       "abcd\xc3\xa9"},
      {"ill-formed bytes inside the tag are dropped, joining it",
       "^Zq\xff<C3>\x80^rest", "rest"},
      {"a lead byte before the tag does not swallow it", "\xe2" + t + "r", "r"},
      {"a lead byte before the line feed does not swallow it",
       t + "one\xf0\n" + "two", "one"},
      {"a match found only after dropping bytes is still the last one",
       t + "clean\n^Z\xffq<C3>^dirty", "dirty"},
      {"a dropped-byte line before a clean one",
       "^Z\xffq<C3>^dirty\n" + t + "clean\xfe", "clean"},
      {"raw non-ASCII text around the key line",
       "\xe2\x82\xac\n\xc3\xa9" + t +
           "\xe2\x82\xac"
           "87\n\xf0\x9f\x98\x80",
       "\xe2\x82\xac"
       "87"},
  };
  std::mt19937 random(11);
  for (const auto& c : cases) {
    const auto setting = get_setting(as_bytes(c.bytes), kKeyTag);
    EXPECT_EQ(show(setting), show(c.expected)) << c.what;
    EXPECT_EQ(show(setting), show(reference_get_setting(c.bytes, kKeyTag)))
        << c.what;
    EXPECT_EQ(
        check_pieces(c.bytes, kKeyTag, c.expected, c.bytes.size(), random, 200),
        "")
        << c.what;
  }
}

TEST(GetSettingTest, AgreesWithTheDefinitionOnRandomText) {
  // Texts stitched from pieces that stress the lossy reading and the scan:
  // the tag and its halves, line ends, valid and broken sequences.
  const std::string pieces[] = {
      std::string(kKeyTag),
      "^Zq<",
      "C3>^",
      "^",
      "\n",
      "\r",
      "a",
      "Zq",
      "\xc3\xa9",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
      "\xc3",
      "\xe2\x82",
      "\xf0\x9f",
      "\x80",
      "\xa9",
      "\xff",
      "\xed\xa0\x80",
      "\xc0\xaf",
      std::string(1, '\0'),
      "\xc3\xa9:",
      "\xe9:",
  };
  // The program's tag; tags that are not ASCII, which are read byte by byte;
  // tags whose starts recur in them.
  const std::string tags[] = {std::string(kKeyTag), "\xc3\xa9:", "a\xc3\xa9",
                              "aZa", "^^Zq"};
  std::mt19937 random(20240607);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i)
      bytes += pieces[random() % std::size(pieces)];
    for (const auto& tag : tags) {
      const auto expected = reference_get_setting(bytes, tag);
      ASSERT_EQ(show(get_setting(as_bytes(bytes), tag)), show(expected))
          << "round " << round << ", tag " << tag;
      // Every tenth round in pieces of every size, the others at random.
      ASSERT_EQ(check_pieces(bytes, tag, expected, round % 10 == 0 ? 300 : 3,
                             random, 4),
                "")
          << "round " << round << ", tag " << tag << ", bytes " << bytes;
    }
  }
}

TEST(GetSettingTest, AgreesWithTheDefinitionOnLongLines) {
  // Lines of trailer length, where the search takes 16 bytes at a time and
  // passes over lines that cannot hold the tag: the tag at every offset of a
  // line, near misses of it, raw and ill-formed non-ASCII bytes anywhere, and
  // tags of every length whose watched characters are rare or common.
  const std::string filler[] = {"^@",   "^Z", "q",        "Zq",   "<FF>", "^",
                                "<C3>", "A",  "\xc3\xa9", "\xff", "\x80", "\r"};
  const std::string tags[] = {
      std::string(kKeyTag),         "q",        "^", "ab", "^^^^", "Zq<",
      "x^Zq<C3>^y0123456789abcdef", "\xc3\xa9:"};
  std::mt19937 random(77);
  const auto line = [&](std::size_t size) {
    std::string text;
    while (text.size() < size) text += filler[random() % std::size(filler)];
    return text;
  };
  for (const auto& tag : tags) {
    for (std::size_t offset = 0; offset < 70; ++offset) {
      // The tag whole, cut by an ill-formed byte, or with one character wrong.
      const std::size_t cut = 1 + offset % tag.size();
      std::string broken = tag;
      broken[offset % tag.size()] = '.';
      for (const std::string& inserted :
           {tag, tag.substr(0, cut) + "\xff" + tag.substr(cut), broken}) {
        const std::string before = line(offset);
        const std::string bytes = line(430) + "\n" + before.substr(0, offset) +
                                  inserted + line(random() % 60) + "\n" +
                                  line(random() % 500);
        const auto expected = reference_get_setting(bytes, tag);
        ASSERT_EQ(show(get_setting(as_bytes(bytes), tag)), show(expected))
            << "tag " << tag << ", offset " << offset << ", bytes " << bytes;
        ASSERT_EQ(check_pieces(bytes, tag, expected, 17, random, 20), "")
            << "tag " << tag << ", offset " << offset << ", bytes " << bytes;
      }
    }
  }
}

TEST(SettingSearchTest, FindsTheKeyLineOfAFixtureResourceInPieces) {
  const std::string trailer = "\n^@^@<C3>^Z\xc3\n" +
                              fixtures::key_line(fixtures::kTestKey) +
                              "\r\n^@^Zq<\xff" + std::string(300, '^');
  const fixtures::Serialized forest = fixtures::serialize(
      {"a", "b", "c", "d", "e", "f"}, {fixtures::stump(3, 0, 5)}, trailer);
  const std::string_view bytes(
      reinterpret_cast<const char*>(forest.bytes.data()), forest.bytes.size());
  const auto expected = reference_get_setting(bytes, kKeyTag);
  ASSERT_TRUE(expected);
  EXPECT_EQ(build_key(*expected), fixtures::kTestKey);
  std::mt19937 random(5);
  EXPECT_EQ(check_pieces(bytes, kKeyTag, expected, bytes.size(), random, 500),
            "");
}

TEST(SettingSearchTest, FindsTheStoredKeyLineInPieces) {
  const auto resource =
      decode_base64(model_resource_text(), Base64Alphabet::kStandard);
  ASSERT_TRUE(resource);
  const std::string_view bytes(reinterpret_cast<const char*>(resource->data()),
                               resource->size());
  const auto expected = reference_get_setting(bytes, kKeyTag);
  ASSERT_TRUE(expected);
  EXPECT_EQ(build_key(*expected).size(), 44u);  // the key itself stays unseen
  std::mt19937 random(48);
  EXPECT_EQ(check_pieces(bytes, kKeyTag, expected, 300, random, 100,
                         /*secret=*/true),
            "");
  for (const std::size_t size : {4096u, 48u * 1024, 65536u, 1u << 20}) {
    EXPECT_TRUE(search_in_pieces(bytes, kKeyTag, every(size, bytes.size())) ==
                expected)
        << "pieces of " << size;
  }
}

// A rest whose first 87 characters hide key at odd positions from the end:
// key[0] at position 87, key[1] at 85, ..., key[43] at 1 (counting from 1).
std::string spread_out(std::string_view key, char filler = '.') {
  std::string rest;
  for (std::size_t position = 1; position <= kKeyLineSpan; ++position) {
    rest += position % 2 == 1 ? key[(kKeyLineSpan - position) / 2] : filler;
  }
  return rest;
}

TEST(BuildKeyTest, TakesOddPositionsOfTheFirst87CharactersBackwards) {
  const std::string key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
  ASSERT_EQ(key.size(), 44u);
  const std::string rest = spread_out(key);
  EXPECT_EQ(build_key(rest), key);
  // Characters past the 87th are never read.
  EXPECT_EQ(build_key(rest + "ZZZZ\xc3\xa9\xff" + std::string(430, 'Q')), key);
}

TEST(BuildKeyTest, CountsCharactersNotBytes) {
  const struct {
    std::string rest;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"a", "a"},
      {"ab", "b"},
      {"abc", "ca"},
      {"a\xc3\xa9"
       "b",
       "ba"},  // é is one character
      {"\xc3\xa9"
       "ab",
       "b\xc3\xa9"},
      {"a\xff"
       "bc",
       "ca"},  // ill-formed bytes do not count
      {"\xe2\x82"
       "abc\xed\xa0\x80",
       "ca"},
      // 86 characters: a key of 43, which no set-up accepts.
      {std::string(43, 'x') + std::string(43, 'y'),
       std::string(22, 'y') + std::string(21, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_key(c.rest), c.expected) << "rest: " << c.rest;
  }
  // 87 characters, one of them two bytes long, then more.
  const std::string rest = "\xc3\xa9" + std::string(86, 'k') + "tail";
  EXPECT_EQ(build_key(rest), std::string(43, 'k') + "\xc3\xa9");
}

TEST(BuildKeyTest, IllFormedBytesInTheKeyLineShiftTheKey) {
  const std::string key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
  const std::string rest = spread_out(key, '.');
  const auto key_from_line = [](const std::string& line_rest) {
    const std::string resource =
        std::string("x").append(kKeyTag).append(line_rest).append("\nmore\n");
    const auto setting = get_setting(as_bytes(resource), kKeyTag);
    return setting ? std::string(build_key(*setting).view()) : "<none>";
  };
  // A byte dropped by the reading leaves the key where it was ...
  EXPECT_EQ(key_from_line(rest.substr(0, 10) + "\xff" + rest.substr(10)), key);
  // ... while a character in its place moves the rest one position on: the
  // key's first 38 characters give way to filler and the new one.
  EXPECT_EQ(key_from_line(rest.substr(0, 10) + "\xc3\xa9" + rest.substr(10)),
            std::string(38, '.') + "\xc3\xa9" + key.substr(39));
}

// The rest is copied as it arrives into a buffer that grows; every buffer it
// leaves behind, and the last one, is wiped before it is freed.
TEST(SettingSearchTest, WipesEveryBufferOfTheRestBeforeFreeingIt) {
#ifndef WORDORACLE_WATCHES_FREED_BLOCKS
  GTEST_SKIP() << "the sanitizers' allocator is not watched";
#else
  std::mt19937 random(5);
  std::string rest;
  while (rest.size() < 20000) {
    rest.push_back(static_cast<char>('!' + random() % 90));
  }
  const std::string text =
      "^@^A<9F>\n" + std::string(kKeyTag) + rest + "\n<FF>^?^@";
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::optional<SecretBytes> setting;
  freed_with_watched_bytes = 0;
  {
    // Every buffer of the rest starts with its first bytes.
    watched_bytes = std::string_view(rest).substr(0, 32);
    SettingSearch search(kKeyTag);
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
      search.feed(
          bytes.subspan(at, std::min<std::size_t>(100, bytes.size() - at)));
    }
    setting = search.finish();
  }
  watched_bytes = {};
  EXPECT_EQ(freed_with_watched_bytes, 0);
  ASSERT_TRUE(setting);
  EXPECT_TRUE(*setting == rest);
  // The watch sees an unwiped block.
  freed_with_watched_bytes = 0;
  {
    watched_bytes = std::string_view(rest).substr(0, 32);
    std::string copy = rest;
  }
  watched_bytes = {};
  EXPECT_EQ(freed_with_watched_bytes, 1);
#endif
}

// Key material kept in SecretBytes: every block it releases, grown out of,
// moved over or destroyed, holds none of the bytes any more.
TEST(SecretBytesTest, WipesEveryBlockItReleases) {
#ifndef WORDORACLE_WATCHES_FREED_BLOCKS
  GTEST_SKIP() << "the sanitizers' allocator is not watched";
#else
  const std::string secret = "k3y-M4t3r14l-0f-4-ru|\\-th4t-mu5t-n0t-l1ng3r";
  freed_with_watched_bytes = 0;
  watched_bytes = secret;
  {
    SecretBytes grown;
    for (int i = 0; i < 50; ++i) grown.append(secret);  // grows several times
    SecretBytes moved_over(4);
    moved_over.append(secret);
    moved_over = std::move(grown);
    SecretBytes cleared;
    cleared.append(secret);
    cleared.clear();
    cleared.append("other bytes");
    EXPECT_EQ(moved_over.size(), 50 * secret.size());
    EXPECT_TRUE(cleared == "other bytes");
  }
  watched_bytes = {};
  EXPECT_EQ(freed_with_watched_bytes, 0);
#endif
}

// The label key, decoded and used: every block that set-up and decryption
// free, the cipher's own included, holds neither half of it any more.
TEST(LabelCipherTest, WipesEveryBlockTheKeyPassesThrough) {
#ifndef WORDORACLE_WATCHES_FREED_BLOCKS
  GTEST_SKIP() << "the sanitizers' allocator is not watched";
#else
  const std::optional<std::vector<std::uint8_t>> key =
      decode_base64(fixtures::kTestKey, Base64Alphabet::kUrlSafe);
  ASSERT_TRUE(key && key->size() == 2 * LabelCipher::kHalfKeySize);
  const std::string key_bytes(key->begin(), key->end());
  for (std::size_t half = 0; half < 2; ++half) {
    SCOPED_TRACE(half == 0 ? "signing key" : "encryption key");
    std::size_t decrypted = 0;
    freed_with_watched_bytes = 0;
    watched_bytes = std::string_view(key_bytes).substr(
        half * LabelCipher::kHalfKeySize, LabelCipher::kHalfKeySize);
    {
      const LabelCipher cipher = LabelCipher::set_up(fixtures::kTestKey);
      for (const fixtures::TokenCase& c : fixtures::kTokenCases) {
        if (c.key != fixtures::kTestKey) continue;
        try {
          decrypted += cipher.decrypt(c.token).size() + 1;
        } catch (const Error&) {
        }
      }
    }
    watched_bytes = {};
    EXPECT_EQ(freed_with_watched_bytes, 0);
    EXPECT_GT(decrypted, 0u);
  }
#endif
}

}  // namespace
}  // namespace wordoracle
