// Lenient base64 decoding, in the standard and the URL-safe alphabet.
//
// Characters outside the alphabet are discarded wherever they stand. Padding
// ends the text: once "=" signs complete a group of four, the rest is not read.
// A "=" that cannot complete a group (after fewer than two data characters of
// it) is discarded like any other stray character. The text fails to decode
// iff its data characters end in an incomplete group that no padding closes.
//
// The rule is applied one character at a time by the byte-wise decoder, the
// reference. The fast decoders take 32 (AVX2) or 8 (portable) characters at
// once while every one of them is in the alphabet, and hand over to the
// byte-wise rule at the first block that holds anything else, taking over
// again at the next group boundary after it. Every decoder gives the same
// result on every text.
#ifndef WORDORACLE_COMMON_BASE64_H_
#define WORDORACLE_COMMON_BASE64_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"

namespace wordoracle {

enum class Base64Alphabet {
  kStandard,  // A-Z a-z 0-9 + /
  kUrlSafe,   // A-Z a-z 0-9 - _
};

// Which decoder does the work.
enum class Base64Decoder {
  kBest,      // AVX2 where the processor has it, else the portable one
  kAvx2,      // 32 characters at a time; REQUIRES base64_decoder_available
  kPortable,  // 8 characters at a time through lookup tables, any x86-64
  kByteWise,  // the reference: one character at a time
};

// true iff this processor can run decoder.
bool base64_decoder_available(Base64Decoder decoder);

// The decoded bytes, or nothing iff the text does not decode.
std::optional<std::vector<std::uint8_t>> decode_base64(
    std::string_view text, Base64Alphabet alphabet,
    Base64Decoder decoder = Base64Decoder::kBest);

// The same bytes, straight into a buffer of their own (huge pages for a large
// text), or nothing iff the text does not decode.
std::optional<ByteBuffer> decode_base64_to_buffer(
    std::string_view text, Base64Alphabet alphabet,
    Base64Decoder decoder = Base64Decoder::kBest);

// The byte-wise decoder's result, which every other decoder must match.
std::optional<std::vector<std::uint8_t>> decode_base64_reference(
    std::string_view text, Base64Alphabet alphabet);

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_BASE64_H_
