// The leaf masks' kernels (classifier/leaf_masks.h), one file for each
// instruction set: vote_count_plain.cc, vote_count_avx2.cc and
// vote_count_avx512.cc. leaf_masks.cc lists them in vote_counters() and uses
// the one chosen; nothing else calls them.
//
// A block of rows is counted a chunk of trees at a time. A row's leaf in each
// tree is the lowest bit left of the tree's word once the masks of the row's
// marks are anded into the leaf bits of a blank row; its class gives the tree's
// vote, 1 in the class's field of kVoteBits bits of a 64-bit tally. A kernel
// adds every tree's vote to the row's tally, kept as kTallyLanes words whose
// sum is the tally, so that a vector of trees may add to its own lanes.
//
// Each kernel does what the plain one does, for every input; the plain rules
// are the functions defined here (winner, ascii_head_marks) and the loops of
// vote_count_plain.cc.
// REQUIRES: the processor runs the kernel's instructions (vote_counters()).
#ifndef WORDORACLE_CLASSIFIER_VOTE_COUNT_KERNELS_H_
#define WORDORACLE_CLASSIFIER_VOTE_COUNT_KERNELS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "classifier/winner.h"
#include "descriptors/descriptors.h"
#include "resource/format.h"

namespace wordoracle::vote_count_kernels {

// A class's votes in a tally: a field of kVoteBits bits, class c's at bit
// kVoteBits * c.
inline constexpr int kVoteBits = 10;
inline constexpr std::uint64_t kMostVotes = (std::uint64_t{1} << kVoteBits) - 1;
static_assert(kVoteBits * kClassCount <= 64);

// A leaf's class as kClassPlanes bits, each in a plane of its own: plane b
// holds bit b of the class of each leaf, a word a tree. The leaf of a fill-up
// tree, which counts no vote, is of class kFillUpClass, whose field lies past
// the tally's 64 bits.
inline constexpr int kClassPlanes = 3;
inline constexpr std::uint8_t kFillUpClass = (1 << kClassPlanes) - 1;
static_assert(kClassCount <= kFillUpClass);
static_assert(kVoteBits * kFillUpClass >= 64,
              "a fill-up tree's vote is shifted out of the tally");

inline constexpr std::size_t kTallyLanes = 8;   // the words of a row's tally
inline constexpr std::size_t kGroupTrees = 8;   // trees a group
inline constexpr std::size_t kChunkGroups = 5;  // groups a chunk, at most

// The masks of one chunk of trees.
struct Chunk {
  // Column after column (by the column's place among the tested columns),
  // a word a tree of the chunk.
  const std::uint64_t* masks;
  const std::uint64_t* initial;  // the leaf bits of a blank row, a word a tree
  std::array<const std::uint64_t*, kClassPlanes> planes;  // a word a tree
  const std::uint8_t* leaf_class;  // by tree and leaf number, 64 a tree
  std::size_t groups;              // 1 to kChunkGroups groups of kGroupTrees

