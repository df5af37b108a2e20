// The model resource: the text compiled into the program that carries the
// forest and, after it, the trailer with the key line.
//
// The resource text is one blank followed by standard base64 (RFC 4648, "="
// padding). Decoding discards every character outside the alphabet, the blank
// included, and yields the resource bytes: the serialized forest first (see
// resource/forest_reader.h), the trailer after it, unchanged.
//
// A run never holds the resource bytes whole: ResourceDecoder decodes the text
// a piece at a time into one small buffer that it reuses, and the readers
// take each piece as it comes.
#ifndef WORDORACLE_RESOURCE_MODEL_RESOURCE_H_
#define WORDORACLE_RESOURCE_MODEL_RESOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/base64.h"

namespace wordoracle {

// The embedded resource text. It lives for the whole process.
std::string_view model_resource_text();

// Decodes a resource text piece by piece.
class ResourceDecoder {
 public:
  // Characters of text decoded at a time. A piece's 16 KiB of characters and
  // its 12 KiB of bytes fit together in the first-level data cache of a current
  // x86-64 processor (32 or 48 KiB), where the readers find the bytes the
  // decoder has just written; larger pieces do not fit there, and a fresh
  // process spends more time on them (docs/performance.md has the figures). The
  // pieces are counted back from the text's end, so the first one holds what is
  // left over. A text that decodes ends on a group boundary, so the later
  // pieces start on one whatever stray characters the text starts with, and the
  // decoder's blocks run through them from their first character to their last.
  static constexpr std::size_t kPieceCharacters = 16 * 1024;

  // REQUIRES: text outlives the decoder; piece_characters > 0.
  explicit ResourceDecoder(std::string_view text,
                           std::size_t piece_characters = kPieceCharacters);

  ResourceDecoder(const ResourceDecoder&) = delete;
  ResourceDecoder& operator=(const ResourceDecoder&) = delete;

  // The resource bytes of the next piece of the text, or an empty span once
  // the text is used up. The bytes stay valid until the next call.
  std::span<const std::uint8_t> next();

  // The number of resource bytes next() has given so far.
  std::size_t decoded_size() const { return decoded_size_; }

  // The most resource bytes the text can decode to.
  std::size_t byte_limit() const { return text_.size() / 4 * 3 + 2; }

  // After next() has returned an empty span: throws Error iff the text does
  // not decode.
  void finish() const;

 private:
  std::string_view text_;
  std::size_t piece_characters_;
  std::size_t position_ = 0;  // in text_
  std::size_t decoded_size_ = 0;
  Base64StreamDecoder decoder_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace wordoracle

#endif  // WORDORACLE_RESOURCE_MODEL_RESOURCE_H_
