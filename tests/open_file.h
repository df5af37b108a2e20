// A file descriptor for the in-process tests of the output paths: closed when
// it goes out of scope, and read back whole.
#ifndef WORDORACLE_TESTS_OPEN_FILE_H_
#define WORDORACLE_TESTS_OPEN_FILE_H_

#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace wordoracle::testing {

class OpenFile {
 public:
  // Takes over fd, the result of an open, memfd_create or dup. Throws
  // std::runtime_error iff fd is negative (the call failed).
  explicit OpenFile(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error("cannot open a test file");
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd_); }

  int get() const { return fd_; }

  // Everything written to the file. REQUIRES: the file can seek and be read
  // (a memfd or a regular file).
  std::string contents() const {
    std::string text(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (::pread(fd_, text.data(), text.size(), 0) !=
        static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot read the test file back");
    }
    return text;
  }

 private:
  int fd_;
};

}  // namespace wordoracle::testing

#endif  // WORDORACLE_TESTS_OPEN_FILE_H_
