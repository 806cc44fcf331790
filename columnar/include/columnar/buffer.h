#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "columnar/memory_pool.h"
#include "columnar/status.h"

namespace columnar {

// A contiguous range of bytes, shared by reference count. A buffer either owns its memory (pool
// buffers), is a slice of a parent buffer (which it keeps alive), or views foreign memory whose
// lifetime an opaque owner handle guarantees.
class Buffer {
 public:
  // Views `size` bytes at `data`; the caller guarantees they outlive the buffer.
  Buffer(const uint8_t* data, int64_t size) : data_(data), size_(size), capacity_(size) {}
  // Views foreign memory kept alive by `owner` (released when the last reference goes).
  Buffer(const uint8_t* data, int64_t size, std::shared_ptr<const void> owner)
      : data_(data), size_(size), capacity_(size), owner_(std::move(owner)) {}
  // A read-only slice of `parent`.
  Buffer(std::shared_ptr<Buffer> parent, int64_t offset, int64_t size)
      : data_(parent->data_ + offset), size_(size), capacity_(size), parent_(std::move(parent)) {}
  explicit Buffer(std::string_view bytes)
      : Buffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size())) {}

  virtual ~Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Copies `data` into a new pool buffer.
  static Result<std::shared_ptr<Buffer>> CopyFrom(const void* data, int64_t size,
                                                  MemoryPool* pool = default_memory_pool());
  // Takes ownership of the string's bytes without copying.
  static std::shared_ptr<Buffer> FromString(std::string data);

  const uint8_t* data() const { return data_; }
  // Null unless the buffer is mutable.
  uint8_t* mutable_data() { return is_mutable_ ? mutable_data_ : nullptr; }
  int64_t size() const { return size_; }
  int64_t capacity() const { return capacity_; }
  bool is_mutable() const { return is_mutable_; }
  const std::shared_ptr<Buffer>& parent() const { return parent_; }

  template <typename T>
  const T* data_as() const {
    return reinterpret_cast<const T*>(data_);
  }
  template <typename T>
  T* mutable_data_as() {
    return reinterpret_cast<T*>(mutable_data());
  }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(data_), static_cast<size_t>(size_));
  }
  std::string ToString() const { return std::string(view()); }
  bool Equals(const Buffer& other) const {
    return size_ == other.size_ &&
           (data_ == other.data_ || size_ == 0 ||
            std::memcmp(data_, other.data_, static_cast<size_t>(size_)) == 0);
  }

  // Zero-fills the bytes between size and capacity (mutable buffers only).
  void ZeroPadding() {
    if (is_mutable_ && capacity_ > size_) {
      std::memset(mutable_data_ + size_, 0, static_cast<size_t>(capacity_ - size_));
    }
  }

 protected:
  Buffer() = default;

  const uint8_t* data_ = nullptr;
  uint8_t* mutable_data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  bool is_mutable_ = false;
  std::shared_ptr<Buffer> parent_;
  std::shared_ptr<const void> owner_;
};

// A zero-copy view of bytes [offset, offset + length) of `buffer`; keeps it alive.
inline std::shared_ptr<Buffer> SliceBuffer(std::shared_ptr<Buffer> buffer, int64_t offset, int64_t length) {
  return std::make_shared<Buffer>(std::move(buffer), offset, length);
}
// As SliceBuffer, with the range checked against the buffer.
Result<std::shared_ptr<Buffer>> SliceBufferSafe(std::shared_ptr<Buffer> buffer, int64_t offset,
                                                int64_t length);

class MutableBuffer : public Buffer {
 public:
  MutableBuffer(uint8_t* data, int64_t size) {
    data_ = data;
    mutable_data_ = data;
    size_ = capacity_ = size;
    is_mutable_ = true;
  }

 protected:
  MutableBuffer() = default;
};

// A mutable buffer whose size can change; capacity is rounded up to a multiple of 64 bytes.
class ResizableBuffer : public MutableBuffer {
 public:
  // New size; grows capacity when needed. Shrinking releases memory only when `shrink_to_fit`.
  virtual Status Resize(int64_t new_size, bool shrink_to_fit = true) = 0;
  // Ensures capacity for `new_capacity` bytes without changing the size.
  virtual Status Reserve(int64_t new_capacity) = 0;
};

// Pool-backed, 64-byte aligned; the padding up to the capacity is zeroed.
Result<std::unique_ptr<Buffer>> AllocateBuffer(int64_t size, MemoryPool* pool = default_memory_pool());
Result<std::unique_ptr<ResizableBuffer>> AllocateResizableBuffer(int64_t size,
                                                                 MemoryPool* pool = default_memory_pool());
// A validity bitmap with `length` bits, all set (or all clear).
Result<std::shared_ptr<Buffer>> AllocateBitmap(int64_t length, bool all_valid,
                                               MemoryPool* pool = default_memory_pool());
// `size` zero bytes.
Result<std::shared_ptr<Buffer>> AllocateZeroedBuffer(int64_t size, MemoryPool* pool = default_memory_pool());

}  // namespace columnar
