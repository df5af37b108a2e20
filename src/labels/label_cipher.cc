#include "labels/label_cipher.h"

#include <openssl/aes.h>
#include <openssl/crypto.h>  // CRYPTO_memcmp
#include <openssl/sha.h>

#include <cstring>

#include "common/base64.h"
#include "common/error.h"
#include "common/utf8.h"

namespace wordoracle {
namespace {

constexpr std::size_t kKeySize = 2 * LabelCipher::kHalfKeySize;
constexpr std::uint8_t kVersion = 0x80;
constexpr std::size_t kVersionSize = 1;
constexpr std::size_t kTimestampSize = 8;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kHeaderSize = kVersionSize + kTimestampSize + kIvSize;
constexpr std::size_t kHmacSize = SHA256_DIGEST_LENGTH;
constexpr std::size_t kBlockSize = AES_BLOCK_SIZE;
constexpr std::size_t kHmacBlockSize = SHA256_CBLOCK;

// The one message for every way a token can be wrong: which check refused it
// is not told.
constexpr const char* kTokenRefused = "label token failed verification";

// libcrypto reads its configuration file (named by OPENSSL_CONF, or a default
// path) when it initialises itself, as its first algorithm lookup does; the
// program reads nothing but its arguments. The cipher calls nothing that
// initialises it: the low-level AES and SHA-256 functions below,
// OPENSSL_cleanse and CRYPTO_memcmp use no library state beyond the processor
// features found at start-up. So no configuration is read, and the run pays
// nothing for an initialisation it does not need: even without the file, an
// explicit one costs page faults at start-up and at exit (docs/performance.md
// has the figures). An EVP call added here would initialise libcrypto and read
// the file: it needs OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr)
// first, and IgnoresTheOpenSslConfiguration in the tests fails without it.

// The two primitives come from libcrypto's low-level AES and SHA-256 functions,
// deprecated since OpenSSL 3.0 but still part of libcrypto 3. Their EVP
// replacements look algorithms up in a provider first: the first lookup loads
// the default provider, which costs the run far more than the few blocks the
// cipher works on (docs/performance.md has the figures), while these need no
// set-up at all. Deprecation warnings are silenced here and nowhere else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// HMAC-SHA256 (RFC 2104) of data under a 16-byte key:
// SHA-256((key ^ opad) || SHA-256((key ^ ipad) || data)), the key zero-padded
// to the 64-byte block.
void hmac_sha256(const std::uint8_t* key, const std::uint8_t* data,
                 std::size_t size, std::uint8_t out[kHmacSize]) {
  SecretBytes pad(kHmacBlockSize);
  std::memcpy(pad.data(), key, LabelCipher::kHalfKeySize);
  for (std::size_t i = 0; i < kHmacBlockSize; ++i) pad.data()[i] ^= 0x36;
  SecretBytes state(sizeof(SHA256_CTX));
  SHA256_CTX& sha = state.as<SHA256_CTX>();
  SecretBytes inner(kHmacSize);
  SHA256_Init(&sha);
  SHA256_Update(&sha, pad.data(), kHmacBlockSize);
  SHA256_Update(&sha, data, size);
  SHA256_Final(inner.data(), &sha);
  for (std::size_t i = 0; i < kHmacBlockSize; ++i) {
    pad.data()[i] ^= 0x36 ^ 0x5c;
  }
  SHA256_Init(&sha);
  SHA256_Update(&sha, pad.data(), kHmacBlockSize);
  SHA256_Update(&sha, inner.data(), kHmacSize);
  SHA256_Final(out, &sha);
}

// AES-128-CBC decryption of size bytes (a multiple of the block size) from in
// to out, without touching the padding.
void aes_128_cbc_decrypt(const std::uint8_t* key, const std::uint8_t* iv,
                         const std::uint8_t* in, std::size_t size,
                         std::uint8_t* out) {
  SecretBytes schedule(sizeof(AES_KEY));
  AES_set_decrypt_key(key, 8 * LabelCipher::kHalfKeySize,
                      &schedule.as<AES_KEY>());
  std::uint8_t chain[kIvSize];  // AES_cbc_encrypt advances it
  std::memcpy(chain, iv, kIvSize);
  AES_cbc_encrypt(in, out, size, &schedule.as<AES_KEY>(), chain, AES_DECRYPT);
}

#pragma GCC diagnostic pop

}  // namespace

LabelCipher LabelCipher::set_up(std::string_view key_text) {
  for (const char c : key_text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw Error("label key is not ASCII");
    }
  }
  // Decoded straight into wiped memory, with the room the decoder may write
  // past the bytes it decodes.
  Base64StreamDecoder decoder(Base64Alphabet::kUrlSafe);
  SecretBytes decoded(Base64StreamDecoder::output_capacity(key_text.size()));
  const std::size_t size = decoder.decode(key_text, decoded.data());
  if (!decoder.complete() || size != kKeySize) {
    throw Error("label key does not decode to 32 bytes");
  }
  LabelCipher cipher;
  cipher.keys_ = SecretBytes(kKeySize);
  std::memcpy(cipher.keys_.data(), decoded.data(), kKeySize);
  return cipher;
}

std::string LabelCipher::decrypt(std::string_view token) const {
  const auto data = decode_base64(token, Base64Alphabet::kUrlSafe);
  // Layout and version: a header and an HMAC at least; the timestamp after the
  // version byte is not read, since no time limit applies.
  if (!data || data->size() < kHeaderSize + kHmacSize ||
      (*data)[0] != kVersion) {
    throw Error(kTokenRefused);
  }
  const std::size_t signed_size = data->size() - kHmacSize;
  std::uint8_t hmac[kHmacSize];
  hmac_sha256(keys_.data(), data->data(), signed_size, hmac);
  if (CRYPTO_memcmp(hmac, data->data() + signed_size, kHmacSize) != 0) {
    throw Error(kTokenRefused);
  }
  // The HMAC is right, so the text below is the signer's: the padding check
  // needs no constant-time care, as it can be no oracle to a forger.
  const std::size_t cipher_size = signed_size - kHeaderSize;
  if (cipher_size == 0 || cipher_size % kBlockSize != 0) {
    throw Error(kTokenRefused);
  }
  std::string label(cipher_size, '\0');
  aes_128_cbc_decrypt(keys_.data() + kHalfKeySize,
                      data->data() + kVersionSize + kTimestampSize,
                      data->data() + kHeaderSize, cipher_size,
                      reinterpret_cast<std::uint8_t*>(label.data()));
  // PKCS#7: n bytes of value n, 1 <= n <= block size.
  const std::size_t padding = static_cast<unsigned char>(label.back());
  if (padding == 0 || padding > kBlockSize) throw Error(kTokenRefused);
  for (std::size_t i = cipher_size - padding; i < cipher_size; ++i) {
    if (static_cast<unsigned char>(label[i]) != padding) {
      throw Error(kTokenRefused);
    }
  }
  label.resize(cipher_size - padding);
  if (!is_valid_utf8(label)) throw Error("label is not valid UTF-8");
  return label;
}

}  // namespace wordoracle
