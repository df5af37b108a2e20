// The key line: the tagged setting hidden in the resource bytes, and the label
// key built from it.
//
// The resource bytes are read as UTF-8 text with every byte that is not part of
// a well-formed sequence dropped (nothing takes its place). A match is a tag
// together with the rest of its line: every character after the tag up to, not
// including, the next line feed, or up to the end of the text. Only U+000A ends
// a line; a carriage return belongs to the rest. Matches are found from the
// start of the text and never overlap, so a second tag on a line is part of the
// first one's rest. The setting is the rest of the last match.
//
// The key is stored spread out and reversed: of the rest's first 87 characters,
// those at odd positions counted from the end, read backwards, make the key.
#ifndef WORDORACLE_LABELS_KEY_LINE_H_
#define WORDORACLE_LABELS_KEY_LINE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wordoracle {

// Characters of the key line's rest that hold the label key and its filler.
inline constexpr std::size_t kKeyLineSpan = 87;

// The rest (valid UTF-8) of the last match of tag in resource, or nothing iff
// no line holds the tag.
// REQUIRES: tag is non-empty, valid UTF-8 and holds no line feed.
std::optional<std::string> get_setting(std::span<const std::uint8_t> resource,
                                       std::string_view tag);

// The label key built from the rest of the key line: its first 87 characters
// (all of them if it is shorter), reversed, every second one kept starting with
// the first. 44 characters from a rest of 87 or more, fewer from a shorter one.
// Bytes of rest that are not well-formed UTF-8 are dropped first.
std::string build_key(std::string_view rest);

}  // namespace wordoracle

#endif  // WORDORACLE_LABELS_KEY_LINE_H_
