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
#include <vector>

#include "labels/secret_bytes.h"

namespace wordoracle {

// Characters of the key line's rest that hold the label key and its filler.
inline constexpr std::size_t kKeyLineSpan = 87;

// The rest (valid UTF-8) of the last match of tag in resource, or nothing iff
// no line holds the tag.
// REQUIRES: tag is non-empty, valid UTF-8 and holds no line feed.
std::optional<SecretBytes> get_setting(std::span<const std::uint8_t> resource,
                                       std::string_view tag);

// Finds get_setting's result in resource bytes that arrive in pieces. Fed the
// pieces of the bytes in order, finish() returns what get_setting returns for
// the whole bytes. Not copyable. The rest it holds is key material, kept in
// SecretBytes: wiped when a later match replaces it, when its buffer grows
// and when the search is destroyed.
class SettingSearch {
 public:
  // REQUIRES: tag is non-empty, valid UTF-8 and holds no line feed.
  explicit SettingSearch(std::string_view tag);

  SettingSearch(const SettingSearch&) = delete;
  SettingSearch& operator=(const SettingSearch&) = delete;

  // Searches the next piece of the bytes.
  void feed(std::span<const std::uint8_t> piece);

  // After the last piece: the rest (valid UTF-8) of the last match, or
  // nothing iff no line holds the tag. Call once.
  std::optional<SecretBytes> finish();

 private:
  // Each searches part of piece and returns where the search goes on:
  // copy_rest copies the rest up to the end of its line; read_cut_sequence
  // completes the sequence cut by the last piece's end; read_text reads the
  // text step by step, with until_clean up to where nothing of the tag is
  // matched; skim looks only at the bytes that may hold a match, from floor,
  // where nothing of the tag is matched and no sequence is cut.
  std::size_t copy_rest(std::string_view piece, std::size_t pos);
  std::size_t read_cut_sequence(std::string_view piece);
  std::size_t read_text(std::string_view piece, std::size_t pos,
                        bool until_clean);
  std::size_t skim(std::string_view piece, std::size_t floor);

  // true iff the tag is complete after byte of the text as read.
  bool advance(unsigned char byte);
  void start_rest();

  const std::string tag_;
  // fallback_[i]: the length of the longest proper start of the tag that
  // ends its first i + 1 bytes, where a partial match of that many bytes
  // falls back to when the next byte does not continue it.
  std::vector<std::size_t> fallback_;
  // The position in the tag of the character that skim() looks for, or
  // std::string_view::npos when the tag is not ASCII and every byte is read.
  std::size_t watched_;

  // Between pieces, and while read_text reads: the text as read so far ends
  // with the tag's first matched_ bytes (the longest such start), and the
  // bytes so far with cut_[0, cut_size_): the start of a sequence that the
  // end of the last piece cut short.
  std::size_t matched_ = 0;
  unsigned char cut_[3];
  std::size_t cut_size_ = 0;

  bool found_ = false;    // a match has been found
  bool in_rest_ = false;  // the bytes arriving belong to the last match's rest
  // The last match's rest as it arrived, ill-formed bytes included (they are
  // dropped by finish()).
  SecretBytes rest_;
};

// The label key built from the rest of the key line: its first 87 characters
// (all of them if it is shorter), reversed, every second one kept starting with
// the first. 44 characters from a rest of 87 or more, fewer from a shorter one.
// Bytes of rest that are not well-formed UTF-8 are dropped first.
SecretBytes build_key(std::string_view rest);

}  // namespace wordoracle

#endif  // WORDORACLE_LABELS_KEY_LINE_H_
