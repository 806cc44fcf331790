#include "result_set/numeric/decimal_to_numeric_accessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "columnar/array/array_decimal.h"
#include "columnar/array/array_primitive.h"
#include "columnar/compute/cast.h"
#include "columnar/type.h"
#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/odbc_accessor.h"

namespace quorvantel::odbc {

namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

constexpr uint16_t kRowSuccess = 0;
constexpr uint16_t kRowSuccessWithInfo = 6;
constexpr int kMaxDigits = 38;

constexpr UInt128 PowerOfTen(int exponent) {
  UInt128 value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

UInt128 Magnitude(Int128 value) {
  return value < 0 ? UInt128{0} - static_cast<UInt128>(value) : static_cast<UInt128>(value);
}

bool FitsDigits(Int128 value, int digits) { return Magnitude(value) < PowerOfTen(digits); }

[[noreturn]] void ThrowPrecision(int precision) {
  throw core::DriverException("Decimal value does not fit in precision " + std::to_string(precision), "22003");
}

[[noreturn]] void ThrowScale(int scale) {
  throw core::DriverException("Decimal value does not fit at scale " + std::to_string(scale), "22003");
}

Int128 ReadNarrow(const uint8_t* bytes) {
  UInt128 value;
  std::memcpy(&value, bytes, sizeof(value));
  return static_cast<Int128>(value);
}

// A 256-bit value as 128 bits, when it has at most 38 digits.
Int128 ReadWide(const uint8_t* bytes, int precision) {
  uint64_t words[4];
  std::memcpy(words, bytes, sizeof(words));
  const uint64_t extension = (words[1] >> 63) != 0 ? ~uint64_t{0} : 0;
  if (words[2] != extension || words[3] != extension) ThrowPrecision(precision);
  Int128 value = ReadNarrow(bytes);
  if (!FitsDigits(value, kMaxDigits)) ThrowPrecision(precision);
  return value;
}

// An exact decimal: the unscaled value and the number of digits after the point.
struct ScaledValue {
  Int128 value;
  int scale;
};

// The shortest decimal that reads back as the floating-point value, which is the value the
// application sees as text; a value beyond 38 digits does not fit any precision.
template <typename T>
ScaledValue ReadFloating(T number, int precision) {
  if (!std::isfinite(number)) {
    throw core::DriverException(std::string("Numeric value out of range: ") +
                                    (std::isnan(number) ? "NaN" : number < 0 ? "-Infinity" : "Infinity") +
                                    " has no SQL_C_NUMERIC value",
                                "22003");
  }
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text), number, std::chars_format::scientific);
  const char* end = written.ptr;
  const char* e = std::find(static_cast<const char*>(text), end, 'e');
  bool negative = false;
  Int128 digits = 0;
  int count = 0;
  for (const char* p = text; p < e; ++p) {
    if (*p == '-') {
      negative = true;
    } else if (*p >= '0' && *p <= '9') {
      digits = digits * 10 + (*p - '0');
      ++count;
    }
  }
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
  // text is d.ddd × 10^exponent: the unscaled digits count (count - 1 - exponent) places after the point.
  int scale = count - 1 - exponent;
  if (scale < 0) {
    if (count - scale > kMaxDigits) ThrowPrecision(precision);
    digits *= static_cast<Int128>(PowerOfTen(-scale));
    scale = 0;
  }
  return ScaledValue{negative ? -digits : digits, scale};
}

}  // namespace

DecimalToNumericAccessor::DecimalToNumericAccessor(std::shared_ptr<columnar::Array> column, Source source,
                                                   int32_t precision, int32_t scale)
    : core::Accessor(core::CDataType_NUMERIC), column_(std::move(column)), source_(source), precision_(precision),
      scale_(scale) {}

