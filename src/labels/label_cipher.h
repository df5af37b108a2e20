// The label cipher (`cipher_suite`): turns label tokens into labels.
//
// A label token is the URL-safe base64 text of a Fernet token:
//   version 0x80 | timestamp, 8 bytes | IV, 16 bytes |
//   AES-128-CBC ciphertext of the label with PKCS#7 padding, 16 x k bytes |
//   HMAC-SHA256 of everything before it, 32 bytes.
// The cipher is set up once from the 44-character label key, whose 32 bytes are
// the signing key followed by the encryption key, and decrypts any number of
// tokens. A token is checked in a fixed order: layout and version, HMAC in
// constant time, then decryption and padding. Its timestamp is read past: no
// age or clock-skew limit applies.
//
// Failures throw wordoracle::Error naming the step that failed, never a key or
// a label. The decoded key is held only in SecretBytes, the cipher's and, while
// set_up decodes it, set_up's, as is every scratch state computed from it.
// Nothing here initialises libcrypto, so its configuration file is never read.
#ifndef WORDORACLE_LABELS_LABEL_CIPHER_H_
#define WORDORACLE_LABELS_LABEL_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "labels/secret_bytes.h"

namespace wordoracle {

class LabelCipher {
 public:
  static constexpr std::size_t kHalfKeySize = 16;

  // The cipher for key_text. Throws Error if key_text is not ASCII or does not
  // decode (URL-safe base64, other characters discarded) to exactly 32 bytes.
  static LabelCipher set_up(std::string_view key_text);

  LabelCipher(LabelCipher&& other) noexcept = default;
  LabelCipher& operator=(LabelCipher&& other) noexcept = default;

  // The label of token, valid UTF-8. Throws Error if the token does not verify
  // or decrypt, or its label is not valid UTF-8.
  std::string decrypt(std::string_view token) const;

 private:
  LabelCipher() = default;

  // The signing key, then the encryption key.
  SecretBytes keys_;
};

}  // namespace wordoracle

#endif  // WORDORACLE_LABELS_LABEL_CIPHER_H_
