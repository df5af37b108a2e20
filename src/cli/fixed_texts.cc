#include "cli/fixed_texts.h"

#include <cstddef>

// Bounds of resources/banner.txt, linked in by the build (cmake/embed.cmake).
extern "C" const char wordoracle_banner_begin[], wordoracle_banner_end[];

namespace wordoracle {

std::string_view ascii_art() {
  return std::string_view(wordoracle_banner_begin,
                          static_cast<std::size_t>(wordoracle_banner_end -
                                                   wordoracle_banner_begin));
}

}  // namespace wordoracle
