#include "classifier/resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "classifier/forest.h"
#include "common/error.h"
#include "common/utf8.h"
#include "descriptors/descriptors.h"
#include "labels/key_tag.h"

namespace wordoracle {
namespace {

TEST(ResourceTest, DecodesDiscardingStrayCharactersAndRefusesBrokenText) {
  const auto bytes = decode_resource(" aGVs\nbG8=");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
  EXPECT_THROW(decode_resource(" aGVsbG8"), Error);
}

TEST(ResourceTest, EmbeddedResourceHoldsTheForestAndTheTrailer) {
  const std::string_view text = model_resource_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), ' ');
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(text.find('\n'), std::string_view::npos);
  const ByteBuffer bytes = decode_resource(text);
  EXPECT_EQ(bytes.size(), (text.size() - 1) / 4 * 3 - 1);  // one "=" at the end

  const Forest forest = Forest::read(bytes);
  EXPECT_EQ(forest.tree_count(), 101u);
  const auto labels = forest.class_labels();
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
  std::vector<std::size_t> lengths;
  for (const auto label : labels) lengths.push_back(label.size());
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{100, 100, 100, 100, 120, 140}));
  std::size_t nodes = 0;
  for (std::size_t t = 0; t < forest.tree_count(); ++t) {
    nodes += forest.tree_node_count(t);
    EXPECT_GT(forest.tree_max_depth(t), 0);
  }
  EXPECT_EQ(nodes, forest.node_count());

  // The forest ends with its end marker; the trailer after it is 2,561 lines.
  const std::size_t end = forest.serialized_size();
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

// Every word of resources/golden_predictions.tsv gets the class index that the
// training platform predicted for it.
TEST(ResourceTest, AgreesWithTheTrainingPlatformOnEveryGoldenWord) {
  std::ifstream in(WORDORACLE_GOLDEN_PREDICTIONS, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << WORDORACLE_GOLDEN_PREDICTIONS;
  const ByteBuffer bytes = decode_resource(model_resource_text());
  const Forest forest = Forest::read(bytes);

  std::string line;
  int checked = 0;
  int disagreements = 0;
  std::array<int, kClassCount> per_class{};
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line[1], '\t') << line;
    const int expected = line[0] - '0';
    ASSERT_TRUE(expected >= 0 && expected < kClassCount) << line;
    const std::string word = line.substr(2);
    const int got = forest.predict_class(describe_word(decode_argument(word)));
    if (got != expected && ++disagreements <= 10) {
      ADD_FAILURE() << "word \"" << word << "\": class " << got << ", platform "
                    << expected;
    }
    ++per_class[expected];
    ++checked;
  }
  EXPECT_EQ(disagreements, 0);
  EXPECT_GT(checked, 3000);
  // Leaf masks for a long word list give every golden word the same class as
  // the walk over the stored records.
  std::ifstream again(WORDORACLE_GOLDEN_PREDICTIONS, std::ios::binary);
  DescriptorTable rows;
  std::vector<int> expected;
  while (std::getline(again, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(describe_word(decode_argument(line.substr(2))));
    expected.push_back(line[0] - '0');
  }
  ASSERT_GE(rows.size(), Forest::kLeafMasksFrom);
  EXPECT_EQ(forest.predict_classes(rows), expected);
  // The file exercises every class.
  for (int c = 0; c < kClassCount; ++c) EXPECT_GT(per_class[c], 0) << c;
}

}  // namespace
}  // namespace wordoracle
