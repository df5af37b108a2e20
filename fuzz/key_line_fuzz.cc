// Fuzz target: the key-line search and the key build.
//
// Input: a first byte n; if 1 <= n <= 15 and the next n bytes make a usable
// tag (valid UTF-8, no line feed), they are the tag, else the program's key
// tag is. Then a byte k (taken modulo 16) and k bytes, the sizes of the first
// pieces the resource bytes are cut into; the remaining bytes are the
// resource bytes, and what the sizes leave of them is the last piece. What
// must hold: a SettingSearch fed those pieces, one fed a byte at a time, and
// get_setting on the whole bytes all find what the plain definition finds:
// read the whole resource as text dropping ill-formed bytes, scan it forwards
// for non-overlapping matches, and take the rest of the last one. The rest is
// valid UTF-8. build_key agrees with the plain definition (first 87
// characters, reversed, every second kept), on the rest found and on the raw
// resource bytes alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "labels/key_line.h"
#include "labels/key_tag.h"
#include "tests/utf8_dropping.h"

namespace {

using namespace wordoracle;

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::optional<std::string> reference_setting(std::string_view resource,
                                             std::string_view tag) {
  const std::u32string text = decode_utf8_dropping_invalid(resource);
  const std::u32string tag_text = decode_utf8_dropping_invalid(tag);
  std::optional<std::string> setting;
  for (std::size_t pos = 0;;) {
    const std::size_t found = text.find(tag_text, pos);
    if (found == text.npos) break;
    const std::size_t rest_begin = found + tag_text.size();
    std::size_t rest_end = text.find(U'\n', rest_begin);
    if (rest_end == text.npos) rest_end = text.size();
    setting = to_utf8(
        std::u32string_view(text).substr(rest_begin, rest_end - rest_begin));
    pos = rest_end;
  }
  return setting;
}

std::string reference_key(std::string_view rest) {
  std::u32string first =
      decode_utf8_dropping_invalid(rest).substr(0, kKeyLineSpan);
  std::reverse(first.begin(), first.end());
  std::u32string key;
  for (std::size_t i = 0; i < first.size(); i += 2) key.push_back(first[i]);
  return to_utf8(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view tag = kKeyTag;
  if (!input.empty()) {
    const std::size_t n = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    if (n >= 1 && n <= 15 && n <= input.size()) {
      const std::string_view chosen = input.substr(0, n);
      if (is_valid_utf8(chosen) && chosen.find('\n') == chosen.npos) {
        tag = chosen;
        input.remove_prefix(n);
      }
    }
  }
  std::vector<std::size_t> sizes;
  if (!input.empty()) {
    const std::size_t k = static_cast<unsigned char>(input[0]) % 16;
    input.remove_prefix(1);
    for (; !input.empty() && sizes.size() < k; input.remove_prefix(1)) {
      sizes.push_back(static_cast<unsigned char>(input[0]));
    }
  }
  const std::span<const std::uint8_t> resource(
      reinterpret_cast<const std::uint8_t*>(input.data()), input.size());

  const std::optional<SecretBytes> found = get_setting(resource, tag);
  const std::optional<std::string> setting =
      found ? std::optional<std::string>(found->view()) : std::nullopt;
  FUZZ_CHECK(setting == reference_setting(input, tag));

  SettingSearch in_pieces(tag);
  std::span<const std::uint8_t> left = resource;
  for (const std::size_t size : sizes) {
    const std::size_t taken = std::min(size, left.size());
    in_pieces.feed(left.first(taken));
    left = left.subspan(taken);
  }
  in_pieces.feed(left);
  FUZZ_CHECK(in_pieces.finish() == found);

  SettingSearch bytewise(tag);
  for (std::size_t i = 0; i < resource.size(); ++i) {
    bytewise.feed(resource.subspan(i, 1));
  }
  FUZZ_CHECK(bytewise.finish() == found);
  if (setting) {
    FUZZ_CHECK(is_valid_utf8(*setting));
    FUZZ_CHECK(setting->find('\n') == std::string::npos);
    FUZZ_CHECK(build_key(*setting) == reference_key(*setting));
  }
  FUZZ_CHECK(build_key(input) == reference_key(input));
  return 0;
}
