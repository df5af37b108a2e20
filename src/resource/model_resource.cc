#include "resource/model_resource.h"

#include <algorithm>

#include "common/error.h"
#include "common/pages.h"

// The bytes of resources/model.b64, linked in by the build (cmake/embed.cmake).
extern "C" const char wordoracle_model_begin[];
extern "C" const char wordoracle_model_end[];

namespace wordoracle {

std::string_view model_resource_text() {
  const std::string_view file(
      wordoracle_model_begin,
      static_cast<std::size_t>(wordoracle_model_end - wordoracle_model_begin));
  // The file's first line names the command that regenerates it; the resource
  // text is everything after that line.
  const std::size_t end_of_first_line = file.find('\n');
  return end_of_first_line == std::string_view::npos
             ? std::string_view()
             : file.substr(end_of_first_line + 1);
}

namespace {

// The room the decoder needs for the bytes of a piece.
std::size_t buffer_size(std::size_t piece_characters, std::string_view text) {
  return Base64StreamDecoder::output_capacity(
      std::min(piece_characters, text.size()));
}

}  // namespace

ResourceDecoder::ResourceDecoder(std::string_view text,
                                 std::size_t piece_characters)
    : text_(text),
      piece_characters_(piece_characters),
      decoder_(Base64Alphabet::kStandard),
      // Not zero-filled: every byte is written before it is read.
      buffer_(new std::uint8_t[buffer_size(piece_characters, text)]) {
  // The buffer is fresh memory: its pages are mapped in one call before the
  // decoder writes them (common/pages.h). The text's pages are left to come
  // in as the decoder reads them, which costs less than asking for them all
  // first (docs/performance.md).
  populate_for_writing(buffer_.get(), buffer_size(piece_characters, text));
}

std::span<const std::uint8_t> ResourceDecoder::next() {
  while (position_ < text_.size()) {
    // Up to the next multiple of piece_characters_ before the text's end.
    const std::size_t left = text_.size() - position_;
    const std::size_t size = left % piece_characters_ == 0
                                 ? piece_characters_
                                 : left % piece_characters_;
    const std::string_view piece = text_.substr(position_, size);
    position_ += piece.size();
    const std::size_t n = decoder_.decode(piece, buffer_.get());
    if (n != 0) {
      decoded_size_ += n;
      return {buffer_.get(), n};
    }
  }
  return {};
}

void ResourceDecoder::finish() const {
  if (!decoder_.complete()) {
    throw Error("model resource: the text is not valid base64");
  }
}

}  // namespace wordoracle
