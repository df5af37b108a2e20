#include "labels/key_line.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "common/utf8.h"

namespace wordoracle {
namespace {

// How a search reads the text, and why reading only part of it is enough.
//
// The text is the bytes read as UTF-8 with ill-formed bytes dropped, and a
// search carries over from one piece to the next what the text read so far
// ends with: the start of the tag matched so far (matched_), and the start of
// a sequence that the piece's end cut short (cut_). After a match it copies
// the bytes of the rest up to the next line feed, which always survives the
// reading and which no sequence spans.
//
// Reading every byte as text is the simple way (read_text); it serves a tag
// that is not ASCII. For an ASCII tag most bytes are only skimmed (skim):
// - The reading never drops a byte below 0x80, and reads every such byte as
//   itself, wherever it stands: a sequence is never continued by one. So the
//   reading starts afresh at each of them, and an ASCII tag's characters stand
//   in the bytes as ASCII bytes with nothing but bytes of 0x80 or more (which
//   the reading must drop) between them.
// - So every match has its watched character (the tag's rarest one) at a byte
//   that holds it. The skim looks for those bytes, walks back over the ASCII
//   bytes before each to where the tag would start, and reads the text from
//   there: a match there iff the tag is read.
// - The skim starts where nothing of the tag is matched and no sequence is cut
//   (a clean point): a match that ends after it starts after it.
// - At the piece's end it reads the text from the tag's size - 1 th last ASCII
//   byte on (or from where it started, if that is later): a match the end cuts
//   short starts there, and the partial match carried over depends on no more
//   of the text than that.

// How common a character is in the trailer's caret notation, which is made of
// capital letters, digits and "@[\\]^_?<>": 0 for none of these, 2 for the
// most common.
int caret_rank(char c) {
  if (c >= 'G' && c <= 'Z') return 1;  // caret letters, not hex digits
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) return 2;
  if (c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '_' ||
      c == '?' || c == '<' || c == '>') {
    return 2;
  }
  return 0;
}

// true iff every byte of text is below 0x80.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

// The position of the tag's character that a skim looks for: the rarest in
// caret notation, the first of equals, so that a tag that looks like the
// trailer (as the program's own does) does not stop the skim at every byte.
std::size_t watched_position(std::string_view tag) {
  std::size_t watched = 0;
  for (std::size_t i = 1; i < tag.size(); ++i) {
    if (caret_rank(tag[i]) < caret_rank(tag[watched])) watched = i;
  }
  return watched;
}

std::vector<std::size_t> fallback_table(std::string_view tag) {
  std::vector<std::size_t> fallback(tag.size(), 0);
  for (std::size_t i = 1, k = 0; i < tag.size(); ++i) {
    while (k > 0 && tag[i] != tag[k]) k = fallback[k - 1];
    if (tag[i] == tag[k]) ++k;
    fallback[i] = k;
  }
  return fallback;
}

enum class Reading { kMatch, kNoMatch, kCut };

// Reads the text of piece from start (where the reading starts afresh) against
// the ASCII tag: kMatch, with *end just after the tag, iff the text there
// starts with the tag; kCut iff the piece ends before that is known.
Reading read_tag_at(std::string_view piece, std::size_t start,
                    std::string_view tag, std::size_t* end) {
  std::size_t matched = 0;
  for (Utf8Reader r(piece, start); !r.done(); r.next()) {
    if (r.length() == 0) {
      if (r.cut()) return Reading::kCut;
      continue;  // dropped
    }
    if (r.length() != 1 || piece[r.pos()] != tag[matched]) {
      return Reading::kNoMatch;
    }
    if (++matched == tag.size()) {
      *end = r.pos() + 1;
      return Reading::kMatch;
    }
  }
  return Reading::kCut;
}

}  // namespace

SettingSearch::SettingSearch(std::string_view tag)
    : tag_(tag),
      fallback_(fallback_table(tag)),
      watched_(is_ascii(tag) ? watched_position(tag) : std::string_view::npos) {
  assert(!tag.empty() && tag.find('\n') == std::string_view::npos &&
         is_valid_utf8(tag));
}

void SettingSearch::feed(std::span<const std::uint8_t> piece) {
  const std::string_view bytes(reinterpret_cast<const char*>(piece.data()),
                               piece.size());
  std::size_t pos = 0;
  if (cut_size_ != 0 && !bytes.empty()) pos = read_cut_sequence(bytes);
  while (pos < bytes.size()) {
    if (in_rest_) {
      pos = copy_rest(bytes, pos);
    } else if (watched_ == std::string_view::npos) {
      pos = read_text(bytes, pos, /*until_clean=*/false);
    } else if (matched_ != 0) {
      pos = read_text(bytes, pos, /*until_clean=*/true);
    } else {
      pos = skim(bytes, pos);
    }
  }
}

std::optional<SecretBytes> SettingSearch::finish() {
  std::optional<SecretBytes> setting;
  if (!found_) return setting;
  // Room for the whole rest first, so that it never grows.
  setting.emplace().reserve(rest_.size());
  const std::string_view rest = rest_.view();
  for (Utf8Reader r(rest); !r.done(); r.next()) {
    if (r.length() != 0) setting->append(rest.substr(r.pos(), r.length()));
  }
  rest_.clear();
  return setting;
}