  std::size_t trees() const { return kGroupTrees * groups; }
};

// The marks and tallies of one block of rows.
struct Block {
  const std::uint32_t* order;  // the rows, in the order they are taken
  std::size_t rows;
  // Row r's marks: the places of the masks of the tested columns it marks,
  // mark_count[r] of them from marks + r * stride.
  const std::uint32_t* marks;
  std::size_t stride;
  const std::uint32_t* mark_count;
  std::uint64_t* tallies;  // kTallyLanes words a row, added to
};

// Calls count(std::integral_constant<std::size_t, G>()) for the chunk's
// number of groups G, so that a vector kernel's registers for a chunk are
// counted when it is compiled.
template <typename Count>
void with_chunk_groups(const Chunk& chunk, Count count) {
  static_assert(kChunkGroups == 5);
  switch (chunk.groups) {
    case 1:
      return count(std::integral_constant<std::size_t, 1>());
    case 2:
      return count(std::integral_constant<std::size_t, 2>());
    case 3:
      return count(std::integral_constant<std::size_t, 3>());
    case 4:
      return count(std::integral_constant<std::size_t, 4>());
    default:
      return count(std::integral_constant<std::size_t, 5>());
  }
}

// What a kernel does: adds the votes of the chunk's trees to the tallies of
// the block's rows; sets classes[r] to the winner of row r's tally for the
// first rows rows; and lists the marks of a word whose first positions bytes
// are ASCII (ascii_head_marks below), returning false for any other word.
struct VoteCount {
  void (*add_votes)(const Chunk& chunk, const Block& block);
  void (*find_winners)(const std::uint64_t* tallies, std::size_t rows,
                       std::uint8_t* classes);
  bool (*ascii_marks)(std::string_view word, std::size_t positions,
                      const std::uint32_t* mark_of_ascii, std::uint32_t* marks,
                      std::uint32_t* count);
};

// The place of a mask for a mark that no split tests.
inline constexpr std::uint32_t kUntested = 0xFFFFFFFF;

// The longest ASCII head a vector kernel lists the marks of at once; a
// kernel may store up to this many marks, past the count it gives.
inline constexpr std::size_t kVectorHead = 16;

// The class with the most votes in tally, the lowest on a tie.
inline int winner(std::uint64_t tally) {
  std::array<std::uint64_t, kClassCount> votes;
  for (int c = 0; c < kClassCount; ++c) {
    votes[c] = (tally >> (kVoteBits * c)) & kMostVotes;
  }
  return winning_class(votes);
}

// Lists at marks, and counts in *count, the places of the masks that the
// first positions bytes of word mark, mark_of_ascii[p * 0x80 + c] being the
// place for the character c at position p, those of kUntested left out; or
// returns false iff those bytes are not all ASCII (has_ascii_head), and what
// it listed then means nothing.
//
// The head's bytes are read once: the test of has_ascii_head is made on the
// way (the bytes' bits together are below 0x80 iff all are ASCII), which
// measured faster than reading them twice (docs/performance.md).
inline bool ascii_head_marks(std::string_view word, std::size_t positions,
                             const std::uint32_t* mark_of_ascii,
                             std::uint32_t* marks, std::uint32_t* count) {
  const std::size_t head = std::min(word.size(), positions);
  unsigned char bits = 0;
  std::uint32_t* mark = marks;
  for (std::size_t p = 0; p < head; ++p) {
    const auto c = static_cast<unsigned char>(word[p]);
    bits |= c;
    // c & 0x7F keeps a byte outside ASCII within the table; its word is
    // refused below.
    const std::uint32_t m = mark_of_ascii[p * 0x80 + (c & 0x7F)];
    *mark = m;
    mark += m != kUntested;
  }
  *count = static_cast<std::uint32_t>(mark - marks);
  return bits < 0x80;
}

// The plain loops and winners, as the build's own target compiles them.
void add_votes_plain(const Chunk& chunk, const Block& block);
void find_winners_plain(const std::uint64_t* tallies, std::size_t rows,
                        std::uint8_t* classes);

// Four trees a register, a group two; winners four rows at a time.
void add_votes_avx2(const Chunk& chunk, const Block& block);
void find_winners_avx2(const std::uint64_t* tallies, std::size_t rows,
                       std::uint8_t* classes);

// Eight trees a register, winners eight rows at a time, and the marks of an
// ASCII head of up to kVectorHead bytes gathered at once.
void add_votes_avx512(const Chunk& chunk, const Block& block);
void find_winners_avx512(const std::uint64_t* tallies, std::size_t rows,
                         std::uint8_t* classes);
bool ascii_marks_avx512(std::string_view word, std::size_t positions,
                        const std::uint32_t* mark_of_ascii,
                        std::uint32_t* marks, std::uint32_t* count);

}  // namespace wordoracle::vote_count_kernels

#endif  // WORDORACLE_CLASSIFIER_VOTE_COUNT_KERNELS_H_
