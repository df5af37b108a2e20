// Fuzz target: the model resource decoding in pieces, the forest reader and
// prediction.
//
// The first input byte picks what the rest is: with an odd byte, resource
// text, which ResourceDecoder turns into resource bytes; with an even one,
// the resource bytes themselves. Its other seven bits choose where the text
// and the bytes are cut into pieces. What must hold: the decoder and the
// reader throw nothing but wordoracle::Error; the decoder fails iff the text
// is not base64 and otherwise gives its bytes, whatever the pieces. The
// reader fed the bytes in pieces, each in a buffer of its own followed by
// other bytes, gives what it gives for them whole: the same forest, or the
// same error, also when it hands its trees to a walk as it reads them. A
// forest that reads has six ascending labels from the bytes, reads the same
// from its own serialized bytes alone (the trailer is never needed), and
// predicts, for a few rows, what a plain reader and walker written from the
// format's description predicts, whether kept or walked as it is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classifier/forest.h"
#include "classifier/leaf_masks.h"
#include "classifier/word_list_prediction.h"
#include "common/base64.h"
#include "common/error.h"
#include "descriptors/descriptors.h"
#include "fuzz_check.h"
#include "resource/forest_reader.h"
#include "resource/model_resource.h"
#include "tests/pieces.h"
#include "tests/read_forest.h"
#include "tests/row_words.h"

