// An owned run of bytes in its own anonymous memory mapping, for the large
// buffers a run fills once, such as the decoded model resource.
//
// A buffer is made with a fixed capacity and starts zero-filled with size 0;
// its owner writes into data() and then sets the size (at most the capacity).
// A capacity of at least kHugePageSize gets a mapping of its own, rounded up
// to whole huge pages, starting on a huge-page boundary and offered to the
// kernel for huge pages: filling 2.4 MB through 4 KiB pages takes some 600
// page faults, which cost a short-lived process more than the writing itself.
// A smaller capacity comes from the heap. The buffer is move-only; a
// moved-from buffer is empty.
#ifndef WORDORACLE_COMMON_BYTE_BUFFER_H_
#define WORDORACLE_COMMON_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace wordoracle {

class ByteBuffer {
 public:
  // The huge-page size of x86-64, and the alignment of large buffers.
  static constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

  // An empty buffer of capacity 0.
  ByteBuffer() = default;

  // A zero-filled buffer of size 0 that can hold capacity bytes. Throws
  // std::bad_alloc when the memory cannot be mapped.
  explicit ByteBuffer(std::size_t capacity);

  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // REQUIRES: size <= capacity().
  void set_size(std::size_t size);

  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }

  // The first size() bytes.
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  operator std::span<const std::uint8_t>() const { return bytes(); }

 private:
  void release();

  std::uint8_t* data_ = nullptr;  // null when empty
  std::size_t mapped_ = 0;        // length of the mapping; 0 for heap memory
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace wordoracle

#endif  // WORDORACLE_COMMON_BYTE_BUFFER_H_
