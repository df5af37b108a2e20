// A plain base64 encoder for the tests and fuzz targets, which build the texts
// they decode: padded, in the alphabet given (its 64 characters in value
// order).
#ifndef WORDORACLE_TESTS_BASE64_ENCODE_H_
#define WORDORACLE_TESTS_BASE64_ENCODE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The two alphabets, their characters in value order.
inline constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The encoding of bytes. With noise, a line feed (a stray character in either
// alphabet) follows every character whose position noise marks with an odd
// byte; noise then holds at least bytes.size() bytes.
inline std::string encode_base64(std::span<const std::uint8_t> bytes,
                                 std::string_view alphabet,
                                 const std::uint8_t* noise = nullptr) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? bytes[i + k] : 0);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text.push_back(k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
      if (noise != nullptr && (noise[(i + k) % bytes.size()] & 1)) {
        text.push_back('\n');
      }
    }
  }
  return text;
}

#endif  // WORDORACLE_TESTS_BASE64_ENCODE_H_
