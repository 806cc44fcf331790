#include "result_set/numeric/decimal_to_numeric_accessor.h"

#include <cstring>
#include <string>

#include "columnar/array/array_decimal.h"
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
  throw core::DriverException("Decimal value does not fit in precision " + std::to_string(precision), "22003", 100);
}

[[noreturn]] void ThrowScale(int scale) {
  throw core::DriverException("Decimal value does not fit at scale " + std::to_string(scale), "22003", 100);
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

}  // namespace

DecimalToNumericAccessor::DecimalToNumericAccessor(std::shared_ptr<columnar::Array> column, bool wide,
                                                   int32_t precision, int32_t scale)
    : core::Accessor(core::CDataType_NUMERIC), column_(std::move(column)), wide_(wide), precision_(precision),
      scale_(scale) {}

size_t DecimalToNumericAccessor::GetColumnarData(core::ColumnBinding* binding, int64_t starting_row, int64_t cells,
                                                 int64_t&, bool, core::Diagnostics& diagnostics,
                                                 uint16_t* row_status_array) {
  const int precision = binding->precision >= 1 && binding->precision <= 37 ? binding->precision : kMaxDigits;
  const int target_scale = binding->scale;
  if (target_scale < 0 || target_scale > kMaxDigits) {
    throw core::DriverException("Scale " + std::to_string(target_scale) +
                                    " is outside the range representable as SQL_C_NUMERIC (0..38)",
                                "HY104", 100);
  }
  const auto& array = static_cast<const columnar::FixedSizeBinaryArray&>(*column_);
  auto* out = static_cast<uint8_t*>(binding->buffer);
  for (int64_t r = 0; r < cells; ++r) {
    const int64_t row = starting_row + r;
    if (array.IsNull(row)) {
      if (binding->indicator == nullptr) core::ThrowNullWithoutIndicator();
      binding->indicator[r] = core::kNullData;
      if (row_status_array != nullptr) row_status_array[r] = kRowSuccess;
      continue;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(array.GetValue(row));
    Int128 value = wide_ ? ReadWide(bytes, precision) : ReadNarrow(bytes);

    uint16_t status = kRowSuccess;
    if (target_scale > scale_) {
      const int raise = target_scale - scale_;
      if (raise > kMaxDigits - 1 || !FitsDigits(value, kMaxDigits - raise)) ThrowScale(target_scale);
      value *= static_cast<Int128>(PowerOfTen(raise));
    } else if (target_scale < scale_) {
      const int drop = scale_ - target_scale;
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
  const auto id = column->type_id();
  if (id == columnar::Type::DECIMAL128 || id == columnar::Type::DECIMAL256) {
    const auto& type = static_cast<const columnar::DecimalType&>(*column->type());
    const int32_t precision = type.precision() > kMaxDigits ? kMaxDigits : type.precision();
    return std::make_unique<DecimalToNumericAccessor>(column, id == columnar::Type::DECIMAL256, precision,
                                                      type.scale());
  }
  auto cast = columnar::compute::Cast(column, columnar::decimal128(38, 0), columnar::compute::CastOptions::Safe());
  if (!cast.ok()) {
    throw core::DriverException("Unsupported conversion from " + column->type()->ToString() + " to SQL_C_NUMERIC",
                                "07006", 100);
  }
  return std::make_unique<DecimalToNumericAccessor>(*cast, false, kMaxDigits, 0);
}

}  // namespace quorvantel::odbc
