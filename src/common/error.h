// The program's one error type.
//
// Every fault is thrown as an Error where it is found and caught once, at the
// top of the run, which writes its message as one line on standard error and
// ends the process with status 1. Messages name what was wrong, never a key or
// a decrypted label.
#ifndef WORDORACLE_COMMON_ERROR_H_
#define WORDORACLE_COMMON_ERROR_H_

#include <stdexcept>

namespace wordoracle {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_ERROR_H_
