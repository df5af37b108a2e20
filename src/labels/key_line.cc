#include "labels/key_line.h"

#include <array>
#include <cassert>
#include <cstring>

#include "common/utf8.h"

namespace wordoracle {
namespace {

// true iff every byte of line is below 0x80. Eight bytes at a time: most lines
// of the trailer are plain ASCII, and this test is most of the search's work.
bool is_ascii(std::string_view line) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    any |= word;
  }
  for (; i < line.size(); ++i) any |= static_cast<unsigned char>(line[i]);
  return (any & 0x8080808080808080u) == 0;
}

// Appends to out the bytes of line that survive the lossy UTF-8 reading.
void append_well_formed(std::string_view line, std::string& out) {
  char32_t code_point;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t length = well_formed_sequence(line, pos, &code_point);
    if (length == 0) {
      ++pos;
    } else {
      out.append(line, pos, length);
      pos += length;
    }
  }
}

}  // namespace

std::optional<std::string> get_setting(std::span<const std::uint8_t> resource,
                                       std::string_view tag) {
  assert(!tag.empty() && tag.find('\n') == std::string_view::npos &&
         is_valid_utf8(tag));
  // Reading the whole resource as text and scanning it from the start is the
  // definition; this finds the same match without a decoded copy:
  // - A line feed byte always survives the reading, and no well-formed sequence
  //   spans one, so the lines of the text are the lines of the bytes, each read
  //   on its own. (The reading starts afresh at every byte below 0x80: only
  //   continuation bytes are ever skipped inside a sequence.)
  // - A match runs to the end of its line, so each line holds at most one: the
  //   first occurrence of the tag in that line's text. The last match is thus
  //   the first occurrence in the last line that holds the tag, and the search
  //   walks the lines backwards and stops there.
  // - Matching the tag's UTF-8 bytes in the text's UTF-8 bytes finds exactly the
  //   character matches, since a valid UTF-8 tag cannot start mid-character.
  const std::string_view bytes(reinterpret_cast<const char*>(resource.data()),
                               resource.size());
  std::string text;  // the current line as read, when it is not plain ASCII
  std::size_t line_end = bytes.size();
  while (true) {
    const void* feed =
        line_end == 0 ? nullptr : memrchr(bytes.data(), '\n', line_end);
    const std::size_t line_begin =
        feed == nullptr ? 0 : static_cast<const char*>(feed) - bytes.data() + 1;
    std::string_view line = bytes.substr(line_begin, line_end - line_begin);
    if (!is_ascii(line)) {
      text.clear();
      append_well_formed(line, text);
      line = text;
    }
    const void* found =
        line.size() < tag.size()
            ? nullptr
            : memmem(line.data(), line.size(), tag.data(), tag.size());
    if (found != nullptr) {
      return std::string(static_cast<const char*>(found) + tag.size(),
                         line.data() + line.size());
    }
    if (line_begin == 0) return std::nullopt;
    line_end = line_begin - 1;
  }
}

std::string build_key(std::string_view rest) {
  // Where each of the first characters starts in rest: only positions are kept
  // aside, so no copy of key characters is left behind but the result.
  std::array<std::size_t, kKeyLineSpan> starts;
  std::array<std::size_t, kKeyLineSpan> lengths;
  std::size_t count = 0;
  char32_t code_point;
  for (std::size_t pos = 0; pos < rest.size() && count < kKeyLineSpan;) {
    const std::size_t length = well_formed_sequence(rest, pos, &code_point);
    if (length == 0) {
      ++pos;
      continue;
    }
    starts[count] = pos;
    lengths[count] = length;
    ++count;
    pos += length;
  }
  std::string key;
  key.reserve(4 * (kKeyLineSpan + 1) / 2);  // never reallocates: no stray copy
  // The reversed text's characters 0, 2, 4, ... are the originals from the
  // last one backwards, every second.
  for (std::size_t j = 0; j < count; j += 2) {
    const std::size_t i = count - 1 - j;
    key.append(rest, starts[i], lengths[i]);
  }
  return key;
}

}  // namespace wordoracle
