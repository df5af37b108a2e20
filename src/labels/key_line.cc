#include "labels/key_line.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "common/utf8.h"

namespace wordoracle {
namespace {

// A quick test of whether a line can hold an ASCII tag, so that the search can
// pass over most lines without looking for the tag itself. Two of the tag's
// characters are watched, at their distance in the tag: the line can hold the
// tag as it stands only where both stand at that distance. The two are picked
// to be rare in the trailer's caret notation, which is made of capital
// letters, digits and "@[\\]^_?<>": a tag that looks like that text (as the
// program's own does) would otherwise let nearly every line through.
class TagFilter {
 public:
  explicit TagFilter(std::string_view tag) {
    // Rank each position by how common its character is in caret notation,
    // and watch the two rarest, the first of equals.
    const auto rank = [](char c) {
      if (c >= 'G' && c <= 'Z') return 1;  // caret letters, not hex digits
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) return 2;
      if (c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
          c == '_' || c == '?' || c == '<' || c == '>') {
        return 2;
      }
      return 0;
    };
    first_ = 0;
    for (std::size_t i = 1; i < tag.size(); ++i) {
      if (rank(tag[i]) < rank(tag[first_])) first_ = i;
    }
    second_ = first_ == 0 ? 1 : 0;
    if (tag.size() == 1) second_ = 0;
    for (std::size_t i = 0; i < tag.size(); ++i) {
      if (i != first_ && rank(tag[i]) < rank(tag[second_])) second_ = i;
    }
    first_char_ = tag[first_];
    second_char_ = tag[second_];
    reach_ = std::max(first_, second_);
    tag_size_ = tag.size();
  }

  struct Scan {
    bool ascii;      // every byte of the line is below 0x80
    bool candidate;  // both watched characters stand at their distance
  };

  // One pass over line, 16 bytes at a time.
  Scan scan(std::string_view line) const {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    if (n < reach_ + 16) {  // too short for a whole step
      bool ascii = true;
      bool candidate = false;
      for (std::size_t i = 0; i < n; ++i) {
        ascii = ascii && p[i] < 0x80;
        candidate =
            candidate || (i + tag_size_ <= n && p[i + first_] == first_char_ &&
                          p[i + second_] == second_char_);
      }
      return {ascii, candidate};
    }
    const auto load = [p](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    };
    const __m128i first = _mm_set1_epi8(first_char_);
    const __m128i second = _mm_set1_epi8(second_char_);
    // Bytes j .. j + 15 for the high bits, and the tag starting at any of them.
    __m128i high = _mm_setzero_si128();
    __m128i both = _mm_setzero_si128();
    const auto step = [&](std::size_t j) {
      high = _mm_or_si128(high, load(j));
      both = _mm_or_si128(
          both, _mm_and_si128(_mm_cmpeq_epi8(load(j + first_), first),
                              _mm_cmpeq_epi8(load(j + second_), second)));
    };
    const std::size_t last = n - reach_ - 16;
    for (std::size_t j = 0; j < last; j += 16) step(j);
    // The last step may overlap the one before; the last 16 bytes cover the
    // bytes past it.
    step(last);
    high = _mm_or_si128(high, load(n - 16));
    return {_mm_movemask_epi8(high) == 0, _mm_movemask_epi8(both) != 0};
  }

  // false only if line cannot hold the tag even with bytes dropped from it:
  // the reading drops no byte below 0x80, so both watched characters stand in
  // any line whose text holds the tag.
  bool may_hold_when_read(std::string_view line) const {
    return line.find(first_char_) != std::string_view::npos &&
           line.find(second_char_) != std::string_view::npos;
  }

 private:
  std::size_t first_,
      second_;  // positions in the tag of the watched characters
  char first_char_, second_char_;
  std::size_t reach_;  // the larger of the two positions
  std::size_t tag_size_;
};

// true iff every byte of text is below 0x80.
bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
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
  // - Matching the tag's UTF-8 bytes in the text's UTF-8 bytes finds exactly
  // the
  //   character matches, since a valid UTF-8 tag cannot start mid-character.
  // - For an ASCII tag, a line goes to the tag search only if TagFilter lets
  //   it through: a plain ASCII line reads as it stands, so its text holds the
  //   tag only where the raw bytes do; another line is read first.
  const std::string_view bytes(reinterpret_cast<const char*>(resource.data()),
                               resource.size());
  const bool ascii_tag = is_ascii(tag);
  const TagFilter filter(tag);
  std::string text;  // the current line as read, when it is not plain ASCII
  std::size_t line_end = bytes.size();
  while (true) {
    const void* feed =
        line_end == 0 ? nullptr : memrchr(bytes.data(), '\n', line_end);
    const std::size_t line_begin =
        feed == nullptr ? 0 : static_cast<const char*>(feed) - bytes.data() + 1;
    std::string_view line = bytes.substr(line_begin, line_end - line_begin);
    const TagFilter::Scan scan = filter.scan(line);
    bool searched;
    if (scan.ascii) {
      searched = ascii_tag && scan.candidate;
    } else {
      searched = !ascii_tag || filter.may_hold_when_read(line);
      if (searched) {
        text.clear();
        append_well_formed(line, text);
        line = text;
      }
    }
    const void* found =
        !searched || line.size() < tag.size()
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
