/*
 * Builders for variable-length strings and binaries and for fixed-size binary values. The
 * variable-length builder keeps a growing byte buffer and a list of offsets: each append records
 * the current byte count as the start of the value, then copies the bytes and marks validity. Room
 * is reserved before anything is written, because the Unsafe methods check nothing. The fixed-size
 * builder needs no offsets, so its bitmap and bytes must advance together. The string classes
 * change only the type reported.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/array/array_binary.h"
#include "columnar/array/builder_base.h"

namespace columnar {

// Strings and binaries with 32- or 64-bit offsets. A 32-bit builder holds at most 2147483646
// data bytes; going over fails with CapacityError and leaves the builder unchanged.
template <typename TYPE>
class BaseBinaryBuilder : public ArrayBuilder {
 public:
  using TypeClass = TYPE;
  using offset_type = typename TYPE::offset_type;
  // One below the largest offset: 2147483647 - 1 = 2147483646 for 32-bit offsets.
  static constexpr int64_t kMemoryLimit = std::numeric_limits<offset_type>::max() - 1;

  explicit BaseBinaryBuilder(MemoryPool* pool = default_memory_pool())
      : ArrayBuilder(pool), offsets_builder_(pool), value_data_builder_(pool) {}
  std::shared_ptr<DataType> type() const override { return std::make_shared<TYPE>(); }

  Status Append(const uint8_t* value, int64_t length) {
    // The checks and reservations that can fail come first. After them only unchecked writes
    // remain, so a failure adds no value, offset or validity bit.
    COLUMNAR_RETURN_NOT_OK(ValidateOverflow(length));
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    COLUMNAR_RETURN_NOT_OK(value_data_builder_.Reserve(length));
    // Must come before the bytes, as the offset is the start of this value. Appending "ab" and
    // then "cde" records 0 and 2; the finished array also needs a closing 5.
    UnsafeAppendNextOffset();
    value_data_builder_.UnsafeAppend(value, length);
    UnsafeAppendToBitmap(true);
    return Status::OK();
  }
  Status Append(std::string_view value) {
    return Append(reinterpret_cast<const uint8_t*>(value.data()), static_cast<int64_t>(value.size()));
  }
  Status Append(const char* value, int64_t length) {
    return Append(reinterpret_cast<const uint8_t*>(value), length);
  }
  // After Reserve and ReserveData.
  void UnsafeAppend(std::string_view value) {
    UnsafeAppendNextOffset();
    value_data_builder_.UnsafeAppend(value.data(), static_cast<int64_t>(value.size()));
    UnsafeAppendToBitmap(true);
  }
  void UnsafeAppendNull() {
    // A null still gets an offset, equal to the current byte count, so it takes up no data bytes.
    UnsafeAppendNextOffset();
    UnsafeAppendToBitmap(false);
  }
  // Appends bytes to the value being built (the next Append/AppendNull starts a new value).
  Status ExtendCurrent(std::string_view bytes) {
    // The bytes land after the last recorded offset and so lengthen the latest value. Start a
    // value with Append first; an empty one will do.
    COLUMNAR_RETURN_NOT_OK(ValidateOverflow(static_cast<int64_t>(bytes.size())));
    return value_data_builder_.Append(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  Status AppendValues(const std::vector<std::string>& values, const uint8_t* valid_bytes = nullptr);
  Status AppendNull() override {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppendNull();
    return Status::OK();
  }
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override { return Append(std::string_view()); }
  Status AppendEmptyValues(int64_t count) override;

  Status Reserve(int64_t additional) override {
    COLUMNAR_RETURN_NOT_OK(ArrayBuilder::Reserve(additional));
    // One extra entry because an array of n values has n + 1 offsets, the last marking the end of
    // the data.
    return offsets_builder_.Reserve(additional + 1);
  }
  // Room for `additional` more data bytes; CapacityError past the limit.
  Status ReserveData(int64_t additional) {
    COLUMNAR_RETURN_NOT_OK(ValidateOverflow(additional));
    return value_data_builder_.Reserve(additional);
  }
  Status ValidateOverflow(int64_t new_bytes) const {
    // With 2147483640 bytes held in a 32-bit builder, 6 more are accepted and 7 are refused.
    // Negative lengths are refused as well.
    const int64_t new_size = value_data_builder_.length() + new_bytes;
    if (new_bytes < 0 || new_size > kMemoryLimit) {
      return Status::CapacityError("array cannot contain more than ", kMemoryLimit, " bytes, have ", new_size);
    }
    return Status::OK();
  }

  int64_t value_data_length() const { return value_data_builder_.length(); }
  int64_t value_data_capacity() const { return value_data_builder_.capacity(); }
  std::string_view GetView(int64_t i) const;

  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;

 protected:
  // Reserves its own room, unlike the Unsafe form, which relies on an earlier Reserve.
  Status AppendNextOffset() {
    return offsets_builder_.Append(static_cast<offset_type>(value_data_builder_.length()));
  }
  void UnsafeAppendNextOffset() {
    offsets_builder_.UnsafeAppend(static_cast<offset_type>(value_data_builder_.length()));
  }

  TypedBufferBuilder<offset_type> offsets_builder_;
  BufferBuilder value_data_builder_;
};

class BinaryBuilder : public BaseBinaryBuilder<BinaryType> {
 public:
  using BaseBinaryBuilder::BaseBinaryBuilder;
};
// As in Arrow, a StringBuilder is a BinaryBuilder that makes utf8 arrays.
class StringBuilder : public BinaryBuilder {
 public:
  using BinaryBuilder::BinaryBuilder;
  // Only the type differs: the buffers are those of a binary array, and the bytes are not checked
  // to be UTF-8 here.
  std::shared_ptr<DataType> type() const override { return utf8(); }
};
class LargeBinaryBuilder : public BaseBinaryBuilder<LargeBinaryType> {
 public:
  using BaseBinaryBuilder::BaseBinaryBuilder;
};
class LargeStringBuilder : public LargeBinaryBuilder {
 public:
  using LargeBinaryBuilder::LargeBinaryBuilder;
  std::shared_ptr<DataType> type() const override { return large_utf8(); }
};

class FixedSizeBinaryBuilder : public ArrayBuilder {
 public:
  explicit FixedSizeBinaryBuilder(std::shared_ptr<DataType> type, MemoryPool* pool = default_memory_pool());
  std::shared_ptr<DataType> type() const override { return type_; }
  int32_t byte_width() const { return byte_width_; }

  // Exactly byte_width bytes.
  Status Append(const uint8_t* value) {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppend(value);
    return Status::OK();
  }
  // Fails unless the value has exactly byte_width bytes.
  Status Append(std::string_view value);
  // Reads byte_width_ bytes from `value` with no length to check against, and needs a prior
  // Reserve.
  void UnsafeAppend(const uint8_t* value) {
    UnsafeAppendToBitmap(true);
    byte_builder_.UnsafeAppend(value, byte_width_);
  }
  Status AppendNull() override;
  // Slot i starts at i * byte_width, so null slots have to take up their bytes too or later values
  // would shift.
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override;
  Status AppendEmptyValues(int64_t count) override;
  // Has to cover the byte buffer as well as the bitmap, since UnsafeAppend writes to both
  // unchecked.
  Status Reserve(int64_t additional) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;

 protected:
  std::shared_ptr<DataType> type_;
  int32_t byte_width_;
  BufferBuilder byte_builder_;
};

}  // namespace columnar
