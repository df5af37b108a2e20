#include "common/byte_buffer.h"

#include <sys/mman.h>

#include <cassert>
#include <new>
#include <utility>

namespace wordoracle {
namespace {

std::size_t round_up(std::size_t n, std::size_t multiple) {
  return (n + multiple - 1) / multiple * multiple;
}

std::uint8_t* map_anonymous(std::size_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

ByteBuffer::ByteBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  if (capacity < kHugePageSize) {
    // Too small for a huge page: the heap serves, without a system call.
    data_ = new std::uint8_t[capacity]();
    return;
  }
  // Over-map by one huge page, then trim both ends so that what is left starts
  // on a huge-page boundary: only whole aligned 2 MiB ranges get huge pages.
  mapped_ = round_up(capacity, kHugePageSize);
  std::uint8_t* const reserved = map_anonymous(mapped_ + kHugePageSize);
  const auto address = reinterpret_cast<std::uintptr_t>(reserved);
  data_ = reserved + (round_up(address, kHugePageSize) - address);
  if (data_ != reserved)
    munmap(reserved, static_cast<std::size_t>(data_ - reserved));
  std::uint8_t* const tail = data_ + mapped_;
  std::uint8_t* const reserved_end = reserved + mapped_ + kHugePageSize;
  if (tail != reserved_end)
    munmap(tail, static_cast<std::size_t>(reserved_end - tail));
  // Advice only: where the kernel has no huge pages to give, 4 KiB pages serve.
  madvise(data_, mapped_, MADV_HUGEPAGE);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::set_size(std::size_t size) {
  assert(size <= capacity_);
  size_ = size;
}

void ByteBuffer::release() {
  if (mapped_ != 0) {
    munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  mapped_ = capacity_ = size_ = 0;
}

}  // namespace wordoracle
