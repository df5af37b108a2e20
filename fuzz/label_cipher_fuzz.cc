// Fuzz target: label key set-up and label token decryption.
//
// The cipher under test uses a fixed key made up for fuzzing. The first input
// byte picks what the rest is:
// - mode 0: a token text, decrypted as it stands, and a key text, set up;
// - mode 1: timestamp (8 bytes), IV (16) and ciphertext of a token that the
//   target signs with the right HMAC, so that decryption and unpadding are
//   reached whatever the ciphertext;
// - mode 2: timestamp, IV and a label that the target encrypts and signs
//   itself; the same token with one bit flipped (chosen by a hash of the
//   input) must then be refused.
// What must hold: decrypt throws nothing but wordoracle::Error and returns
// only valid UTF-8. A signed token decrypts to what libcrypto's own
// high-level AES-128-CBC with PKCS#7 unpadding gives, and is refused iff that
// fails or is not UTF-8. A key text is accepted iff it is ASCII and decodes to
// 32 bytes.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/error.h"
#include "common/utf8.h"
#include "fuzz_check.h"
#include "labels/label_cipher.h"
#include "tests/base64_encode.h"

namespace {

using namespace wordoracle;
using Bytes = std::vector<std::uint8_t>;

// The fuzzing key: signing key 0x00..0x0f, encryption key 0x10..0x1f.
constexpr std::string_view kFuzzKey =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::uint8_t kSigningKey[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                          8, 9, 10, 11, 12, 13, 14, 15};
constexpr std::uint8_t kEncryptionKey[16] = {16, 17, 18, 19, 20, 21, 22, 23,
                                             24, 25, 26, 27, 28, 29, 30, 31};
constexpr std::size_t kHeaderSize = 1 + 8 + 16;

const LabelCipher& cipher() {
  static const LabelCipher cipher = LabelCipher::set_up(kFuzzKey);
  return cipher;
}

// The label of token, or nothing iff the cipher refuses it with an Error.
// Any other exception escapes and fails the input.
std::optional<std::string> decrypt(std::string_view token) {
  try {
    std::string label = cipher().decrypt(token);
    FUZZ_CHECK(is_valid_utf8(label));
    return label;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string encode_url_safe(const Bytes& bytes) {
  return encode_base64(bytes, kUrlSafeAlphabet);
}

using CipherContext =
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-CBC with PKCS#7 padding through libcrypto's high-level interface;
// nothing iff decryption finds the padding wrong.
std::optional<Bytes> evp_crypt(bool encrypt, const std::uint8_t* iv,
                               const Bytes& in) {
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  FUZZ_CHECK(context != nullptr);
  FUZZ_CHECK(EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                               kEncryptionKey, iv, encrypt ? 1 : 0) == 1);
  Bytes out(in.size() + 16);
  int length = 0, final_length = 0;
  FUZZ_CHECK(EVP_CipherUpdate(context.get(), out.data(), &length, in.data(),
                              static_cast<int>(in.size())) == 1);
  if (EVP_CipherFinal_ex(context.get(), out.data() + length, &final_length) !=
      1) {
    FUZZ_CHECK(!encrypt);
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// The token bytes: version, timestamp and IV from header_fields (24 bytes),
// the ciphertext, and their HMAC-SHA256 under the signing key.
Bytes signed_token(const std::uint8_t* header_fields, const Bytes& ciphertext) {
  const std::size_t signed_size = kHeaderSize + ciphertext.size();
  Bytes token(signed_size + 32);
  token[0] = 0x80;
  std::copy(header_fields, header_fields + kHeaderSize - 1, token.begin() + 1);
  std::copy(ciphertext.begin(), ciphertext.end(), token.begin() + kHeaderSize);
  unsigned int mac_length = 0;
  FUZZ_CHECK(HMAC(EVP_sha256(), kSigningKey, sizeof kSigningKey, token.data(),
                  signed_size, token.data() + signed_size,
                  &mac_length) != nullptr);
  FUZZ_CHECK(mac_length == 32);
  return token;
}

void check_key_set_up(std::string_view key_text) {
  bool ascii = true;
  for (const char c : key_text)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const auto key = decode_base64(key_text, Base64Alphabet::kUrlSafe);
  const bool acceptable = ascii && key && key->size() == 32;
  bool accepted = true;
  try {
    LabelCipher::set_up(key_text);
  } catch (const Error&) {
    accepted = false;
  }
  FUZZ_CHECK(accepted == acceptable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  cipher();  // sets libcrypto up before the reference functions use it
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  ++data, --size;
  const std::string_view rest(reinterpret_cast<const char*>(data), size);

  if (mode == 0) {
    decrypt(rest);
    check_key_set_up(rest);
    return 0;
  }
  if (size < kHeaderSize - 1) return 0;
  const std::uint8_t* header_fields = data;
  const std::uint8_t* iv = data + 8;
  const Bytes payload(data + kHeaderSize - 1, data + size);

  if (mode == 1) {
    const auto label =
        decrypt(encode_url_safe(signed_token(header_fields, payload)));
    std::optional<Bytes> expected;
    if (!payload.empty() && payload.size() % 16 == 0) {
      expected = evp_crypt(false, iv, payload);
    }
    if (expected &&
        is_valid_utf8(std::string(expected->begin(), expected->end()))) {
      FUZZ_CHECK(label && Bytes(label->begin(), label->end()) == *expected);
    } else {
      FUZZ_CHECK(!label);
    }
    return 0;
  }

  const auto ciphertext = evp_crypt(true, iv, payload);
  Bytes token = signed_token(header_fields, *ciphertext);
  const auto label = decrypt(encode_url_safe(token));
  const std::string plain(payload.begin(), payload.end());
  if (is_valid_utf8(plain)) {
    FUZZ_CHECK(label == plain);
  } else {
    FUZZ_CHECK(!label);
  }
  // The bit to flip, anywhere in the token: an FNV-1a hash of the input.
  std::uint32_t flip_at = 2166136261u;
  for (const char c : rest)
    flip_at = (flip_at ^ static_cast<unsigned char>(c)) * 16777619u;
  flip_at %= 8 * token.size();
  token[flip_at / 8] ^= static_cast<std::uint8_t>(1u << flip_at % 8);
  FUZZ_CHECK(!decrypt(encode_url_safe(token)));
  return 0;
}
