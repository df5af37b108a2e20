/*
 * Owns a heap block for key material and overwrites it with OPENSSL_cleanse before the memory is
 * freed, whether by destruction, move assignment or growth.
 */
#include "labels/secret_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace wordoracle {

SecretBytes::SecretBytes(std::size_t size)
    : block_(new std::uint8_t[size]()), size_(size), capacity_(size) {}

// Zeroing the source's sizes matches its now null block, so its later release() wipes nothing.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : block_(std::move(other.block_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    release();
    block_ = std::move(other.block_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
  // Saved first because release() zeroes size_.
  const std::size_t size = size_;
  if (size != 0) std::memcpy(grown.get(), block_.get(), size);
  release();
  block_ = std::move(grown);
  size_ = size;
  capacity_ = capacity;
}

void SecretBytes::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    // Doubling keeps repeated appends cheap: with 60 of 64 bytes used, adding 10 reserves max(128,
    // 70, 64) = 128.
    reserve(std::max({2 * capacity_, size_ + bytes.size(), std::size_t{64}}));
  }
  std::memcpy(block_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBytes::clear() noexcept {
  // Only the used bytes are wiped, and the block stays allocated for reuse.
  wipe(block_.get(), size_);
  size_ = 0;
}

void SecretBytes::wipe(void* data, std::size_t size) noexcept {
  if (size != 0) OPENSSL_cleanse(data, size);
}

void SecretBytes::release() noexcept {
  // Covers the whole capacity, not just size_.
  wipe(block_.get(), capacity_);
  block_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace wordoracle
