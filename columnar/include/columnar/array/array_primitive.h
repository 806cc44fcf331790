/*
 * Flat arrays whose values sit in one buffer beside an optional validity bitmap: booleans packed
 * as bits and fixed-width C values. Constructors funnel into SetData, which lets the base class
 * take the data and then caches a pointer to the values. The boolean pointer stays at the buffer
 * start and the offset is added on each read, while the numeric pointer is moved once. Readers
 * return the stored value without looking at validity.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "columnar/array/array_base.h"

namespace columnar {

class BooleanArray : public Array {
 public:
  using TypeClass = BooleanType;
  using value_type = bool;
  explicit BooleanArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  BooleanArray(int64_t length, std::shared_ptr<Buffer> values, std::shared_ptr<Buffer> null_bitmap = nullptr,
               int64_t null_count = kUnknownNullCount, int64_t offset = 0);

  // The offset counts bits, so it is added here and not to the pointer. With offset 3, value 6 is
  // bit 9, which lies in the second byte.
  bool Value(int64_t i) const { return bit_util::GetBit(values_, i + data_->offset); }
  bool GetView(int64_t i) const { return Value(i); }
  const std::shared_ptr<Buffer>& values() const { return data_->buffers[1]; }
  int64_t true_count() const;
  int64_t false_count() const;

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data) {
    Array::SetData(data);
    // The values buffer may be absent, and then the pointer stays null instead of the missing
    // buffer being dereferenced.
    values_ = data->buffers[1] ? data->buffers[1]->data() : nullptr;
  }
  const uint8_t* values_ = nullptr;
};

// Fixed-width values of a C type: integers, floats, dates, times, timestamps, durations, month
// intervals.
template <typename TYPE>
class NumericArray : public Array {
 public:
  using TypeClass = TYPE;
  using value_type = typename TYPE::c_type;

  explicit NumericArray(const std::shared_ptr<ArrayData>& data) { SetData(data); }
  // Parameterless types only.
  NumericArray(int64_t length, std::shared_ptr<Buffer> values, std::shared_ptr<Buffer> null_bitmap = nullptr,
               int64_t null_count = kUnknownNullCount, int64_t offset = 0)
      : NumericArray(std::make_shared<TYPE>(), length, std::move(values), std::move(null_bitmap), null_count,
                     offset) {}
  NumericArray(std::shared_ptr<DataType> type, int64_t length, std::shared_ptr<Buffer> values,
               std::shared_ptr<Buffer> null_bitmap = nullptr, int64_t null_count = kUnknownNullCount,
               int64_t offset = 0) {
    // Buffer 0 is validity and buffer 1 is values; SetData reads the values from index 1, so this
    // order matters.
    SetData(ArrayData::Make(std::move(type), length,
                            std::vector<std::shared_ptr<Buffer>>{std::move(null_bitmap), std::move(values)},
                            null_count, offset));
  }

  value_type Value(int64_t i) const { return raw_values_[i]; }
  value_type GetView(int64_t i) const { return raw_values_[i]; }
  // Values start at the array offset.
  const value_type* raw_values() const { return raw_values_; }
  const std::shared_ptr<Buffer>& values() const { return data_->buffers[1]; }

  const value_type* begin() const { return raw_values_; }
  // The range covers `length()` slots from the array offset, null ones included.
  const value_type* end() const { return raw_values_ + length(); }

 protected:
  void SetData(const std::shared_ptr<ArrayData>& data) {
    // The base must take the data first, since accessors such as length() depend on it.
    Array::SetData(data);
    raw_values_ = data->GetValues<value_type>(1);
  }
  const value_type* raw_values_ = nullptr;
};

class DayTimeIntervalArray : public NumericArray<DayTimeIntervalType> {
 public:
  using NumericArray::NumericArray;
  using TypeType = DayTimeIntervalType::DayMilliseconds;
  TypeType GetValue(int64_t i) const { return Value(i); }
};

class MonthDayNanoIntervalArray : public NumericArray<MonthDayNanoIntervalType> {
 public:
  using NumericArray::NumericArray;
  using TypeType = MonthDayNanoIntervalType::MonthDayNanos;
  TypeType GetValue(int64_t i) const { return Value(i); }
};

}  // namespace columnar
