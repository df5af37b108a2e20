#include "common/base64.h"

#include <cassert>
#include <vector>

#include "common/base64_kernels.h"
#include "common/cpu_features.h"

namespace wordoracle {

using base64_kernels::kNotInAlphabet;
using base64_kernels::table_of;

namespace {

// Whole blocks from the start of in[0, n): kernel's, then, where it stops for
// want of a whole block, those of the kernels after it. Returns the
// characters consumed: all of them, or up to a block with a character outside
// the alphabet, or up to a tail shorter than the last kernel's block. Their
// bytes are out[0, consumed / 4 * 3).
std::size_t decode_blocks(const Base64Kernel* kernel, const unsigned char* in,
                          std::size_t n, std::uint8_t* out,
                          Base64Alphabet alphabet) {
  std::size_t done = 0;
  for (; kernel->code.decode_blocks != nullptr; ++kernel) {
    done += kernel->code.decode_blocks(in + done, n - done, out + done / 4 * 3,
                                       alphabet);
    if (n - done >= kernel->code.block) break;  // stopped at a stray character
  }
  return done;
}

}  // namespace

const KernelChoice<Base64Blocks>& base64_decoders() {
  // The AVX-512 kernel leaves a tail of fewer than 64 characters to the
  // AVX2 one after it.
  static const KernelChoice<Base64Blocks> kernels =
      KernelChoice<Base64Blocks>()
          .add("avx512-vbmi", kAvx512F | kAvx512Bw | kAvx512Vbmi,
               {64, base64_kernels::decode_blocks_avx512_vbmi})
          .add("avx2", kAvx2, {32, base64_kernels::decode_blocks_avx2})
          .add("portable", 0, {8, base64_kernels::decode_blocks_portable})
          .add("byte-wise", 0, {0, nullptr});
  return kernels;
}

bool Base64StreamDecoder::Rule::feed(unsigned char c, std::uint8_t*& out) {
  if (c == '=') {
    // Padding counts only after two data characters of a group; once it
    // completes the group, the text ends here.
    return group_position_ >= 2 && group_position_ + ++pads_ >= 4;
  }
  const std::uint8_t value = table_[c];
  if (value == kNotInAlphabet) return false;
  pads_ = 0;
  bits_ = (bits_ << 6) | value;
  ++group_position_;
  // Each data character after the first of a group completes one byte.
  if (group_position_ == 2) {
    *out++ = static_cast<std::uint8_t>(bits_ >> 4);
  } else if (group_position_ == 3) {
    *out++ = static_cast<std::uint8_t>(bits_ >> 2);
  } else if (group_position_ == 4) {
    *out++ = static_cast<std::uint8_t>(bits_);
    group_position_ = 0;
    bits_ = 0;
  }
  return false;
}

Base64StreamDecoder::Base64StreamDecoder(Base64Alphabet alphabet,
                                         const Base64Kernel& kernel)
    : alphabet_(alphabet), kernel_(&kernel), rule_(table_of(alphabet).data()) {
  assert(kernel_ >= base64_decoders().runnable().data() &&
         kernel_ < base64_decoders().runnable().data() +
                       base64_decoders().runnable().size());
}

std::size_t Base64StreamDecoder::decode(std::string_view piece,
                                        std::uint8_t* const out_begin) {
  if (ended_) return 0;
  const base64_kernels::Table& table = table_of(alphabet_);
  const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::uint8_t* out = out_begin;
  std::size_t i = 0;
  // The fast decoders run only from a group boundary, where decoding a whole
  // block of data characters is what the rule would do with them. Where they
  // stop at a block with a character outside the alphabet, the rule goes on
  // past that character; they take over again at the next group boundary
  // after it. Where they stop for want of a whole block, the rule takes the
  // rest of the piece. A piece that starts inside a group gives them the
  // first group boundary.
  bool fast = true;
  while (i < n) {
    if (fast && rule_.at_group_boundary()) {
      const std::size_t done =
          decode_blocks(kernel_, in + i, n - i, out, alphabet_);
      i += done;
      out += done / 4 * 3;
      fast = false;
      if (i == n) break;
    }
    const unsigned char c = in[i++];
    fast = fast || table[c] == kNotInAlphabet;
    if (rule_.feed(c, out)) {
      ended_ = true;
      break;
    }
  }
  return static_cast<std::size_t>(out - out_begin);
}

std::optional<std::vector<std::uint8_t>> decode_base64(
    std::string_view text, Base64Alphabet alphabet,
    const Base64Kernel& kernel) {
  Base64StreamDecoder stream(alphabet, kernel);
  std::vector<std::uint8_t> out(
      Base64StreamDecoder::output_capacity(text.size()));
  out.resize(stream.decode(text, out.data()));
  if (!stream.complete()) return std::nullopt;
  return out;
}

}  // namespace wordoracle
