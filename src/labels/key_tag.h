// The tag that marks the key line in the model resource.
//
// The resource builder reads the value from this file, so it is written once.
#ifndef WORDORACLE_LABELS_KEY_TAG_H_
#define WORDORACLE_LABELS_KEY_TAG_H_

#include <string_view>

namespace wordoracle {

// Eight ASCII characters, matched literally. It looks like the caret-notation
// text around it.
inline constexpr std::string_view kKeyTag = "^Zq<C3>^";

}  // namespace wordoracle

#endif  // WORDORACLE_LABELS_KEY_TAG_H_
