// Lenient base64 decoding, in the standard and the URL-safe alphabet.
//
// Characters outside the alphabet are discarded wherever they stand. Padding
// ends the text: once "=" signs complete a group of four, the rest is not read.
// A "=" that cannot complete a group (after fewer than two data characters of
// it) is discarded like any other stray character. The text fails to decode
// iff its data characters end in an incomplete group that no padding closes.
#ifndef WORDORACLE_COMMON_BASE64_H_
#define WORDORACLE_COMMON_BASE64_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace wordoracle {

enum class Base64Alphabet {
  kStandard,  // A-Z a-z 0-9 + /
  kUrlSafe,   // A-Z a-z 0-9 - _
};

// The decoded bytes, or nothing iff the text does not decode.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       Base64Alphabet alphabet);

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_BASE64_H_
