#include "cli/output.h"

#include <sstream>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"

namespace wordoracle {
namespace {

// A stream buffer that takes `room` characters and then refuses the rest, as
// a file on a disk that fills up part way.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(std::size_t room) : room_(room) {}
  const std::string& taken() const { return taken_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    if (taken_.size() >= room_) return traits_type::eof();
    taken_ += traits_type::to_char_type(c);
    return c;
  }

 private:
  std::size_t room_;
  std::string taken_;
};

TEST(WriteAll, WritesTheTextExactly) {
  std::ostringstream out;
  write_all(out, std::string("a\0b \n", 5));
  write_all(out, "");
  EXPECT_EQ(out.str(), std::string("a\0b \n", 5));
}

TEST(WriteAll, RefusedWriteIsAnError) {
  for (const std::size_t room : {0u, 3u}) {
    LimitedBuffer buffer(room);
    std::ostream out(&buffer);
    try {
      write_all(out, "more than three");
      FAIL() << "room " << room << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(
          std::string(e.what()).rfind("cannot write to standard output: ", 0),
          0u)
          << e.what();
    }
  }
}

TEST(WriteAll, StreamAlreadyFailedIsAnError) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_THROW(write_all(out, "x"), Error);
}

}  // namespace
}  // namespace wordoracle
