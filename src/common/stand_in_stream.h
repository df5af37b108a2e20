// TEMPORARY stand-ins for Base64StreamDecoder and SettingSearch until the
// branches that provide them are merged. Removed before the work is done.
#ifndef WORDORACLE_COMMON_STAND_IN_STREAM_H_
#define WORDORACLE_COMMON_STAND_IN_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"

namespace wordoracle {

// Decodes base64 that arrives in pieces: the unfinished group of four symbols is kept in bits_ and
// pos_ between calls, so a piece may end anywhere. Pieces must be passed in order.
class Base64StreamDecoder {
 public:
  explicit Base64StreamDecoder(Base64Alphabet alphabet,
                               Base64Decoder = Base64Decoder::kBest)
      : alphabet_(alphabet) {}
  static constexpr std::size_t output_capacity(std::size_t n) {
    return n / 4 * 3 + 3 + 32;
  }
  std::size_t decode(std::string_view piece, std::uint8_t* out) {
    std::uint8_t* o = out;
    for (const char ch : piece) {
      if (ended_) break;
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '=') {
        // Padding counts only after two symbols: a group of two needs two '=', a group of three
        // needs one. Once ended_ is set, later input is ignored.
        if (pos_ >= 2 && pos_ + ++pads_ >= 4) ended_ = true;
        continue;
      }
      const int v = value(c);
      if (v < 0) continue;
      pads_ = 0;
      bits_ = (bits_ << 6) | static_cast<std::uint32_t>(v);
      ++pos_;
      // Each byte is written as soon as its 8 bits are in. For "TWFu", T and W (19, 22) make 1238,
      // and 1238 >> 4 is 77, 'M'; the cast drops bits already written.
      if (pos_ == 2) *o++ = static_cast<std::uint8_t>(bits_ >> 4);
      else if (pos_ == 3) *o++ = static_cast<std::uint8_t>(bits_ >> 2);
      else if (pos_ == 4) {
        *o++ = static_cast<std::uint8_t>(bits_);
        pos_ = 0;
        bits_ = 0;
      }
    }
    return static_cast<std::size_t>(o - out);
  }
  // After "TQ" this is false, since pos_ is 2; after "TQ==" it is true.
  bool complete() const { return ended_ || pos_ == 0; }

 private:
  int value(unsigned char c) const {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (alphabet_ == Base64Alphabet::kStandard) {
      if (c == '+') return 62;
      if (c == '/') return 63;
    } else {
      if (c == '-') return 62;
      if (c == '_') return 63;
    }
    return -1;
  }
  Base64Alphabet alphabet_;
  std::uint32_t bits_ = 0;
  int pos_ = 0;
  int pads_ = 0;
  bool ended_ = false;
};

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_STAND_IN_STREAM_H_