namespace {

using namespace wordoracle;
using Bytes = std::span<const std::uint8_t>;

// A little-endian value at offset; the offset must lie inside bytes.
template <typename T>
T at(Bytes bytes, std::size_t offset) {
  FUZZ_CHECK(offset <= bytes.size() && sizeof(T) <= bytes.size() - offset);
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A tree as the format's description lays it out.
struct PlainTree {
  std::size_t records;  // offset of node record 0
  std::size_t weights;  // offset of node 0's class weights
};

// The class of row by the description: walk each tree, normalise the leaf's
// weights, average over the trees, take the first largest mean.
int plain_predict(Bytes bytes, const std::vector<PlainTree>& trees,
                  const DescriptorRow& row) {
  double sum[kClassCount] = {};
  for (const PlainTree& tree : trees) {
    std::int64_t node = 0;
    while (at<std::int64_t>(bytes, tree.records + 64 * node) != -1) {
      const std::size_t record = tree.records + 64 * node;
      const auto feature = at<std::int64_t>(bytes, record + 16);
      FUZZ_CHECK(feature >= 0 && feature < kColumnCount);
      const bool set =
          row.slots[feature / kSlotsPerPosition] == feature % kSlotsPerPosition;
      const float cell = set ? 1.0f : 0.0f;
      node = static_cast<double>(cell) <= at<double>(bytes, record + 24)
                 ? at<std::int64_t>(bytes, record)
                 : at<std::int64_t>(bytes, record + 8);
    }
    double weights[kClassCount], total = 0;
    for (int c = 0; c < kClassCount; ++c) {
      weights[c] =
          at<double>(bytes, tree.weights + 8 * (kClassCount * node + c));
      total += weights[c];
    }
    if (total == 0) total = 1;
    for (int c = 0; c < kClassCount; ++c) sum[c] += weights[c] / total;
  }
  int best = 0;
  for (int c = 1; c < kClassCount; ++c) {
    if (sum[c] / trees.size() > sum[best] / trees.size()) best = c;
  }
  return best;
}

// words, a list long enough for the leaf masks, gets the classes expected
// from the one way in, and from the masks with every vote counter the
// processor runs where they take the forest.
void check_word_list(const CompactForest& forest,
                     std::vector<std::string_view> words,
                     const std::vector<int>& expected) {
  std::vector<std::uint8_t> classes(words.size());
  WordListPrediction prediction(words);
  FUZZ_CHECK(prediction.sink() == nullptr);
  prediction.classes(forest, classes);
  FUZZ_CHECK(std::equal(classes.begin(), classes.end(), expected.begin()));
  for (const VoteCounter& counter : vote_counters().runnable()) {
    const auto masks = LeafMasks::of(forest, counter);
    if (masks == nullptr) return;
    std::fill(classes.begin(), classes.end(), 0xFF);
    masks->predict(words, classes);
    FUZZ_CHECK(std::equal(classes.begin(), classes.end(), expected.begin()));
  }
}

void check_forest(Bytes bytes, const CompactForest& compact) {
  FUZZ_CHECK(compact.serialized_size <= bytes.size());
  FUZZ_CHECK(compact.serialized_size == at<std::uint64_t>(bytes, 40));
  FUZZ_CHECK(compact.nodes.size() == at<std::uint64_t>(bytes, 32));

  // The labels, then the trees, where the description puts them.
  std::size_t offset = 48;
  const auto& labels = compact.labels;
  for (int c = 0; c < kClassCount; ++c) {
    const auto length = at<std::uint32_t>(bytes, offset);
    FUZZ_CHECK(labels[c].size() == length && length > 0);
    FUZZ_CHECK(
        std::memcmp(labels[c].data(), bytes.data() + offset + 4, length) == 0);
    FUZZ_CHECK(c == 0 || labels[c - 1] < labels[c]);
    offset += 4 + length;
  }
  offset = (offset + 15) / 16 * 16;
  std::vector<PlainTree> trees;
  std::size_t node_count = 0;
  FUZZ_CHECK(compact.trees.size() == at<std::uint32_t>(bytes, 24));
  for (std::size_t t = 0; t < compact.trees.size(); ++t) {
    const auto n = at<std::uint64_t>(bytes, offset);
    FUZZ_CHECK(compact.trees[t].first_node == node_count);
    FUZZ_CHECK(compact.trees[t].node_count == n);
    FUZZ_CHECK(compact.trees[t].max_depth ==
               at<std::uint32_t>(bytes, offset + 8));
    trees.push_back({offset + 16, offset + 16 + 64 * n});
    offset += 16 + 112 * n;
    node_count += n;
  }
  FUZZ_CHECK(node_count == compact.nodes.size());
  FUZZ_CHECK(std::memcmp(bytes.data() + offset, "WOF_END.", 8) == 0);
  FUZZ_CHECK(offset + 8 == compact.serialized_size);

  // Rows: none set; one pattern; one made of the input's own bytes.
  DescriptorTable rows(3);
  for (int p = 0; p < kPositions; ++p) {
    rows[0].slots[p] = kNoSlot;
    rows[1].slots[p] = static_cast<std::uint8_t>(p % kSlotsPerPosition);
    const std::uint8_t b = bytes[(bytes.size() - 1 - p % bytes.size())];
    rows[2].slots[p] = b % 57 == 56 ? kNoSlot : b % 57;
  }
  // Walked as the bytes are read, as a run on a few words has it, the rows
  // get the same classes, and the reader keeps no tree.
  WalkAsRead walk(rows);
  ForestReader reader(bytes.size(), &walk);
  reader.feed(bytes);
  const CompactForest kept = reader.finish(bytes.size());
  FUZZ_CHECK(kept.trees.empty() && kept.nodes.empty() &&
             kept.labels == compact.labels);
  std::vector<std::uint8_t> walked(rows.size());
  walk.classes(kept.distributions, walked);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int expected = plain_predict(bytes, trees, rows[r]);
    FUZZ_CHECK(predict_class(compact, rows[r]) == expected);
    FUZZ_CHECK(walked[r] == expected);
  }

  // A list long enough for the leaf masks gives every row the class of the
  // walk, with every vote counter the processor runs; its rows are cut from
  // the input's own bytes, and given as words that describe them.
  std::vector<std::string> many_words(WordListPrediction::kLeafMasksFrom);
  std::vector<int> many_classes;
  for (std::size_t r = 0; r < many_words.size(); ++r) {
    DescriptorRow row;
    for (int p = 0; p < kPositions; ++p) {
      const std::uint8_t b = bytes[(7 * r + p) % bytes.size()];
      row.slots[p] = b % 57 == 56 ? kNoSlot : b % 57;
    }
    many_words[r] = word_of(row);
    many_classes.push_back(predict_class(compact, row));
  }
  check_word_list(compact, {many_words.begin(), many_words.end()},
                  many_classes);

  // The same for words taken as they come from the command line: words of 0
  // to 23 of the input's own bytes, ASCII or not, each given the class of
  // the walk of its descriptor row.
  std::vector<std::string_view> words;
  for (std::size_t start = 0, w = 0; w < 3 * WordListPrediction::kLeafMasksFrom;
       ++w) {
    const std::size_t length = std::min(w, bytes.size());
    start = (start + 13 * w) % (bytes.size() - length + 1);
    words.emplace_back(reinterpret_cast<const char*>(bytes.data()) + start,
                       length);
  }
  DescriptorTable word_rows(words.size());
  std::u32string code_points;
  generate_descriptors(words, word_rows, code_points);
  std::vector<int> word_classes;
  for (const DescriptorRow& row : word_rows) {
    word_classes.push_back(predict_class(compact, row));
  }
  check_word_list(compact, words, word_classes);
}

// The sizes of the pieces a text or the bytes are cut into: from 1 to 64,
// drawn from seed, then cycled.
class Cuts {
 public:
  explicit Cuts(unsigned seed) : state_(seed * 2654435761u + 1) {}
  std::size_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return 1 + (state_ >> 16) % 64;
  }

