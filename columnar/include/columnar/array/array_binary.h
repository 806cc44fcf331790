/*
 * Gives typed read access to columns of byte strings in three layouts: offsets into one data
 * buffer, 16-byte views, and fixed-width slots. Each SetData first stores the shared ArrayData
 * through the base class and then caches raw pointers into its buffers, already moved to the
 * array's offset where the layout is indexed by element. Accessors therefore take an index
 * relative to the slice and must not add the offset again. They check neither bounds nor nulls, so
 * callers keep i within [0, length()) and ask IsNull first. Views and pointers they return borrow
 * from the buffers and are valid only while something keeps those buffers alive.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "columnar/array/array_base.h"

namespace columnar {

// Variable-size values addressed by 32- or 64-bit offsets (buffer 1) into a data buffer (buffer 2).
template <typename TYPE>
class BaseBinaryArray : public Array {
 public:
  using TypeClass = TYPE;
  using offset_type = typename TYPE::offset_type;

  // The bytes of value i (a null value reads as whatever its offsets span, normally empty).
  std::string_view GetView(int64_t i) const {
    // Value i lies between entries i and i + 1, so an array of n values needs n + 1 offsets. With
    // offsets 0, 3, 3, 7, value 1 is empty and value 2 starts at byte 3 and is 4 bytes long.
    const offset_type pos = raw_value_offsets_[i];
    return std::string_view(reinterpret_cast<const char*>(raw_data_ + pos),
                            static_cast<size_t>(raw_value_offsets_[i + 1] - pos));
  }
  std::string_view Value(int64_t i) const { return GetView(i); }
  // Same lookup as GetView without copying; out_length is written unconditionally and must not be
  // null. The bytes are not null-terminated, so the length is needed to read them.
  const uint8_t* GetValue(int64_t i, offset_type* out_length) const {
    const offset_type pos = raw_value_offsets_[i];
    *out_length = raw_value_offsets_[i + 1] - pos;
    return raw_data_ + pos;
  }
  // Copies the bytes, so the string may outlive the array, unlike the result of GetView.
  std::string GetString(int64_t i) const { return std::string(GetView(i)); }

  offset_type value_offset(int64_t i) const { return raw_value_offsets_[i]; }
  offset_type value_length(int64_t i) const { return raw_value_offsets_[i + 1] - raw_value_offsets_[i]; }
  // Bytes spanned by all values of this (possibly sliced) array.
  offset_type total_values_length() const {
    // Subtracting the first entry leaves out bytes before the slice. With offsets 0, 3, 3, 7, a
    // slice of two values from index 1 sees 3, 3, 7 and spans 7 - 3 = 4 bytes. An empty array
    // returns 0 without touching the offsets.
    return length() > 0 ? raw_value_offsets_[length()] - raw_value_offsets_[0] : 0;
  }

  // The whole buffer, not moved to the array offset: in a slice its first entry belongs to the
  // parent's first value. Use raw_value_offsets() to index by slice position.
  const std::shared_ptr<Buffer>& value_offsets() const { return data_->buffers[1]; }
  const std::shared_ptr<Buffer>& value_data() const { return data_->buffers[2]; }
  // Offsets start at the array offset; data is not offset.
  const offset_type* raw_value_offsets() const { return raw_value_offsets_; }
  const uint8_t* raw_data() const { return raw_data_; }

 protected:
  BaseBinaryArray() = default;
  // Not virtual: it hides the base version, and constructors call it in their bodies, once the
  // members have their default values.
  void SetData(const std::shared_ptr<ArrayData>& data) {
    Array::SetData(data);
    raw_value_offsets_ = data->GetValues<offset_type>(1);
    raw_data_ = data->buffers[2] ? data->buffers[2]->data() : nullptr;
    // Without a data buffer the pointer goes to a static literal, so zero-length values still have
    // a non-null address.
    if (raw_data_ == nullptr) raw_data_ = reinterpret_cast<const uint8_t*>("");
  }

  // Both pointers are borrowed; data_ holds the buffers they point into.
  const offset_type* raw_value_offsets_ = nullptr;
  const uint8_t* raw_data_ = nullptr;
};

class BinaryArray : public BaseBinaryArray<BinaryType> {
 public:
  explicit BinaryArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  BinaryArray(int64_t length, std::shared_ptr<Buffer> value_offsets, std::shared_ptr<Buffer> data,
              std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
              int64_t offset = 0);

 protected:
  // Lets StringArray start with nothing set and fill the members through its own SetData call.
  BinaryArray() = default;
};

// A binary array whose values are UTF-8 (as in Arrow, a StringArray is a BinaryArray).
class StringArray : public BinaryArray {
 public:
  using TypeClass = StringType;
  // The bytes are not checked for UTF-8 here; ValidateFull does that.
  explicit StringArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  StringArray(int64_t length, std::shared_ptr<Buffer> value_offsets, std::shared_ptr<Buffer> data,
              std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
              int64_t offset = 0);
};

class LargeBinaryArray : public BaseBinaryArray<LargeBinaryType> {
 public:
  explicit LargeBinaryArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  LargeBinaryArray(int64_t length, std::shared_ptr<Buffer> value_offsets, std::shared_ptr<Buffer> data,
                   std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
                   int64_t offset = 0);

 protected:
  LargeBinaryArray() = default;
};

// Redeclares TypeClass so that generic code sees the string type and not the inherited binary one.
class LargeStringArray : public LargeBinaryArray {
 public:
  using TypeClass = LargeStringType;
  explicit LargeStringArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  LargeStringArray(int64_t length, std::shared_ptr<Buffer> value_offsets, std::shared_ptr<Buffer> data,
                   std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
                   int64_t offset = 0);
};

// 16-byte views (buffer 1) over inline bytes or variadic data buffers (buffers 2...).
class BinaryViewArray : public Array {
 public:
  using TypeClass = BinaryViewType;
  using c_type = BinaryViewCType;
  explicit BinaryViewArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }

  std::string_view GetView(int64_t i) const {
    // Must stay a reference: a short value's bytes sit inside the view itself, so a string_view
    // into a local copy would dangle on return.
    const c_type& view = raw_views_[i];
    if (view.is_inline()) {
      return std::string_view(reinterpret_cast<const char*>(view.inlined.data),
                              static_cast<size_t>(view.size()));
    }
    // buffer_index counts from the first variadic buffer, and adding 2 skips the validity and view
    // buffers: index 0 is buffers[2]. The view's offset is in bytes from the start of that buffer,
    // independent of the array offset.
    const auto& buffer = data_->buffers[static_cast<size_t>(view.ref.buffer_index) + 2];
    return std::string_view(reinterpret_cast<const char*>(buffer->data() + view.ref.offset),
                            static_cast<size_t>(view.size()));
  }
  std::string_view Value(int64_t i) const { return GetView(i); }
  std::string GetString(int64_t i) const { return std::string(GetView(i)); }
  const c_type* raw_values() const { return raw_views_; }

 protected:
  BinaryViewArray() = default;
  void SetData(const std::shared_ptr<ArrayData>& data) {
    Array::SetData(data);
    raw_views_ = data->GetValues<c_type>(1);
  }
  const c_type* raw_views_ = nullptr;
};

class StringViewArray : public BinaryViewArray {
 public:
  using TypeClass = StringViewType;
  explicit StringViewArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
};

// Values sit back to back in slots of one width taken from the type, so there are no offsets to
// read. A null still occupies its slot.
class FixedSizeBinaryArray : public Array {
 public:
  using TypeClass = FixedSizeBinaryType;
  explicit FixedSizeBinaryArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  FixedSizeBinaryArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> data,
                       std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
                       int64_t offset = 0);

  // With a width of 16, value 3 starts 48 bytes after raw_values_, which already includes the
  // array offset.
  const uint8_t* GetValue(int64_t i) const { return raw_values_ + i * byte_width_; }
  const uint8_t* Value(int64_t i) const { return GetValue(i); }
  std::string_view GetView(int64_t i) const {
    return std::string_view(reinterpret_cast<const char*>(GetValue(i)), static_cast<size_t>(byte_width_));
  }
  std::string GetString(int64_t i) const { return std::string(GetView(i)); }
  int32_t byte_width() const { return byte_width_; }
  // Values start at the array offset.
  const uint8_t* raw_values() const { return raw_values_; }
  const std::shared_ptr<Buffer>& values() const { return data_->buffers[1]; }

 protected:
  FixedSizeBinaryArray() = default;
  void SetData(const std::shared_ptr<ArrayData>& data) {
    Array::SetData(data);
    // The cast is unchecked, so the data's type must be FixedSizeBinaryType or derived from it.
    // The width has to be set before the next line, which uses it to turn the offset into bytes:
    // offset 2 at width 16 skips 32 bytes.
    byte_width_ = static_cast<const FixedSizeBinaryType&>(*data->type).byte_width();
    raw_values_ = data->buffers[1] ? data->buffers[1]->data() + data->offset * byte_width_ : nullptr;
  }
  int32_t byte_width_ = 0;
  const uint8_t* raw_values_ = nullptr;
};

}  // namespace columnar
