// Memory for key material: the key line's rest, the label key, the keys and
// the scratch state computed from them.
//
// A SecretBytes owns one block of memory and overwrites all of it with zeros
// before the block goes back to the allocator, when it is destroyed or grows
// into a larger block; clear() overwrites the bytes it held. The writing is
// libcrypto's OPENSSL_cleanse, which the compiler cannot drop as a store that
// nothing reads. Not copyable, so no copy of the bytes is left behind unwiped.
//
// It is the one way key material is kept: every copy the program makes, from
// the key line's rest to the HMAC's inner digest, is one, and key material is
// never decoded or computed into memory of another owner. What lies beyond it
// is what libcrypto and the base64 decoder leave in registers and on their own
// stack frames while they work.
#ifndef WORDORACLE_LABELS_SECRET_BYTES_H_
#define WORDORACLE_LABELS_SECRET_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

namespace wordoracle {

class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  // size bytes of zero.
  explicit SecretBytes(std::size_t size);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return block_.get(); }
  const std::uint8_t* data() const { return block_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The bytes as text.
  std::string_view view() const {
    return {reinterpret_cast<const char*>(block_.get()), size_};
  }
  operator std::string_view() const { return view(); }

  // Makes room for capacity bytes in all, so that appending up to them never
  // grows the block. A block grown for it takes the bytes over, and the old
  // block is wiped before it is released.
  void reserve(std::size_t capacity);

  // Appends bytes, growing the block as reserve does where they do not fit.
  void append(std::string_view bytes);

  // Wipes the bytes and holds none; the block stays for what comes next.
  void clear() noexcept;

  // The bytes as an object of a type without constructor or destructor of
  // its own (a hash state, a key schedule), which their storage holds.
  // REQUIRES: size() >= sizeof(T).
  template <typename T>
  T& as() {
    static_assert(std::is_trivially_copyable_v<T> &&
                  alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return *reinterpret_cast<T*>(block_.get());
  }

  friend bool operator==(const SecretBytes& a, std::string_view b) {
    return a.view() == b;
  }
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.view() == b.view();
  }

 private:
  // Overwrites size bytes at data with zeros.
  static void wipe(void* data, std::size_t size) noexcept;
  void release() noexcept;

  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace wordoracle

#endif  // WORDORACLE_LABELS_SECRET_BYTES_H_