 private:
  std::uint32_t state_;
};

// The forest bytes give, read whole and read in pieces cut by seed, each
// piece in a buffer of its own: both must read alike, or fail with the same
// message. With an odd seed the reader of the pieces hands its trees to a
// walk, and must fail alike, or read alike but for the trees it keeps not.
std::optional<CompactForest> read_both_ways(Bytes bytes, unsigned seed) {
  std::optional<CompactForest> whole;
  std::string whole_error;
  try {
    whole = read_forest(bytes);
  } catch (const Error& e) {
    whole_error = e.what();
  }
  const DescriptorTable rows(1);
  WalkAsRead walk(rows);
  const bool walked = seed % 2 == 1;
  // A limit above the size, too.
  ForestReader reader(bytes.size() + seed, walked ? &walk : nullptr);
  Cuts sizes(seed);
  std::vector<std::size_t> cuts;
  for (std::size_t at = sizes.next(); at < bytes.size(); at += sizes.next()) {
    cuts.push_back(at);
  }
  testing::feed_in_pieces(bytes, cuts,
                          [&](Bytes piece) { reader.feed(piece); });
  try {
    CompactForest pieces = reader.finish(bytes.size());
    FUZZ_CHECK(whole);
    if (walked) {
      FUZZ_CHECK(pieces.trees.empty() && pieces.nodes.empty());
      pieces.trees = whole->trees;
      pieces.nodes = whole->nodes;
    }
    FUZZ_CHECK(pieces == *whole);
  } catch (const Error& e) {
    FUZZ_CHECK(!whole && whole_error == e.what());
  }
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const bool is_text = data[0] & 1;
  const unsigned seed = data[0] >> 1;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1),
                              size - 1);

  std::vector<std::uint8_t> decoded;
  Bytes bytes(data + 1, size - 1);
  if (is_text) {
    const auto expected = decode_base64(rest, Base64Alphabet::kStandard);
    ResourceDecoder decoder(rest, 1 + seed % 64);
    for (auto piece = decoder.next(); !piece.empty(); piece = decoder.next()) {
      decoded.insert(decoded.end(), piece.begin(), piece.end());
    }
    FUZZ_CHECK(decoder.decoded_size() == decoded.size());
    try {
      decoder.finish();
      FUZZ_CHECK(expected && decoded == *expected);
    } catch (const Error&) {
      FUZZ_CHECK(!expected);
      return 0;
    }
    bytes = decoded;
  }

  const std::optional<CompactForest> forest = read_both_ways(bytes, seed);
  if (!forest) return 0;
  check_forest(bytes, *forest);

  // The forest alone, without what follows it, reads the same.
  const std::vector<std::uint8_t> alone(
      bytes.begin(), bytes.begin() + forest->serialized_size);
  const std::optional<CompactForest> again = read_both_ways(alone, seed + 1);
  FUZZ_CHECK(again && *again == *forest);
  check_forest(alone, *again);
  return 0;
}