size_t DecimalToNumericAccessor::GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells,
                                                 int64_t&, bool, core::Diagnostics& diagnostics,
                                                 uint16_t* row_status_array) {
  const int precision = binding->precision >= 1 && binding->precision <= 37 ? binding->precision : kMaxDigits;
  const int target_scale = binding->scale;
  if (target_scale < 0 || target_scale > kMaxDigits) {
    throw core::DriverException(
        "Scale " + std::to_string(target_scale) + " is outside the range representable as SQL_C_NUMERIC (0..38)",
        "HY104");
  }
  auto read = [&](int64_t row) -> ScaledValue {
    switch (source_) {
      case Source::kFloat:
        return ReadFloating(static_cast<const columnar::NumericArray<columnar::FloatType>&>(*column_).Value(row),
                            precision);
      case Source::kDouble:
        return ReadFloating(static_cast<const columnar::NumericArray<columnar::DoubleType>&>(*column_).Value(row),
                            precision);
      default: break;
    }
    const auto& array = static_cast<const columnar::FixedSizeBinaryArray&>(*column_);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(array.GetValue(row));
    return ScaledValue{source_ == Source::kDecimal256 ? ReadWide(bytes, precision) : ReadNarrow(bytes), scale_};
  };
  auto* out = static_cast<uint8_t*>(binding->buffer);
  for (int64_t r = 0; r < cells; ++r) {
    const int64_t row = starting_row + r;
    if (column_->IsNull(row)) {
      if (binding->indicator == nullptr) core::ThrowNullWithoutIndicator();
      binding->indicator[r] = core::kNullData;
      if (row_status_array != nullptr) row_status_array[r] = kRowSuccess;
      continue;
    }
    auto [value, source_scale] = read(row);

    uint16_t status = kRowSuccess;
    if (target_scale > source_scale) {
      const int raise = target_scale - source_scale;
      if (raise > kMaxDigits - 1 || !FitsDigits(value, kMaxDigits - raise)) ThrowScale(target_scale);
      value *= static_cast<Int128>(PowerOfTen(raise));
    } else if (target_scale < source_scale) {
      const int drop = source_scale - target_scale;
      bool lost = false;
      if (drop >= kMaxDigits + 1) {
        lost = true;
        value = 0;
      } else {
        // Truncation toward zero either way; only the warning depends on the remainder.
        const Int128 divisor = static_cast<Int128>(PowerOfTen(drop));
        lost = value % divisor != 0;
        value /= divisor;
      }
      if (lost) {
        diagnostics.AddWarning("Fractional truncation", "01S07", 400);
        status = kRowSuccessWithInfo;
      }
    }
    if (!FitsDigits(value, precision)) ThrowPrecision(precision);

    uint8_t* cell = out + r * kStructSize;
    std::memset(cell, 0, kStructSize);
    cell[0] = static_cast<uint8_t>(precision_);
    cell[1] = static_cast<uint8_t>(static_cast<int8_t>(target_scale));
    cell[2] = value >= 0 ? 1 : 0;
    UInt128 magnitude = Magnitude(value);
    for (int i = 0; i < 16; ++i) {
      cell[3 + i] = static_cast<uint8_t>(magnitude & 0xFF);
      magnitude >>= 8;
    }
    if (binding->indicator != nullptr) binding->indicator[r] = static_cast<int64_t>(kStructSize);
    if (row_status_array != nullptr) row_status_array[r] = status;
  }
  return static_cast<size_t>(cells < 0 ? 0 : cells);
}

std::unique_ptr<core::Accessor> MakeNumericAccessor(const std::shared_ptr<columnar::Array>& column) {
  using Source = DecimalToNumericAccessor::Source;
  const auto id = column->type_id();
  if (id == columnar::Type::DECIMAL128 || id == columnar::Type::DECIMAL256) {
    const auto& type = static_cast<const columnar::DecimalType&>(*column->type());
    const int32_t precision = type.precision() > kMaxDigits ? kMaxDigits : type.precision();
    return std::make_unique<DecimalToNumericAccessor>(
        column, id == columnar::Type::DECIMAL256 ? Source::kDecimal256 : Source::kDecimal128, precision,
        type.scale());
  }
  // Floating point converts per value at the binding's scale: a cast to a fixed scale first would
  // round (2.5 to 3) before the binding is known.
  if (id == columnar::Type::FLOAT) return std::make_unique<DecimalToNumericAccessor>(column, Source::kFloat, 7, 0);
  if (id == columnar::Type::DOUBLE) return std::make_unique<DecimalToNumericAccessor>(column, Source::kDouble, 15, 0);
  auto cast = columnar::compute::Cast(column, columnar::decimal128(38, 0), columnar::compute::CastOptions::Safe());
  if (!cast.ok()) {
    throw core::DriverException("Unsupported conversion from " + column->type()->ToString() + " to SQL_C_NUMERIC",
                                "07006");
  }
  return std::make_unique<DecimalToNumericAccessor>(*cast, Source::kDecimal128, kMaxDigits, 0);
}

}  // namespace quorvantel::odbc
