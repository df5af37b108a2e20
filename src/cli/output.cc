#include "cli/output.h"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "common/error.h"

namespace wordoracle {
namespace {

// Writes every byte of parts, in order, to fd; returns 0, or the errno of the
// write that failed. parts is used up on the way.
int write_fully(int fd, std::span<iovec> parts) noexcept {
  std::size_t first = 0;  // the first part not yet written whole
  while (first < parts.size()) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    const ssize_t written =
        ::writev(fd, &parts[first], static_cast<int>(parts.size() - first));
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking file that is full: wait until it can take more. A
        // reader gone or an error shows in the next write.
        pollfd output = {fd, POLLOUT, 0};
        if (::poll(&output, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    // A write that takes nothing would be made again forever.
    if (written == 0) return EIO;
    for (auto left = static_cast<std::size_t>(written); left > 0;) {
      iovec& part = parts[first];
      const std::size_t step = std::min(left, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + step;
      part.iov_len -= step;
      left -= step;
      if (part.iov_len == 0) ++first;
    }
  }
  return 0;
}

iovec part_of(std::string_view text) {
  return {const_cast<char*>(text.data()), text.size()};
}

// Writes parts to the file open as fd, called file in the message of the
// Error thrown if it refuses them.
void write_output(int fd, std::span<iovec> parts, std::string_view file) {
  const int reason = write_fully(fd, parts);
  if (reason != 0) {
    throw Error("cannot write to " + std::string(file) + ": " +
                std::strerror(reason));
  }
}

}  // namespace

void write_all(int fd, std::string_view text, std::string_view file) {
  iovec part = part_of(text);
  write_output(fd, std::span(&part, 1), file);
}

void write_line(int fd, std::string_view text, std::string_view file) {
  iovec parts[] = {part_of(text), part_of("\n")};
  write_output(fd, parts, file);
}

void write_diagnostic(int fd, std::string_view message) noexcept {
  iovec parts[] = {part_of("wordoracle: "), part_of(message), part_of("\n")};
  write_fully(fd, parts);
}

}  // namespace wordoracle
