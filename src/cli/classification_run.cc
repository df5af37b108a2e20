#include "cli/classification_run.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <string>
#include <vector>

#include "classifier/word_list_prediction.h"
#include "cli/fixed_texts.h"
#include "cli/word_list_rendering.h"
#include "common/error.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "labels/label_cipher.h"
#include "resource/forest_reader.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

// The label cipher, set up from the key line's rest that the search found.
// The rest and the key built from it are key material, wiped on every way
// out (labels/secret_bytes.h).
LabelCipher set_up_cipher(const std::optional<SecretBytes>& setting) {
  if (!setting) throw Error("model resource: no key line");
  return LabelCipher::set_up(build_key(*setting));
}

// What a run takes from the resource: the forest, and the label cipher set
// up from the trailer's key line.
struct ResourceContents {
  CompactForest forest;
  LabelCipher cipher_suite;
};

// Reads the resource in one pass: each decoded piece goes to the forest
// reader and the key-line search, and nothing of it is kept. A text that
// does not decode is reported first, then a fault in the forest, then a
// missing key line. Given a sink, the reader hands it the trees as they come
// and keeps none (resource/forest_reader.h).
ResourceContents read_resource(std::string_view resource_text, TreeSink* sink) {
  // binary_data is the resource bytes, a piece at a time.
  ResourceDecoder decoder(resource_text);
  ForestReader forest_reader(decoder.byte_limit(), sink);
  SettingSearch setting_search(kKeyTag);
  for (auto binary_data = decoder.next(); !binary_data.empty();
       binary_data = decoder.next()) {
    forest_reader.feed(binary_data);
    setting_search.feed(binary_data);
  }
  decoder.finish();
  CompactForest forest = forest_reader.finish(decoder.decoded_size());
  return {std::move(forest), set_up_cipher(setting_search.finish())};
}

// The output for the words, whose classes are classes, with the labels the
// cipher opens from the classes' tokens. A class's token always opens to the
// same label, so each of the six tokens is decrypted at most once, the first
// time a word needs it, in word order; every label is known before the
// output is built.
std::string result_of(std::span<const std::string_view> words,
                      std::span<const std::uint8_t> classes,
                      std::span<const std::string> tokens,
                      const LabelCipher& cipher_suite) {
  std::array<std::optional<std::string>, kClassCount> opened;
  std::array<std::string_view, kClassCount> predictions;
  for (const std::uint8_t class_index : classes) {
    std::optional<std::string>& label = opened[class_index];
    if (!label) {
      label = cipher_suite.decrypt(tokens[class_index]);
      predictions[class_index] = *label;
    }
  }
  return result_text(words, classes, predictions);
}

// The whole output of a classification run. The first fault, thrown as an
// Error, leaves nothing written.
std::string classify(std::span<const std::string_view> words,
                     std::string_view resource_text) {
  // The class of every word, in word order: a byte a word.
  std::vector<std::uint8_t> classes(words.size());
  WordListPrediction prediction(words);
  const ResourceContents contents =
      read_resource(resource_text, prediction.sink());
  prediction.classes(contents.forest, classes);
  return result_of(words, classes, contents.forest.labels,
                   contents.cipher_suite);
}

}  // namespace

std::string run_classification(std::span<const std::string_view> words,
                               std::string_view resource_text) {
  assert(!words.empty());
  return classify(words, resource_text);
}

}  // namespace wordoracle
