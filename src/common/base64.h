// Lenient base64 decoding, in the standard and the URL-safe alphabet.
//
// Characters outside the alphabet are discarded wherever they stand. Padding
// ends the text: once "=" signs complete a group of four, the rest is not read.
// A "=" that cannot complete a group (after fewer than two data characters of
// it) is discarded like any other stray character. The text fails to decode
// iff its data characters end in an incomplete group that no padding closes.
//
// The rule is applied one character at a time by the byte-wise decoder. The
// others are kernels that take whole blocks of 64 (AVX-512 VBMI), 32 (AVX2) or
// 8 (portable) characters at once while every one of them is in the alphabet,
// and hand over to the byte-wise rule at the first block that holds anything
// else, taking over again at the next group boundary after it. Every decoder
// gives the same result on every text, whole or fed in pieces. By default the
// fastest one the processor runs does the work (common/kernel_choice.h); a
// caller may hand another of base64_decoders().runnable() instead.
#ifndef WORDORACLE_COMMON_BASE64_H_
#define WORDORACLE_COMMON_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/kernel_choice.h"

namespace wordoracle {

enum class Base64Alphabet {
  kStandard,  // A-Z a-z 0-9 + /
  kUrlSafe,   // A-Z a-z 0-9 - _
};

// A decoder's kernel: it takes block characters at a time
// (common/base64_kernels.h). Where it stops for want of a whole block, the
// next kernel of the list takes the rest. The byte-wise decoder, the rule
// alone, has no kernel: block 0 and decode_blocks null.
struct Base64Blocks {
  std::size_t block;
  std::size_t (*decode_blocks)(const unsigned char* in, std::size_t n,
                               std::uint8_t* out, Base64Alphabet alphabet);
};
using Base64Kernel = Kernel<Base64Blocks>;

// The decoders this processor runs, fastest first: "avx512-vbmi" (64
// characters at a time), "avx2" (32), "portable" (8, through lookup tables,
// in plain C++) and "byte-wise" (the rule alone).
const KernelChoice<Base64Blocks>& base64_decoders();

// Decodes a text that arrives in pieces. Fed the pieces of a text in order, it
// writes exactly the bytes decode_base64 gives for the whole text, and
// complete() is false after the last piece iff decode_base64 fails on it.
class Base64StreamDecoder {
 public:
  // REQUIRES: kernel is one of base64_decoders().runnable().
  explicit Base64StreamDecoder(
      Base64Alphabet alphabet,
      const Base64Kernel& kernel = base64_decoders().best());

  // The room decode() may use at out for a piece of n characters: the bytes
  // the piece can complete, and the slack the fast decoders write past them.
  static constexpr std::size_t output_capacity(std::size_t n) {
    // With one data character of a group pending, n characters complete at
    // most n - n / 4 bytes, which is at most n / 4 * 3 + 3.
    return n / 4 * 3 + 3 + kSlack;
  }

  // Decodes the next piece to out and returns the number of bytes written.
  // Once padding has ended the text, nothing more is read: the rest of this
  // piece and every later piece write 0 bytes.
  // REQUIRES: out has room for output_capacity(piece.size()) bytes.
  std::size_t decode(std::string_view piece, std::uint8_t* out);

  // true iff the text fed so far decodes as a whole: padding ended it, or it
  // ends on a complete group.
  bool complete() const { return ended_ || rule_.at_group_boundary(); }

 private:
  // The fast decoders store whole registers of which only the leading bytes
  // count, and the AVX2 one decodes four blocks before it knows whether they
  // stand. Past the last byte decoded they may leave anything, up to this
  // many bytes after the most that the piece can decode to.
  static constexpr std::size_t kSlack = 32;

  // The decoding rule, fed one character at a time; its state is all that
  // carries over from one piece to the next.
  class Rule {
   public:
    // table maps each character to its value, or to 0xFF outside the alphabet.
    explicit Rule(const std::uint8_t* table) : table_(table) {}

    // Feeds c, writing at out (and moving it past) any byte c completes. true
    // iff c is a "=" that completes the group: the text ends here.
    bool feed(unsigned char c, std::uint8_t*& out);

    // true iff no data character of an unfinished group is pending. The whole
    // state is then at its start: bits_ and pads_ are zero too.
    bool at_group_boundary() const { return group_position_ == 0; }

   private:
    const std::uint8_t* table_;
    std::uint32_t bits_ = 0;
    int group_position_ = 0;  // data characters read of the current group
    int pads_ = 0;            // "=" signs read since the last data character
  };

  Base64Alphabet alphabet_;
  const Base64Kernel* kernel_;
  Rule rule_;
  bool ended_ = false;  // padding has ended the text
};

// The decoded bytes, or nothing iff the text does not decode.
std::optional<std::vector<std::uint8_t>> decode_base64(
    std::string_view text, Base64Alphabet alphabet,
    const Base64Kernel& kernel = base64_decoders().best());

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_BASE64_H_
