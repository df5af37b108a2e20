// wordoracle_describe: the descriptor rows of words, for building resources.
//
// Reads words from standard input as raw bytes, each ended by a NUL byte (a
// last word without its NUL is taken as well), decodes each exactly as the
// program decodes its arguments, and writes one line per word: the indices of
// the columns set in its row, ascending, separated by single blanks; an empty
// line for a row with none. Exits 1 if standard input or output fails.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "descriptors/descriptors.h"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string input(std::istreambuf_iterator<char>(std::cin), {});
  if (std::cin.bad()) {
    std::cerr << "wordoracle_describe: cannot read standard input\n";
    return 1;
  }
  std::string out;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    const std::string_view bytes(input.data() + start, end - start);
    const wordoracle::DescriptorRow row =
        wordoracle::describe_word(wordoracle::decode_argument(bytes));
    bool first = true;
    for (int p = 0; p < wordoracle::kPositions; ++p) {
      if (row.slots[p] == wordoracle::kNoSlot) continue;
      if (!first) out.push_back(' ');
      out += std::to_string(p * wordoracle::kSlotsPerPosition + row.slots[p]);
      first = false;
    }
    out.push_back('\n');
    start = end + 1;
  }
  std::cout << out << std::flush;
  if (!std::cout) {
    std::cerr << "wordoracle_describe: cannot write standard output\n";
    return 1;
  }
  return 0;
}
