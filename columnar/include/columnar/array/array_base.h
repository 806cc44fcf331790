#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "columnar/array/data.h"
#include "columnar/buffer.h"
#include "columnar/status.h"
#include "columnar/type.h"
#include "columnar/util/bit_util.h"

namespace columnar {

// Typed, immutable view over ArrayData. Value access is inline and allocation-free.
class Array : public std::enable_shared_from_this<Array> {
 public:
  virtual ~Array() = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  bool IsNull(int64_t i) const {
    return null_bitmap_data_ != nullptr ? !bit_util::GetBit(null_bitmap_data_, i + data_->offset)
                                        : data_->type->id() == Type::NA;
  }
  bool IsValid(int64_t i) const { return !IsNull(i); }

  int64_t length() const { return data_->length; }
  int64_t offset() const { return data_->offset; }
  int64_t null_count() const { return data_->GetNullCount(); }
  const std::shared_ptr<DataType>& type() const { return data_->type; }
  Type::type type_id() const { return data_->type->id(); }
  const std::shared_ptr<ArrayData>& data() const { return data_; }
  int num_fields() const { return static_cast<int>(data_->child_data.size()); }

  // Null when there is no validity bitmap.
  const std::shared_ptr<Buffer>& null_bitmap() const { return data_->buffers[0]; }
  const uint8_t* null_bitmap_data() const { return null_bitmap_data_; }

  // Zero-copy. Offsets are not checked (see SliceSafe).
  std::shared_ptr<Array> Slice(int64_t offset, int64_t length) const;
  std::shared_ptr<Array> Slice(int64_t offset) const;
  Result<std::shared_ptr<Array>> SliceSafe(int64_t offset, int64_t length) const;

  // Same type and logically equal values (nulls equal nulls; NaN unequal).
  bool Equals(const Array& other) const;
  bool Equals(const std::shared_ptr<Array>& other) const { return other && Equals(*other); }
  // Equal over [start_idx, end_idx) of this and [other_start_idx, ...) of other.
  bool RangeEquals(int64_t start_idx, int64_t end_idx, int64_t other_start_idx, const Array& other) const;

  // The value at i as a scalar (null scalar of the type for a null).
  Result<std::shared_ptr<Scalar>> GetScalar(int64_t i) const;

  // Cheap structural checks (buffer sizes against length and offset).
  Status Validate() const;
  // Also checks every offset, index and UTF-8 (for strings) of the data.
  Status ValidateFull() const;

  // Pretty printed contents, e.g. "[\n  1,\n  null\n]".
  std::string ToString() const;
  // The kernel's diagnostic rendering: the array class and type, then one value per line, e.g.
  // "PrimitiveArray<Interval(YearMonth)>\n[\n  1,\n]" or
  // "PrimitiveArray<Interval(DayTime)>\n[\n  IntervalDayTime { days: 1, milliseconds: 2 },\n]".
  std::string ToDisplayString() const;

 protected:
  Array() = default;
  void SetData(const std::shared_ptr<ArrayData>& data) {
    null_bitmap_data_ = (!data->buffers.empty() && data->buffers[0]) ? data->buffers[0]->data() : nullptr;
    data_ = data;
  }

  const uint8_t* null_bitmap_data_ = nullptr;
  std::shared_ptr<ArrayData> data_;
};

// Creates the array class that matches data->type.
std::shared_ptr<Array> MakeArray(const std::shared_ptr<ArrayData>& data);
// An array of `length` nulls of any type (children and offsets are zeroed and valid).
Result<std::shared_ptr<Array>> MakeArrayOfNull(const std::shared_ptr<DataType>& type, int64_t length,
                                               MemoryPool* pool = default_memory_pool());
// An array of length 0 of any type.
Result<std::shared_ptr<Array>> MakeEmptyArray(const std::shared_ptr<DataType>& type,
                                              MemoryPool* pool = default_memory_pool());
// `length` copies of the scalar.
Result<std::shared_ptr<Array>> MakeArrayFromScalar(const Scalar& scalar, int64_t length,
                                                   MemoryPool* pool = default_memory_pool());

class NullArray : public Array {
 public:
  using TypeClass = NullType;
  explicit NullArray(const std::shared_ptr<ArrayData>& data);
  explicit NullArray(int64_t length);
};

}  // namespace columnar
