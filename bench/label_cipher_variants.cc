// Whole-process cost of decrypting label tokens, one way of using libcrypto per
// run, for comparison under callgrind (the instruction count is deterministic):
//
//   cmake -S . -B build/release -DWORDORACLE_TESTS=OFF
//   cmake --build build/release --target label_cipher_variants
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null
//            build/release/bench/label_cipher_variants VARIANT
//
// VARIANT is one of: bare (no libcrypto call), none (libcrypto initialised
// without its configuration, nothing decrypted), evp_implicit,
// evp_fetch, aes_hmac_oneshot, aes_sha256, label_cipher (the program's own).
// Each run sets up one key and decrypts six test tokens of 15 to 47 bytes, as a
// classification run does, and prints only whether all labels came out right.

// Some variants compare the legacy AES and SHA-256 entry points.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/error.h"
#include "labels/label_cipher.h"
#include "tests/label_cipher_fixtures.h"

namespace wordoracle {
namespace {

using fixtures::kTestKey;
using fixtures::kTokenCases;
using fixtures::TokenCase;

using Bytes = std::vector<unsigned char>;
using Key = std::array<unsigned char, 32>;

// The crypto a token needs, as each variant provides it.
struct Primitives {
  virtual ~Primitives() = default;
  virtual void hmac_sha256(const unsigned char* data, size_t size,
                           unsigned char out[32]) = 0;
  // Decrypts size bytes (a multiple of 16) in place.
  virtual void aes_cbc_decrypt(const unsigned char iv[16], unsigned char* data,
                               size_t size) = 0;
};

struct EvpImplicit : Primitives {
  Key key;
  explicit EvpImplicit(const Key& k) : key(k) {}
  void hmac_sha256(const unsigned char* data, size_t size,
                   unsigned char out[32]) override {
    unsigned int len = 32;
    HMAC(EVP_sha256(), key.data(), 16, data, size, out, &len);
  }
  void aes_cbc_decrypt(const unsigned char iv[16], unsigned char* data,
                       size_t size) override {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data() + 16, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0, m = 0;
    EVP_DecryptUpdate(ctx, data, &n, data, static_cast<int>(size));
    EVP_DecryptFinal_ex(ctx, data + n, &m);
    EVP_CIPHER_CTX_free(ctx);
  }
};

struct EvpFetch : Primitives {
  Key key;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  explicit EvpFetch(const Key& k) : key(k) {}
  ~EvpFetch() override {
    EVP_CIPHER_free(cipher);
    EVP_MAC_free(mac);
  }
  void hmac_sha256(const unsigned char* data, size_t size,
                   unsigned char out[32]) override {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end()};
    size_t len = 0;
    EVP_MAC_init(ctx, key.data(), 16, params);
    EVP_MAC_update(ctx, data, size);
    EVP_MAC_final(ctx, out, &len, 32);
    EVP_MAC_CTX_free(ctx);
  }
  void aes_cbc_decrypt(const unsigned char iv[16], unsigned char* data,
                       size_t size) override {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex2(ctx, cipher, key.data() + 16, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0, m = 0;
    EVP_DecryptUpdate(ctx, data, &n, data, static_cast<int>(size));
    EVP_DecryptFinal_ex(ctx, data + n, &m);
    EVP_CIPHER_CTX_free(ctx);
  }
};

struct AesHmacOneShot : Primitives {
  Key key;
  AES_KEY aes;
  explicit AesHmacOneShot(const Key& k) : key(k) {
    AES_set_decrypt_key(key.data() + 16, 128, &aes);
  }
  void hmac_sha256(const unsigned char* data, size_t size,
                   unsigned char out[32]) override {
    unsigned int len = 32;
    HMAC(EVP_sha256(), key.data(), 16, data, size, out, &len);
  }
  void aes_cbc_decrypt(const unsigned char iv[16], unsigned char* data,
                       size_t size) override {
    unsigned char chain[16];
    std::memcpy(chain, iv, 16);
    AES_cbc_encrypt(data, data, size, &aes, chain, AES_DECRYPT);
  }
};

struct AesSha256 : AesHmacOneShot {
  using AesHmacOneShot::AesHmacOneShot;
  void hmac_sha256(const unsigned char* data, size_t size,
                   unsigned char out[32]) override {
    unsigned char pad[64] = {};
    std::memcpy(pad, key.data(), 16);
    for (auto& b : pad) b ^= 0x36;
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pad, 64);
    SHA256_Update(&ctx, data, size);
    unsigned char inner[32];
    SHA256_Final(inner, &ctx);
    for (auto& b : pad) b ^= 0x36 ^ 0x5c;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pad, 64);
    SHA256_Update(&ctx, inner, 32);
    SHA256_Final(out, &ctx);
  }
};

// Fernet decryption over the given primitives; nothing on any failure.
std::optional<std::string> decrypt(Primitives& p, std::string_view token) {
  auto data = decode_base64(token, Base64Alphabet::kUrlSafe);
  if (!data || data->size() < 57 || (*data)[0] != 0x80) return std::nullopt;
  const size_t signed_size = data->size() - 32;
  unsigned char mac[32];
  p.hmac_sha256(data->data(), signed_size, mac);
  if (CRYPTO_memcmp(mac, data->data() + signed_size, 32) != 0)
    return std::nullopt;
  const size_t size = signed_size - 25;
  if (size == 0 || size % 16 != 0) return std::nullopt;
  unsigned char* text = data->data() + 25;
  p.aes_cbc_decrypt(data->data() + 9, text, size);
  const unsigned pad = text[size - 1];
  if (pad == 0 || pad > 16) return std::nullopt;
  for (size_t i = size - pad; i < size; ++i)
    if (text[i] != pad) return std::nullopt;
  return std::string(reinterpret_cast<char*>(text), size - pad);
}

}  // namespace
}  // namespace wordoracle

int main(int argc, char** argv) {
  using namespace wordoracle;
  const std::string_view variant = argc == 2 ? argv[1] : "";
  if (variant == "bare") return 0;
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  if (variant == "none") return 0;

  // Six labels of 15, 15, 15, 15, 31 and 47 bytes, like the stored ones.
  std::vector<const TokenCase*> picked;
  for (const char* what : {"15-byte ASCII label", "15-byte non-ASCII label",
                           "14-byte ASCII label", "13-byte non-ASCII label",
                           "31-byte ASCII label", "47-byte non-ASCII label"}) {
    for (const auto& c : kTokenCases)
      if (std::string_view(c.what) == what) picked.push_back(&c);
  }
  bool ok = picked.size() == 6;
  if (variant == "label_cipher") {
    const auto cipher = LabelCipher::set_up(kTestKey);
    for (const auto* c : picked)
      ok = ok && cipher.decrypt(c->token) == c->label;
  } else {
    Key key;
    const auto decoded = decode_base64(kTestKey, Base64Alphabet::kUrlSafe);
    std::memcpy(key.data(), decoded->data(), 32);
    std::unique_ptr<Primitives> p;
    if (variant == "evp_implicit") p = std::make_unique<EvpImplicit>(key);
    if (variant == "evp_fetch") p = std::make_unique<EvpFetch>(key);
    if (variant == "aes_hmac_oneshot")
      p = std::make_unique<AesHmacOneShot>(key);
    if (variant == "aes_sha256") p = std::make_unique<AesSha256>(key);
    if (!p) {
      std::fprintf(stderr, "unknown variant\n");
      return 2;
    }
    for (const auto* c : picked) ok = ok && decrypt(*p, c->token) == c->label;
  }
  std::printf("%s\n", ok ? "all labels right" : "WRONG");
  return ok ? 0 : 1;
}
