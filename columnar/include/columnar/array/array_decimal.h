/*
 * Typed reading of decimal columns on top of the fixed-size binary array: the template fetches the
 * bytes of a slot, builds the value class from them and takes precision and scale from the array's
 * type, while the four classes at the end only pick the type and value class for each width.
 */
#pragma once

#include <memory>
#include <string>

#include "columnar/array/array_binary.h"
#include "columnar/util/decimal.h"

namespace columnar {

// Decimal arrays hold raw little-endian two's complement words; `GetValue` reads one as a decimal
// object and `FormatValue` gives Arrow's text with the type's scale.
template <typename TYPE, typename VALUE>
class BaseDecimalArray : public FixedSizeBinaryArray {
 public:
  using TypeClass = TYPE;
  using ValueType = VALUE;
  explicit BaseDecimalArray(const std::shared_ptr<ArrayData>& data) : FixedSizeBinaryArray(data) {}

  // Makes no null check of its own, so test validity first.
  VALUE GetValue(int64_t i) const { return VALUE(FixedSizeBinaryArray::GetValue(i)); }
  int32_t precision() const { return static_cast<const DecimalType&>(*type()).precision(); }
  int32_t scale() const { return static_cast<const DecimalType&>(*type()).scale(); }
  // With scale 2, a stored 12345 reads as 123.45.
  std::string FormatValue(int64_t i) const { return GetValue(i).ToString(scale()); }
};

class Decimal32Array : public BaseDecimalArray<Decimal32Type, Decimal32> {
 public:
  using BaseDecimalArray::BaseDecimalArray;
};
class Decimal64Array : public BaseDecimalArray<Decimal64Type, Decimal64> {
 public:
  using BaseDecimalArray::BaseDecimalArray;
};
class Decimal128Array : public BaseDecimalArray<Decimal128Type, Decimal128> {
 public:
  using BaseDecimalArray::BaseDecimalArray;
};
class Decimal256Array : public BaseDecimalArray<Decimal256Type, Decimal256> {
 public:
  using BaseDecimalArray::BaseDecimalArray;
};

}  // namespace columnar
