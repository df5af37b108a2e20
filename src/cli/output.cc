#include "cli/output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.h"

namespace wordoracle {

void write_all(std::ostream& out, std::string_view text) {
  // Standard output is buffered: a full disk or a closed descriptor only
  // shows when the buffer is handed to the system, so the flush is part of
  // the write. errno then holds the system's reason.
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) {
    const int reason = errno;
    throw Error(std::string("cannot write to standard output: ") +
                (reason != 0 ? std::strerror(reason) : "write failed"));
  }
}

}  // namespace wordoracle
