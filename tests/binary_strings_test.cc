// The built executable carries no secret in the clear: of the six labels
// only the event word (which the help text shows anyway) appears in its
// bytes, and the label key appears neither forwards nor backwards, as text or
// as the 32 bytes it stands for. The decoded resource holds the key only
// spread out, never as one run.
//
// The labels and the key are derived here the way the program derives them,
// from the resource linked into this test, which is the same file the
// executable embeds. They stay in memory: a failure names the class index or
// the form of the key that was found, never the secret itself.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "cli/fixed_texts.h"
#include "common/base64.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "labels/label_cipher.h"
#include "read_forest.h"
#include "resource/forest_reader.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

std::string reversed(std::string_view s) {
  return std::string(s.rbegin(), s.rend());
}

// True iff needle occurs in haystack. REQUIRES: !needle.empty().
bool contains(std::string_view haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(),
                     std::boyer_moore_horspool_searcher(
                         needle.begin(), needle.end())) != haystack.end();
}

struct Secrets {
  std::array<std::string, kClassCount> labels;
  std::string key;        // the label key as text, 44 characters
  std::string key_bytes;  // the 32 bytes it decodes to
  std::string resource;   // the decoded resource bytes

  ~Secrets() {
    for (std::string& label : labels)
      OPENSSL_cleanse(label.data(), label.size());
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(key_bytes.data(), key_bytes.size());
  }
};

class BinaryStrings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    secrets_ = new Secrets;
    const auto binary_data =
        decode_base64(model_resource_text(), Base64Alphabet::kStandard);
    if (!binary_data) throw std::runtime_error("the resource does not decode");
    secrets_->resource.assign(binary_data->begin(), binary_data->end());
    const CompactForest forest = read_forest(*binary_data);
    const std::optional<SecretBytes> setting =
        get_setting(*binary_data, kKeyTag);  // wiped when it goes
    if (!setting) throw std::runtime_error("the resource has no key line");
    secrets_->key = build_key(*setting);
    const auto key_bytes =
        decode_base64(secrets_->key, Base64Alphabet::kUrlSafe);
    if (!key_bytes) throw std::runtime_error("the label key does not decode");
    secrets_->key_bytes.assign(key_bytes->begin(), key_bytes->end());
    const LabelCipher cipher = LabelCipher::set_up(secrets_->key);
    for (int i = 0; i < kClassCount; ++i) {
      secrets_->labels[i] = cipher.decrypt(forest.labels[i]);
    }

    std::ifstream in(WORDORACLE_EXECUTABLE, std::ios::binary);
    executable_ = new std::string(std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>());
  }

  static void TearDownTestSuite() {
    delete secrets_;
    delete executable_;
  }

  static Secrets* secrets_;
  static std::string* executable_;
};

Secrets* BinaryStrings::secrets_ = nullptr;
std::string* BinaryStrings::executable_ = nullptr;

TEST_F(BinaryStrings, OnlyTheEventWordAppearsAmongTheLabels) {
  ASSERT_GT(executable_->size(), 1000000u)
      << "cannot read " WORDORACLE_EXECUTABLE;
  // The search finds what is there: the help text holds the event word.
  ASSERT_TRUE(contains(*executable_, kEventWord));

  int event_labels = 0;
  for (int i = 0; i < kClassCount; ++i) {
    const std::string& label = secrets_->labels[i];
    if (label == kEventWord) {
      ++event_labels;
      continue;
    }
    ASSERT_FALSE(label.empty()) << "class " << i << " has an empty label";
    EXPECT_FALSE(contains(*executable_, label))
        << "the label of class " << i << " appears in the executable";
    EXPECT_FALSE(contains(secrets_->resource, label))
        << "the label of class " << i << " appears in the decoded resource";
  }
  EXPECT_EQ(event_labels, 1) << "labels equal to the event word";
}

TEST_F(BinaryStrings, TheLabelKeyAppearsInNoForm) {
  ASSERT_EQ(secrets_->key.size(), 44u);
  ASSERT_EQ(secrets_->key_bytes.size(), 32u);
  const std::string_view halves[] = {
      std::string_view(secrets_->key_bytes).substr(0, 16),
      std::string_view(secrets_->key_bytes).substr(16)};
  struct Form {
    const char* name;
    std::string bytes;
  };
  const Form forms[] = {
      {"key text", secrets_->key},
      {"key text reversed", reversed(secrets_->key)},
      {"key bytes", secrets_->key_bytes},
      {"key bytes reversed", reversed(secrets_->key_bytes)},
      {"signing key", std::string(halves[0])},
      {"encryption key", std::string(halves[1])},
  };
  for (const Form& form : forms) {
    EXPECT_FALSE(contains(*executable_, form.bytes))
        << "the " << form.name << " appears in the executable";
    EXPECT_FALSE(contains(secrets_->resource, form.bytes))
        << "the " << form.name << " appears in the decoded resource";
  }
  // The key line is there, spread out: the test looks at the right bytes.
  EXPECT_TRUE(contains(secrets_->resource, kKeyTag));
}

}  // namespace
}  // namespace wordoracle
