/*
 * Takes memory from a MemoryPool and hands it out as buffers that give their storage back when
 * destroyed. AllocateResizableBuffer is the base: it sizes a PoolBuffer and zeroes its padding,
 * and AllocateBuffer, AllocateBitmap, AllocateZeroedBuffer and CopyFrom build on it. FromString
 * takes over a string's bytes without using a pool, and SliceBufferSafe checks a range before
 * slicing.
 */
#include "columnar/buffer.h"

#include "columnar/util/bit_util.h"

namespace columnar {

namespace {

// Pool-backed storage; capacity is a multiple of 64 bytes and the padding is zeroed.
class PoolBuffer final : public ResizableBuffer {
 public:
  explicit PoolBuffer(MemoryPool* pool) : pool_(pool) { is_mutable_ = true; }
  ~PoolBuffer() override {
    // Free needs the rounded capacity_, since that is the size the pool was asked for, not size_.
    if (mutable_data_ != nullptr) pool_->Free(mutable_data_, capacity_);
  }

  Status Reserve(int64_t new_capacity) override {
    if (new_capacity < 0) return Status::Invalid("Negative buffer capacity: ", new_capacity);
    if (mutable_data_ != nullptr && new_capacity <= capacity_) return Status::OK();
    const int64_t rounded = bit_util::RoundUpToMultipleOf64(new_capacity);
    // Work on a local pointer so that a failed allocation leaves the members describing the old
    // storage. A request for 65 bytes is rounded to 128.
    uint8_t* data = mutable_data_;
    if (data == nullptr) {
      COLUMNAR_RETURN_NOT_OK(pool_->Allocate(rounded, &data));
    } else {
      COLUMNAR_RETURN_NOT_OK(pool_->Reallocate(capacity_, rounded, &data));
    }
    mutable_data_ = data;
    data_ = data;
    capacity_ = rounded;
    return Status::OK();
  }

  Status Resize(int64_t new_size, bool shrink_to_fit) override {
    if (new_size < 0) return Status::Invalid("Negative buffer resize: ", new_size);
    // Memory is given back only here. With size_ 200 and capacity_ 256, shrinking to 100
    // reallocates to 128, while shrinking to 195 still rounds to 256 and leaves the storage alone.
    if (mutable_data_ != nullptr && shrink_to_fit && new_size <= size_) {
      const int64_t rounded = bit_util::RoundUpToMultipleOf64(new_size);
      if (rounded != capacity_) {
        uint8_t* data = mutable_data_;
        COLUMNAR_RETURN_NOT_OK(pool_->Reallocate(capacity_, rounded, &data));
        mutable_data_ = data;
        data_ = data;
        capacity_ = rounded;
      }
    } else {
      COLUMNAR_RETURN_NOT_OK(Reserve(new_size));
    }
    size_ = new_size;
    return Status::OK();
  }

 private:
  // Not owned; the pool must outlive the buffer because the destructor calls it.
  MemoryPool* pool_;
};

}  // namespace

Result<std::shared_ptr<Buffer>> Buffer::CopyFrom(const void* data, int64_t size, MemoryPool* pool) {
  COLUMNAR_ASSIGN_OR_RAISE(auto buffer, AllocateBuffer(size, pool));
  if (size > 0) std::memcpy(buffer->mutable_data(), data, static_cast<size_t>(size));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

std::shared_ptr<Buffer> Buffer::FromString(std::string data) {
  auto owner = std::make_shared<std::string>(std::move(data));
  // The string already sits in its final heap object, so this pointer stays valid when the owner
  // is moved into the buffer below.
  const auto* bytes = reinterpret_cast<const uint8_t*>(owner->data());
  const auto size = static_cast<int64_t>(owner->size());
  return std::make_shared<Buffer>(bytes, size, std::shared_ptr<const void>(std::move(owner)));
}

Result<std::shared_ptr<Buffer>> SliceBufferSafe(std::shared_ptr<Buffer> buffer, int64_t offset, int64_t length) {
  // Subtracting instead of adding offset and length avoids overflow. For size 10 and offset 4, a
  // length of 7 exceeds the 6 bytes left and is refused.
  if (offset < 0 || length < 0 || offset > buffer->size() || length > buffer->size() - offset) {
    return Status::IndexError("Buffer slice [", offset, ", +", length, ") out of bounds of size ", buffer->size());
  }
  return SliceBuffer(std::move(buffer), offset, length);
}

Result<std::unique_ptr<ResizableBuffer>> AllocateResizableBuffer(int64_t size, MemoryPool* pool) {
  auto buffer = std::make_unique<PoolBuffer>(pool);
  COLUMNAR_RETURN_NOT_OK(buffer->Resize(size, true));
  buffer->ZeroPadding();
  return std::unique_ptr<ResizableBuffer>(std::move(buffer));
}

Result<std::unique_ptr<Buffer>> AllocateBuffer(int64_t size, MemoryPool* pool) {
  COLUMNAR_ASSIGN_OR_RAISE(auto buffer, AllocateResizableBuffer(size, pool));
  return std::unique_ptr<Buffer>(std::move(buffer));
}

Result<std::shared_ptr<Buffer>> AllocateBitmap(int64_t length, bool all_valid, MemoryPool* pool) {
  const int64_t bytes = bit_util::BytesForBits(length);
  COLUMNAR_ASSIGN_OR_RAISE(auto buffer, AllocateBuffer(bytes, pool));
  if (bytes > 0) std::memset(buffer->mutable_data(), all_valid ? 0xFF : 0, static_cast<size_t>(bytes));
  // Keep the bits past the end clear so bitmaps compare and count cleanly.
  if (all_valid && (length & 7) != 0) {
    // For length 10 there are 2 bytes and 2 bits used in the last one, so it becomes (1 << 2) - 1
    // = 0x03.
    buffer->mutable_data()[bytes - 1] = static_cast<uint8_t>((1u << (length & 7)) - 1);
  }
  return std::shared_ptr<Buffer>(std::move(buffer));
}

Result<std::shared_ptr<Buffer>> AllocateZeroedBuffer(int64_t size, MemoryPool* pool) {
  COLUMNAR_ASSIGN_OR_RAISE(auto buffer, AllocateBuffer(size, pool));
  if (size > 0) std::memset(buffer->mutable_data(), 0, static_cast<size_t>(size));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

}  // namespace columnar
