// TEMPORARY stand-in for SettingSearch until the branch that provides it is
// merged. Removed before the work is done.
#ifndef WORDORACLE_LABELS_STAND_IN_SEARCH_H_
#define WORDORACLE_LABELS_STAND_IN_SEARCH_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "labels/key_line.h"

namespace wordoracle {

class SettingSearch {
 public:
  explicit SettingSearch(std::string_view tag) : tag_(tag) {}
  SettingSearch(const SettingSearch&) = delete;
  SettingSearch& operator=(const SettingSearch&) = delete;
  void feed(std::span<const std::uint8_t> piece) {
    bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  }
  std::optional<std::string> finish() { return get_setting(bytes_, tag_); }

 private:
  std::string tag_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace wordoracle

#endif  // WORDORACLE_LABELS_STAND_IN_SEARCH_H_
