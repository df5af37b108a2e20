#include "cli/classification_run.h"

#include <array>
#include <cassert>
#include <optional>
#include <vector>

#include <openssl/crypto.h>

#include "classifier/forest.h"
#include "cli/fixed_texts.h"
#include "cli/word_list_rendering.h"
#include "common/error.h"
#include "common/utf8.h"
#include "descriptors/descriptors.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "labels/label_cipher.h"
#include "resource/forest_reader.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

// Overwrites a string that holds key material when it goes out of scope, on
// every way out, before its memory is released.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& secret) : secret_(secret) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
    secret_.clear();
  }

 private:
  std::string& secret_;
};

// The label cipher, set up from the key line's rest that the search found.
// The rest and the key built from it are wiped also when the set-up fails.
LabelCipher set_up_cipher(std::optional<std::string> setting) {
  if (!setting) throw Error("model resource: no key line");
  const WipedOnExit setting_wiped(*setting);
  std::string key = build_key(*setting);
  const WipedOnExit key_wiped(key);
  return LabelCipher::set_up(key);
}

// The whole output of a classification run. Every step finishes for all
// words before the next begins, so the first fault, thrown as an Error,
// leaves nothing written.
std::string classify(std::span<const std::string_view> words,
                     std::string_view resource_text) {
  // One pass over the resource: each decoded piece goes to the forest reader
  // and the key-line search, and nothing of it is kept. A text that does not
  // decode is reported first, then a fault in the forest, then a missing key
  // line.
  ResourceDecoder binary_data(resource_text);
  ForestReader forest_reader(binary_data.byte_limit());
  SettingSearch setting_search(kKeyTag);
  for (auto piece = binary_data.next(); !piece.empty();
       piece = binary_data.next()) {
    forest_reader.feed(piece);
    setting_search.feed(piece);
  }
  binary_data.finish();
  const Forest loaded_model(forest_reader.finish(binary_data.decoded_size()));

  const LabelCipher cipher_suite = set_up_cipher(setting_search.finish());

  std::vector<std::u32string> X;
  X.reserve(words.size());
  for (const std::string_view word : words) X.push_back(decode_argument(word));
  const DescriptorTable descriptors = generate_descriptors(X);

  const std::vector<int> classes = loaded_model.predict_classes(descriptors);

  // A class's token always opens to the same label, so each of the six tokens
  // is decrypted at most once, the first time a word needs it.
  const std::span<const std::string_view> tokens = loaded_model.class_labels();
  std::array<std::optional<std::string>, kClassCount> opened;
  std::vector<std::string_view> predictions;
  predictions.reserve(classes.size());
  for (const int class_index : classes) {
    std::optional<std::string>& label = opened[class_index];
    if (!label) label = cipher_suite.decrypt(tokens[class_index]);
    predictions.push_back(*label);
  }

  std::string output;
  if (predictions.front() == kEventWord) {
    // The joined line: the rendered word list, then every label in turn.
    output = render_word_list(X);
    output += ": ";
    for (const std::string_view label : predictions) output += label;
    output += '\n';
  } else {
    for (std::size_t i = 0; i < words.size(); ++i) {
      output += words[i];
      output += ": ";
      output += predictions[i];
      output += '\n';
    }
  }
  return output;
}

}  // namespace

std::string run_classification(std::span<const std::string_view> words,
                               std::string_view resource_text) {
  assert(!words.empty());
  return classify(words, resource_text);
}

}  // namespace wordoracle
