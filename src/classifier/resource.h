// The model resource: the text compiled into the program that carries the
// forest and, after it, the trailer with the key line.
//
// The resource text is one blank followed by standard base64 (RFC 4648, "="
// padding). Decoding discards every character outside the alphabet, the blank
// included, and yields the resource bytes: the serialized forest first (see
// classifier/forest.h), the trailer after it, unchanged.
#ifndef WORDORACLE_CLASSIFIER_RESOURCE_H_
#define WORDORACLE_CLASSIFIER_RESOURCE_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace wordoracle {

// The embedded resource text. It lives for the whole process.
std::string_view model_resource_text();

// The resource bytes that text decodes to. Throws Error iff it does not decode.
std::vector<std::uint8_t> decode_resource(std::string_view text);

}  // namespace wordoracle

#endif  // WORDORACLE_CLASSIFIER_RESOURCE_H_
