#include "classifier/resource.h"

#include "common/base64.h"
#include "common/error.h"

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

std::vector<std::uint8_t> decode_resource(std::string_view text) {
  auto bytes = decode_base64(text, Base64Alphabet::kStandard);
  if (!bytes) throw Error("model resource: the text is not valid base64");
  return std::move(*bytes);
}

}  // namespace wordoracle
