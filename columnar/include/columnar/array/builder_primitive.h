/*
 * Builds boolean and fixed-width arrays, one value or one run at a time. Each slot is recorded
 * twice, once in the validity bitmap inherited from ArrayBuilder and once in data_builder_, so
 * both must advance in step. The checked single-value appends reserve room first and then call the
 * Unsafe variants, whose data writes do no capacity check. In NumericBuilder, FinishInternal joins
 * both parts into one ArrayData and empties the builder for the next array.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_base.h"

namespace columnar {

class BooleanBuilder : public ArrayBuilder {
 public:
  using TypeClass = BooleanType;
  using value_type = bool;
  explicit BooleanBuilder(MemoryPool* pool = default_memory_pool()) : ArrayBuilder(pool), data_builder_(pool) {}
  std::shared_ptr<DataType> type() const override { return boolean(); }

  Status Append(bool value) {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppend(value);
    return Status::OK();
  }
  // Needs an earlier Reserve covering this slot, because the data bit is written straight into
  // reserved bytes.
  void UnsafeAppend(bool value) {
    UnsafeAppendToBitmap(true);
    data_builder_.UnsafeAppend(value);
  }
  void UnsafeAppendNull() {
    // A null still takes a data bit; without the false placeholder, later values would sit one
    // position before their validity bits.
    UnsafeAppendToBitmap(false);
    data_builder_.UnsafeAppend(false);
  }
  // `valid_bytes` (optional) marks nulls with 0.
  Status AppendValues(const bool* values, int64_t length, const uint8_t* valid_bytes = nullptr);
  // std::vector<bool> offers no pointer to contiguous bools, so it needs an overload separate from
  // the pointer form.
  Status AppendValues(const std::vector<bool>& values);
  Status AppendValues(const std::vector<std::optional<bool>>& values);
  Status AppendNull() override {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppendNull();
    return Status::OK();
  }
  Status AppendNulls(int64_t count) override;
  Status AppendEmptyValue() override { return Append(false); }
  Status AppendEmptyValues(int64_t count) override;
  Status Reserve(int64_t additional) override;
  Status FinishInternal(std::shared_ptr<ArrayData>* out) override;
  void Reset() override;

 private:
  BitmapBuilder data_builder_;
};

// Fixed-width C values. Parameterised types (time, timestamp, duration) take their type.
template <typename TYPE>
class NumericBuilder : public ArrayBuilder {
 public:
  using TypeClass = TYPE;
  using value_type = typename TYPE::c_type;

  explicit NumericBuilder(MemoryPool* pool = default_memory_pool())
      : ArrayBuilder(pool), type_(std::make_shared<TYPE>()), data_builder_(pool) {}
  // The given type is stored as it is and attached to the finished array, so its values must use
  // TYPE's c_type.
  NumericBuilder(std::shared_ptr<DataType> type, MemoryPool* pool = default_memory_pool())
      : ArrayBuilder(pool), type_(std::move(type)), data_builder_(pool) {}
  std::shared_ptr<DataType> type() const override { return type_; }

  Status Append(value_type value) {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppend(value);
    return Status::OK();
  }
  void UnsafeAppend(value_type value) {
    UnsafeAppendToBitmap(true);
    data_builder_.UnsafeAppend(value);
  }
  void UnsafeAppendNull() {
    UnsafeAppendToBitmap(false);
    // The zero placeholder keeps value i and validity bit i at the same index.
    data_builder_.UnsafeAppend(value_type{});
  }
  Status AppendValues(const value_type* values, int64_t length, const uint8_t* valid_bytes = nullptr) {
    COLUMNAR_RETURN_NOT_OK(Reserve(length));
    // Runs before the bitmap is touched, so a failure here returns without marking slots that have
    // no values.
    COLUMNAR_RETURN_NOT_OK(data_builder_.Append(values, length));
    if (valid_bytes == nullptr) {
      UnsafeAppendToBitmap(length, true);
    } else {
      // Any nonzero byte means valid: {1, 0, 5} gives valid, null, valid. The value supplied for
      // the null slot stays in the data buffer.
      for (int64_t i = 0; i < length; ++i) UnsafeAppendToBitmap(valid_bytes[i] != 0);
    }
    return Status::OK();
  }
  Status AppendValues(const std::vector<value_type>& values) {
    return AppendValues(values.data(), static_cast<int64_t>(values.size()));
  }
  Status AppendValues(const std::vector<std::optional<value_type>>& values) {
    // One reservation for the whole vector lets the loop use the unchecked appends.
    COLUMNAR_RETURN_NOT_OK(Reserve(static_cast<int64_t>(values.size())));
    for (const auto& value : values) {
      if (value) {
        UnsafeAppend(*value);
      } else {
        UnsafeAppendNull();
      }
    }
    return Status::OK();
  }
  Status AppendNull() override {
    COLUMNAR_RETURN_NOT_OK(Reserve(1));
    UnsafeAppendNull();
    return Status::OK();
  }
  Status AppendNulls(int64_t count) override {
    COLUMNAR_RETURN_NOT_OK(Reserve(count));
    // The zero fill can fail and the bitmap append returns no status, so the fill goes first. A
    // count of 0 writes no data.
    COLUMNAR_RETURN_NOT_OK(data_builder_.AppendZeros(count));
    UnsafeAppendToBitmap(count, false);
    return Status::OK();
  }
  Status AppendEmptyValue() override { return Append(value_type{}); }
  Status AppendEmptyValues(int64_t count) override {
    COLUMNAR_RETURN_NOT_OK(Reserve(count));
    COLUMNAR_RETURN_NOT_OK(data_builder_.AppendZeros(count));
    // Differs from AppendNulls only here: the zeros are marked valid.
    UnsafeAppendToBitmap(count, true);
    return Status::OK();
  }
  Status Reserve(int64_t additional) override {
    // Both stores need the room, as UnsafeAppend writes to each without growing the data.
    COLUMNAR_RETURN_NOT_OK(ArrayBuilder::Reserve(additional));
    return data_builder_.Reserve(additional);
  }
  // No bounds or validity check; i must be below the number of appended slots. A slot added by
  // AppendNull reads as zero.
  value_type GetValue(int64_t i) const { return data_builder_.data()[i]; }

  Status FinishInternal(std::shared_ptr<ArrayData>* out) override {
    std::shared_ptr<Buffer> bitmap;
    std::shared_ptr<Buffer> values;
    COLUMNAR_RETURN_NOT_OK(FinishBitmap(&bitmap));
    COLUMNAR_RETURN_NOT_OK(data_builder_.Finish(&values));
    *out = ArrayData::Make(type_, length_, std::vector<std::shared_ptr<Buffer>>{bitmap, values}, null_count_);
    // Must follow Make, which still reads length_ and null_count_ from the builder.
    Reset();
    return Status::OK();
  }
  void Reset() override {
    ArrayBuilder::Reset();
    data_builder_.Reset();
  }
  Result<std::shared_ptr<NumericArray<TYPE>>> FinishTyped() {
    std::shared_ptr<ArrayData> data;
    // On success the builder is already reset, so the next append starts a new array.
    COLUMNAR_RETURN_NOT_OK(FinishInternal(&data));
    return std::make_shared<NumericArray<TYPE>>(data);
  }

 private:
  std::shared_ptr<DataType> type_;
  TypedBufferBuilder<value_type> data_builder_;
};

// Adds no state or behaviour; both NumericBuilder constructors are inherited.
class DayTimeIntervalBuilder : public NumericBuilder<DayTimeIntervalType> {
 public:
  using NumericBuilder::NumericBuilder;
};

class MonthDayNanoIntervalBuilder : public NumericBuilder<MonthDayNanoIntervalType> {
 public:
  using NumericBuilder::NumericBuilder;
};

}  // namespace columnar
