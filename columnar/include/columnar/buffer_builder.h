/*
 * Provides growable storage for array data in three layers. BufferBuilder manages raw bytes,
 * TypedBufferBuilder converts element counts to byte counts on top of it, and BitmapBuilder packs
 * bits into it. The usual path is Reserve, then unchecked appends, then Finish, which hands the
 * memory over as a Buffer. BitmapBuilder uses its byte builder differently: the byte length there
 * covers reserved bits, while its own length_ counts the bits appended.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "columnar/buffer.h"
#include "columnar/status.h"
#include "columnar/util/bit_util.h"

namespace columnar {

// Growable byte buffer backed by a pool; doubles its capacity as it grows.
class BufferBuilder {
 public:
  explicit BufferBuilder(MemoryPool* pool = default_memory_pool()) : pool_(pool) {}

  Status Resize(int64_t new_capacity, bool shrink_to_fit = true);
  // Room for `additional` more bytes.
  Status Reserve(int64_t additional) {
    const int64_t needed = size_ + additional;
    if (needed <= capacity_) return Status::OK();
    // Passing false means growth does not ask for memory to be released. Resize can move the
    // bytes, so pointers taken from data() earlier must be fetched again.
    return Resize(GrowCapacity(needed), false);
  }
  Status Append(const void* data, int64_t length) {
    COLUMNAR_RETURN_NOT_OK(Reserve(length));
    UnsafeAppend(data, length);
    return Status::OK();
  }
  Status AppendZeros(int64_t length) {
    // Nothing to write (and possibly no allocation yet): a zero-width value or an empty run.
    if (length <= 0) return Status::OK();
    COLUMNAR_RETURN_NOT_OK(Reserve(length));
    std::memset(data_ + size_, 0, static_cast<size_t>(length));
    size_ += length;
    return Status::OK();
  }
  void UnsafeAppend(const void* data, int64_t length) {
    // The guard matters for empty input: data_ is null before the first allocation and the source
    // may be null too, and memcpy must not be given null pointers even for zero bytes.
    if (length > 0) std::memcpy(data_ + size_, data, static_cast<size_t>(length));
    size_ += length;
  }
  // Counts bytes the caller has written, or will write, through mutable_data(); they must lie
  // within the capacity.
  void UnsafeAdvance(int64_t length) { size_ += length; }
  // Moves only the end position. Capacity stays, and bytes past the position are left as they
  // were, not zeroed.
  void Rewind(int64_t position) { size_ = position; }

  // Hands over the bytes (padding zeroed) and resets the builder.
  Status Finish(std::shared_ptr<Buffer>* out, bool shrink_to_fit = true);
  Result<std::shared_ptr<Buffer>> Finish(bool shrink_to_fit = true) {
    std::shared_ptr<Buffer> out;
    COLUMNAR_RETURN_NOT_OK(Finish(&out, shrink_to_fit));
    return out;
  }
  // Drops this builder's reference to the buffer and clears the cached pointer and sizes with it,
  // so the next Reserve allocates afresh.
  void Reset() {
    buffer_.reset();
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  int64_t length() const { return size_; }
  int64_t capacity() const { return capacity_; }
  const uint8_t* data() const { return data_; }
  uint8_t* mutable_data() { return data_; }

  // Adds half again plus 64 bytes, with a floor of 64 on the input, so repeated small appends
  // rarely reallocate. For needed = 1 it gives 64 * 3 / 2 + 64 = 160; for needed = 200 it gives
  // 364.
  static int64_t GrowCapacity(int64_t needed) { return std::max<int64_t>(needed, 64) * 3 / 2 + 64; }

 private:
  MemoryPool* pool_;
  std::shared_ptr<ResizableBuffer> buffer_;
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
};

// Counts and positions here are in elements of T, multiplied by sizeof(T) on the way down:
// reserving 10 int32_t values asks for 40 bytes.
template <typename T>
class TypedBufferBuilder {
 public:
  // Values are copied with memcpy and handed over as plain bytes, with no constructors or
  // destructors run.
  static_assert(std::is_trivially_copyable_v<T>);
  explicit TypedBufferBuilder(MemoryPool* pool = default_memory_pool()) : bytes_(pool) {}

  Status Reserve(int64_t additional) { return bytes_.Reserve(additional * static_cast<int64_t>(sizeof(T))); }
  Status Resize(int64_t capacity) { return bytes_.Resize(capacity * static_cast<int64_t>(sizeof(T)), false); }
  Status Append(T value) {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppend(value);
    return Status::OK();
  }
  Status Append(const T* values, int64_t count) {
    return bytes_.Append(values, count * static_cast<int64_t>(sizeof(T)));
  }
  Status AppendZeros(int64_t count) { return bytes_.AppendZeros(count * static_cast<int64_t>(sizeof(T))); }
  // Requires reserved room for one element; before any allocation the destination pointer is null.
  void UnsafeAppend(T value) {
    std::memcpy(bytes_.mutable_data() + bytes_.length(), &value, sizeof(T));
    bytes_.UnsafeAdvance(sizeof(T));
  }
  Status Finish(std::shared_ptr<Buffer>* out, bool shrink_to_fit = true) {
    return bytes_.Finish(out, shrink_to_fit);
  }
  void Reset() { bytes_.Reset(); }
  void Rewind(int64_t count) { bytes_.Rewind(count * static_cast<int64_t>(sizeof(T))); }

  int64_t length() const { return bytes_.length() / static_cast<int64_t>(sizeof(T)); }
  int64_t capacity() const { return bytes_.capacity() / static_cast<int64_t>(sizeof(T)); }
  const T* data() const { return reinterpret_cast<const T*>(bytes_.data()); }
  T* mutable_data() { return reinterpret_cast<T*>(bytes_.mutable_data()); }
  T operator[](int64_t i) const { return data()[i]; }

 private:
  BufferBuilder bytes_;
};

// Bit-packed builder for validity and boolean values.
class BitmapBuilder {
 public:
  explicit BitmapBuilder(MemoryPool* pool = default_memory_pool()) : bytes_(pool) {}

  // Reserving appends zero bytes instead of only raising capacity, which is what lets unset bits
  // go unwritten. With length_ = 10 and 7 more bits, 17 bits need 3 bytes; if 2 are present, one
  // zero byte is added.
  Status Reserve(int64_t additional_bits) {
    const int64_t bytes_needed = bit_util::BytesForBits(length_ + additional_bits);
    if (bytes_needed <= bytes_.length()) return Status::OK();
    return bytes_.AppendZeros(bytes_needed - bytes_.length());
  }
  Status Append(bool value) {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppend(value);
    return Status::OK();
  }
  Status Append(int64_t count, bool value) {
    COLUMNAR_RETURN_NOT_OK(Reserve(count));
    UnsafeAppend(count, value);
    return Status::OK();
  }
  // Reserve first. The reserved bytes are zero, so only set bits need writing.
  void UnsafeAppend(bool value) {
    if (value) bit_util::SetBit(bytes_.mutable_data(), length_);
    // Adds 1 for false and 0 for true, without a branch.
    false_count_ += !value;
    ++length_;
  }
  void UnsafeAppend(int64_t count, bool value) {
    // Only a run of true touches memory; a run of false just moves the counters over bits that
    // Reserve left at zero.
    if (value) bit_util::SetBitsTo(bytes_.mutable_data(), length_, count, true);
    if (!value) false_count_ += count;
    length_ += count;
  }
  Status Finish(std::shared_ptr<Buffer>* out) {
    // The status is kept so that the bit counters can be cleared before returning.
    const Status st = bytes_.Finish(out);
    length_ = false_count_ = 0;
    return st;
  }
  void Reset() {
    bytes_.Reset();
    length_ = false_count_ = 0;
  }
  int64_t length() const { return length_; }
  int64_t false_count() const { return false_count_; }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* mutable_data() { return bytes_.mutable_data(); }

 private:
  BufferBuilder bytes_;
  // Bits appended so far, and the index of the next bit to write. It can be well below eight times
  // the byte length after a large Reserve.
  int64_t length_ = 0;
  int64_t false_count_ = 0;
};

}  // namespace columnar
