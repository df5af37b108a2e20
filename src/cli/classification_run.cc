#include "cli/classification_run.h"

#include <array>
#include <cassert>
#include <optional>
#include <string>
#include <vector>

#include "classifier/forest.h"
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

// The class of every word, in word order: a byte a word. The prediction's
// working memory is released on return, before the output is built.
std::vector<std::uint8_t> predict_classes(
    const Forest& loaded_model, std::span<const std::string_view> words) {
  ListPrediction prediction(loaded_model, words.size());
  std::vector<std::uint8_t> classes(words.size());
  prediction.predict(words, classes);
  return classes;
}

// The whole output of a classification run. The resource is read and the
// cipher set up before any word is looked at, and every label is known
// before the output is built, so the first fault, thrown as an Error, leaves
// nothing written.
std::string classify(std::span<const std::string_view> words,
                     std::string_view resource_text) {
  // One pass over the resource: each decoded piece goes to the forest reader
  // and the key-line search, and nothing of it is kept. A text that does not
  // decode is reported first, then a fault in the forest, then a missing key
  // line.
  // binary_data is the resource bytes, a piece at a time.
  ResourceDecoder decoder(resource_text);
  ForestReader forest_reader(decoder.byte_limit());
  SettingSearch setting_search(kKeyTag);
  for (auto binary_data = decoder.next(); !binary_data.empty();
       binary_data = decoder.next()) {
    forest_reader.feed(binary_data);
    setting_search.feed(binary_data);
  }
  decoder.finish();
  const Forest loaded_model(forest_reader.finish(decoder.decoded_size()));

  const LabelCipher cipher_suite = set_up_cipher(setting_search.finish());

  const std::vector<std::uint8_t> classes =
      predict_classes(loaded_model, words);

  // A class's token always opens to the same label, so each of the six tokens
  // is decrypted at most once, the first time a word needs it, in word order.
  const std::span<const std::string_view> tokens = loaded_model.class_labels();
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

}  // namespace

std::string run_classification(std::span<const std::string_view> words,
                               std::string_view resource_text) {
  assert(!words.empty());
  return classify(words, resource_text);
}

}  // namespace wordoracle
