/*
 * Checks both ways a buffer gets its memory, the heap below kHugePageSize and an aligned mapping
 * from there up, through the public interface alone. The tests cover the initial state, alignment,
 * and the handover of ownership on a move.
 */
#include "common/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace wordoracle {
namespace {

TEST(ByteBufferTest, StartsZeroFilledAndEmptyWithTheCapacityAsked) {
  // The sizes sit on both sides of kHugePageSize, where the constructor switches from heap to
  // mapping.
  for (const std::size_t capacity :
       {std::size_t{1}, std::size_t{4096}, std::size_t{4097},
        ByteBuffer::kHugePageSize - 1, ByteBuffer::kHugePageSize,
        ByteBuffer::kHugePageSize + 1, std::size_t{2416448 + 34}}) {
    ByteBuffer buffer(capacity);
    EXPECT_EQ(buffer.capacity(), capacity);
    EXPECT_EQ(buffer.size(), 0u);
    ASSERT_NE(buffer.data(), nullptr);
    // Samples every 997th byte to stay quick; the last byte is checked separately because the
    // stride may miss it.
    for (std::size_t i = 0; i < capacity; i += 997)
      ASSERT_EQ(buffer.data()[i], 0);
    EXPECT_EQ(buffer.data()[capacity - 1], 0);
    buffer.data()[capacity - 1] = 7;  // every byte of the capacity is writable
    buffer.set_size(capacity);
    EXPECT_EQ(buffer.bytes().size(), capacity);
    EXPECT_EQ(buffer.bytes().back(), 7);
  }
}

TEST(ByteBufferTest, LargeBuffersStartOnAHugePageBoundary) {
  // 3 MiB, so it is mapped, and rounded up to 4 MiB.
  const ByteBuffer buffer(3 * ByteBuffer::kHugePageSize / 2);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) %
                ByteBuffer::kHugePageSize,
            0u);
}

TEST(ByteBufferTest, MovesLeaveTheSourceEmpty) {
  ByteBuffer a(100);
  a.data()[0] = 42;
  a.set_size(1);
  ByteBuffer b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.capacity(), 0u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b.data()[0], 42);

  ByteBuffer c(ByteBuffer::kHugePageSize);
  // The target goes from mapped to heap memory, so mapped_ must become 0 for the destructor to use
  // delete[].
  c = std::move(b);  // c's own mapping is released, b's taken over
  EXPECT_EQ(b.data(), nullptr);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.capacity(), 100u);
  EXPECT_EQ(c.data()[0], 42);

  const std::span<const std::uint8_t> view = c;
  EXPECT_EQ(view.data(), c.data());
  EXPECT_EQ(view.size(), 1u);

  const ByteBuffer empty;
  EXPECT_EQ(empty.capacity(), 0u);
  EXPECT_TRUE(empty.bytes().empty());
}

}  // namespace
}  // namespace wordoracle
