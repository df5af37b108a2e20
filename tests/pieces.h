// Cutting input into pieces, as a reader that streams its input sees it: the
// decoder's text, the resource bytes the readers take. Shared by the unit
// tests of every layer that reads in pieces.
#ifndef WORDORACLE_TESTS_PIECES_H_
#define WORDORACLE_TESTS_PIECES_H_

#include <algorithm>
#include <cstddef>
#include <random>
#include <span>
#include <vector>

namespace wordoracle::testing {

// Cuts every piece_size elements of an input of size elements.
// REQUIRES: piece_size > 0.
inline std::vector<std::size_t> even_cuts(std::size_t size,
                                          std::size_t piece_size) {
  std::vector<std::size_t> cuts;
  for (std::size_t cut = piece_size; cut < size; cut += piece_size) {
    cuts.push_back(cut);
  }
  return cuts;
}

// count cuts at random points of an input of size elements, ascending; two
// may fall together, which makes an empty piece.
inline std::vector<std::size_t> random_cuts(std::size_t size, std::size_t count,
                                            std::mt19937& random) {
  std::vector<std::size_t> cuts(count);
  for (std::size_t& cut : cuts) cut = random() % (size + 1);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

// Calls feed(piece) for each piece of input between the cuts (ascending, each
// at most input.size()), in order, the last piece running to the end. Each
// piece is a copy in a buffer of its own, followed by elements that are not
// part of the input, as a decoder's reused buffer presents it: a reader that
// looks past a piece's end sees those and not the next piece.
template <typename T, typename Feed>
void feed_in_pieces(std::span<const T> input,
                    const std::vector<std::size_t>& cuts, Feed&& feed) {
  constexpr std::size_t kTail = 64;
  std::size_t begin = 0;
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t end = k < cuts.size() ? cuts[k] : input.size();
    std::vector<T> buffer(end - begin + kTail, static_cast<T>(0xA5));
    std::copy(input.begin() + begin, input.begin() + end, buffer.begin());
    feed(std::span<const T>(buffer.data(), end - begin));
    begin = end;
  }
}

}  // namespace wordoracle::testing

#endif  // WORDORACLE_TESTS_PIECES_H_