std::size_t SettingSearch::copy_rest(std::string_view piece, std::size_t pos) {
  const void* feed = std::memchr(piece.data() + pos, '\n', piece.size() - pos);
  const std::size_t end = feed == nullptr
                              ? piece.size()
                              : static_cast<const char*>(feed) - piece.data();
  rest_.append(piece.substr(pos, end - pos));
  if (feed == nullptr) return piece.size();
  in_rest_ = false;
  return end + 1;
}

std::size_t SettingSearch::read_cut_sequence(std::string_view piece) {
  char joined[4];
  const std::size_t had = cut_size_;
  const std::size_t taken = std::min(piece.size(), sizeof joined - had);
  std::memcpy(joined, cut_, had);
  std::memcpy(joined + had, piece.data(), taken);
  const std::string_view bytes(joined, had + taken);
  cut_size_ = 0;
  char32_t code_point;
  const std::size_t length = well_formed_sequence(bytes, 0, &code_point);
  if (length != 0) {  // longer than the cut bytes alone
    for (std::size_t i = 0; i < length; ++i) {
      if (advance(static_cast<unsigned char>(bytes[i]))) start_rest();
    }
    return length - had;
  }
  if (is_cut_sequence(bytes)) {  // still cut short: the piece was too small
    std::memcpy(cut_, joined, bytes.size());
    cut_size_ = bytes.size();
    return taken;
  }
  // A lead byte and continuation bytes, each dropped on its own: the reading
  // goes on at the piece's first byte.
  return 0;
}

std::size_t SettingSearch::read_text(std::string_view piece, std::size_t pos,
                                     bool until_clean) {
  for (Utf8Reader r(piece, pos); !r.done(); r.next()) {
    if (until_clean && matched_ == 0) return r.pos();
    if (r.length() == 0) {
      if (r.cut()) {
        cut_size_ = piece.size() - r.pos();
        std::memcpy(cut_, piece.data() + r.pos(), cut_size_);
        return piece.size();
      }
      continue;  // dropped
    }
    for (std::size_t i = 0; i < r.length(); ++i) {
      if (advance(static_cast<unsigned char>(piece[r.pos() + i]))) {
        start_rest();
        return r.pos() + r.length();
      }
    }
  }
  return piece.size();
}

std::size_t SettingSearch::skim(std::string_view piece, std::size_t floor) {
  const auto byte = [piece](std::size_t i) {
    return static_cast<unsigned char>(piece[i]);
  };
  for (std::size_t from = floor; from < piece.size();) {
    const void* hit =
        std::memchr(piece.data() + from, tag_[watched_], piece.size() - from);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<const char*>(hit) - piece.data();
    from = at + 1;
    // Walk back over the tag's characters before the watched one.
    std::size_t start = at;
    std::size_t before = watched_;
    for (; before > 0; --before) {
      std::size_t p = start;
      while (p > floor && byte(p - 1) >= 0x80) --p;
      if (p == floor || piece[p - 1] != tag_[before - 1]) break;
      start = p - 1;
    }
    if (before > 0) continue;
    std::size_t end;
    const Reading reading = read_tag_at(piece, start, tag_, &end);
    if (reading == Reading::kMatch) {
      start_rest();
      return end;
    }
    if (reading == Reading::kCut) break;
  }
  // The piece's end.
  std::size_t start = piece.size();
  for (std::size_t ascii = 0; start > floor && ascii + 1 < tag_.size();) {
    if (byte(--start) < 0x80) ++ascii;
  }
  matched_ = 0;
  return read_text(piece, start, /*until_clean=*/false);
}

bool SettingSearch::advance(unsigned char byte) {
  const auto at = [this](std::size_t i) {
    return static_cast<unsigned char>(tag_[i]);
  };
  while (matched_ > 0 && at(matched_) != byte) {
    matched_ = fallback_[matched_ - 1];
  }
  if (at(matched_) == byte) ++matched_;
  if (matched_ < tag_.size()) return false;
  matched_ = 0;
  return true;
}

void SettingSearch::start_rest() {
  rest_.clear();
  found_ = true;
  in_rest_ = true;
  matched_ = 0;
}

std::optional<SecretBytes> get_setting(std::span<const std::uint8_t> resource,
                                       std::string_view tag) {
  SettingSearch search(tag);
  search.feed(resource);
  return search.finish();
}

SecretBytes build_key(std::string_view rest) {
  // Where each of the first characters starts in rest: only positions are kept
  // aside, so no copy of key characters is left behind but the result.
  std::array<std::size_t, kKeyLineSpan> starts;
  std::array<std::size_t, kKeyLineSpan> lengths;
  std::size_t count = 0;
  for (Utf8Reader r(rest); !r.done() && count < kKeyLineSpan; r.next()) {
    if (r.length() == 0) continue;
    starts[count] = r.pos();
    lengths[count] = r.length();
    ++count;
  }
  // Room for the longest key first, so that it never grows.
  SecretBytes key;
  key.reserve(4 * (kKeyLineSpan + 1) / 2);
  // The reversed text's characters 0, 2, 4, ... are the originals from the
  // last one backwards, every second.
  for (std::size_t j = 0; j < count; j += 2) {
    const std::size_t i = count - 1 - j;
    key.append(rest.substr(starts[i], lengths[i]));
  }
  return key;
}

}  // namespace wordoracle
