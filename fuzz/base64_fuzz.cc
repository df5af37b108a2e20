// Fuzz target: lenient base64 decoding, in both alphabets.
//
// The input is the text to decode. What must hold: decoding never crashes and
// gives the same answer as the plain reference below, which collects the data
// values first and only then turns each group of four into bytes, with every
// decoder the processor runs, whole and fed in pieces. The input taken as raw
// bytes, encoded by a plain encoder, must also decode back to itself, with
// stray characters sprinkled in.
//
// The pieces' lengths are the input's own bytes, taken in turn from the first
// and over again: piece k is input[k % size] characters long (0 to 255, so
// that pieces hold whole fast blocks and tails) in one pass, and that modulo 8
// (cuts inside groups, between data and padding, inside stray runs) in
// another; a length of 0 gives an empty piece, then one of one character so
// that the text is used up. Each piece is decoded into a buffer of just the
// room the stream decoder asks for, so that a write past it is caught by the
// sanitizer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "fuzz_check.h"
#include "tests/base64_encode.h"

namespace {

using wordoracle::Base64Alphabet;
using wordoracle::Base64Kernel;
using wordoracle::Base64StreamDecoder;
using wordoracle::decode_base64;

constexpr std::string_view kStandard = kStandardAlphabet;
constexpr std::string_view kUrlSafe = kUrlSafeAlphabet;

std::optional<std::vector<std::uint8_t>> reference_decode(
    std::string_view text, std::string_view alphabet) {
  // The data values, up to the padding that closes a group, if any.
  std::vector<std::uint32_t> values;
  bool closed = false;
  int pads = 0;
  for (const char c : text) {
    if (c == '=') {
      const int in_group = static_cast<int>(values.size() % 4);
      if (in_group < 2) continue;  // cannot close a group: a stray character
      if (in_group + ++pads == 4) {
        closed = true;
        break;
      }
      continue;
    }
    const std::size_t value = alphabet.find(c);
    if (value == std::string_view::npos) continue;
    pads = 0;
    values.push_back(static_cast<std::uint32_t>(value));
  }
  if (values.size() % 4 != 0 && !closed) return std::nullopt;
  // A group of n data values (n = 2, 3 or 4) gives n - 1 bytes.
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < values.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, values.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      group = (group << 6) | (k < n ? values[i + k] : 0);
    }
    for (std::size_t k = 0; k + 1 < n; ++k) {
      bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
    }
  }
  return bytes;
}

// The text decoded in pieces of the lengths described at the top, each length
// taken modulo modulus; nothing iff the stream is not complete at the end.
std::optional<std::vector<std::uint8_t>> decode_in_pieces(
    std::string_view text, Base64Alphabet alphabet, const Base64Kernel& decoder,
    unsigned modulus) {
  Base64StreamDecoder stream(alphabet, decoder);
  std::vector<std::uint8_t> bytes;
  std::size_t start = 0;
  const auto decode_piece = [&](std::string_view piece) {
    std::vector<std::uint8_t> out(
        Base64StreamDecoder::output_capacity(piece.size()));
    const std::size_t size = stream.decode(piece, out.data());
    FUZZ_CHECK(size <= out.size());
    bytes.insert(bytes.end(), out.begin(), out.begin() + size);
  };
  for (std::size_t k = 0; start < text.size(); ++k) {
    std::size_t length =
        static_cast<unsigned char>(text[k % text.size()]) % modulus;
    if (length == 0) {
      decode_piece({});
      length = 1;
    }
    const std::string_view piece = text.substr(start, length);
    start += piece.size();
    decode_piece(piece);
  }
  if (!stream.complete()) return std::nullopt;
  return bytes;
}

void check_alphabet(std::string_view text, Base64Alphabet alphabet,
                    std::string_view characters) {
  const auto expected = reference_decode(text, characters);
  FUZZ_CHECK(decode_base64(text, alphabet) == expected);
  // Every decoder the processor runs, whole and in pieces.
  for (const Base64Kernel& decoder : wordoracle::base64_decoders().runnable()) {
    FUZZ_CHECK(decode_base64(text, alphabet, decoder) == expected);
    FUZZ_CHECK(decode_in_pieces(text, alphabet, decoder, 256) == expected);
    FUZZ_CHECK(decode_in_pieces(text, alphabet, decoder, 8) == expected);
  }

  const std::vector<std::uint8_t> raw(text.begin(), text.end());
  const auto round_trip = decode_base64(
      encode_base64(raw, characters,
                    reinterpret_cast<const std::uint8_t*>(text.data())),
      alphabet);
  FUZZ_CHECK(round_trip && *round_trip == raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_alphabet(text, Base64Alphabet::kStandard, kStandard);
  check_alphabet(text, Base64Alphabet::kUrlSafe, kUrlSafe);
  return 0;
}
