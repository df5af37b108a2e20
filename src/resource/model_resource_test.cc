#include "resource/model_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/error.h"
#include "labels/key_tag.h"
#include "resource/forest_reader.h"
#include "tests/fixture_resource.h"
#include "tests/read_forest.h"
#include "tests/utf8_dropping.h"

namespace wordoracle {
namespace {

// The bytes of text decoded in pieces of piece_characters, or nothing iff
// the decoder finds that the text does not decode.
std::optional<std::vector<std::uint8_t>> decode_in_pieces(
    std::string_view text, std::size_t piece_characters) {
  ResourceDecoder decoder(text, piece_characters);
  std::vector<std::uint8_t> bytes;
  for (auto piece = decoder.next(); !piece.empty(); piece = decoder.next()) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(decoder.decoded_size(), bytes.size());
  EXPECT_LE(bytes.size(), decoder.byte_limit());
  try {
    decoder.finish();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "model resource: the text is not valid base64");
    return std::nullopt;
  }
  return bytes;
}

// In pieces of every size, the decoder gives what decoding the whole text
// gives, and fails where it fails.
TEST(ResourceTest, DecodesInPiecesWhatDecodingWholeGives) {
  std::vector<std::uint8_t> fixture(300);
  for (std::size_t i = 0; i < fixture.size(); ++i) fixture[i] = i * 7 % 256;
  std::string with_strays = fixtures::resource_text(fixture);
  for (std::size_t i = 5; i < with_strays.size(); i += 37) {
    with_strays.insert(i, i % 2 ? "\n" : " *");
  }
  const std::string texts[] = {
      " aGVs\nbG8=",  // "hello"
      " aGVsbG8",     // an incomplete group: does not decode
      " aGk=ZZZZ",    // padding ends the text
      " aG=k",        // a "=" that ends nothing is a stray
      "",
      " ",
      fixtures::resource_text(fixture),
      with_strays,
      with_strays.substr(0, with_strays.size() - 2),
  };
  for (const std::string& text : texts) {
    const auto whole = decode_base64(text, Base64Alphabet::kStandard);
    for (std::size_t size = 1; size <= text.size() + 1; ++size) {
      EXPECT_EQ(decode_in_pieces(text, size), whole)
          << "text \"" << text << "\", pieces of " << size;
    }
  }
  const std::string_view stored = model_resource_text();
  const auto whole = decode_base64(stored, Base64Alphabet::kStandard);
  ASSERT_TRUE(whole);
  for (const std::size_t size : {std::size_t{4093}, std::size_t{65536},
                                 ResourceDecoder::kPieceCharacters}) {
    EXPECT_EQ(decode_in_pieces(stored, size), whole) << "pieces of " << size;
  }
}

// The pieces are counted back from the text's end: after the leading blank,
// each starts on a group boundary and gives whole groups.
TEST(ResourceTest, PiecesAfterTheFirstStartOnGroupBoundaries) {
  ResourceDecoder decoder(" aGVsbG8sIHdvcmxk", 4);  // "hello, world"
  std::vector<std::string> pieces;
  for (auto piece = decoder.next(); !piece.empty(); piece = decoder.next()) {
    pieces.emplace_back(piece.begin(), piece.end());
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"hel", "lo,", " wo", "rld"}));
  EXPECT_NO_THROW(decoder.finish());
}

TEST(ResourceTest, EmbeddedResourceHoldsTheForestAndTheTrailer) {
  const std::string_view text = model_resource_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), ' ');
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  const auto decoded = decode_base64(text, Base64Alphabet::kStandard);
  ASSERT_TRUE(decoded);
  const std::vector<std::uint8_t>& bytes = *decoded;
  EXPECT_EQ(bytes.size(), (text.size() - 1) / 4 * 3 - 1);  // one "=" at the end

  const CompactForest forest = read_forest(bytes);
  EXPECT_EQ(forest.trees.size(), 101u);
  const auto& labels = forest.labels;
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  std::vector<std::size_t> lengths;
  for (const auto& label : labels) lengths.push_back(label.size());
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{100, 100, 100, 100, 120, 140}));
  std::size_t nodes = 0;
  for (const CompactForest::Tree& tree : forest.trees) {
    nodes += tree.node_count;
    EXPECT_GT(tree.max_depth, 0u);
  }
  EXPECT_EQ(nodes, forest.nodes.size());

  // The forest ends with its end marker; the trailer after it is 2,561 lines.
  const std::size_t end = forest.serialized_size;
  ASSERT_LT(end, bytes.size());
  EXPECT_EQ(std::string(bytes.begin() + end - 8, bytes.begin() + end),
            "WOF_END.");
  EXPECT_EQ(std::count(bytes.begin() + end, bytes.end(), '\n'), 2560);

  // Read as text with ill-formed bytes dropped, the whole resource holds the
  // key tag once, in the trailer, followed on its line by at least the 87
  // printable ASCII characters that carry the key.
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()),
                             bytes.size());
  const std::u32string all = decode_utf8_dropping_invalid(raw);
  const std::u32string trailer = decode_utf8_dropping_invalid(raw.substr(end));
  const std::u32string tag(kKeyTag.begin(), kKeyTag.end());
  const std::size_t at = all.find(tag);
  ASSERT_NE(at, std::u32string::npos);
  EXPECT_EQ(all.find(tag, at + 1), std::u32string::npos);
  ASSERT_NE(trailer.find(tag), std::u32string::npos);
  const std::size_t rest = at + tag.size();
  const std::size_t line_end = std::min(all.find(U'\n', rest), all.size());
  ASSERT_GE(line_end - rest, 87u);
  for (std::size_t i = rest; i < rest + 87; ++i) {
    EXPECT_TRUE(all[i] >= U' ' && all[i] < 0x7F) << "position " << i - rest;
  }
}

}  // namespace
}  // namespace wordoracle
