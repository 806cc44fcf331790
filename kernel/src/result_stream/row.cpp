/*
 * Reads single cells of a columnar record batch and turns them into C++ values. Every getter takes
 * the same path: cell() checks the column index and the null state, the getter compares the
 * column's type id with those it accepts, and only then is the value read. A null cell ends as an
 * empty optional, a bad index or type as an invalid-argument error. The integer getters are
 * stamped out by two macros over signed_cell and unsigned_cell, and decimal text is put together
 * by scale_digits. Nothing is kept between calls.
 */
#include "result_stream/row.h"

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_primitive.h"
#include "columnar/util/formatting.h"

namespace quorvantel_sql_kernel::result_stream {
namespace {

using columnar::Type;

// The cast is unchecked: the caller must have matched the array's type id to ArrowType first, and
// have ruled out a null cell, whose stored value means nothing.
template <class ArrowType>
auto value_of(const columnar::Array& array, std::int64_t row) {
  return static_cast<const columnar::NumericArray<ArrowType>&>(array).Value(row);
}

// Signed cell of Int8..Int64 up to `widest` (by type id), sign-extended.
std::optional<std::int64_t> signed_cell(const columnar::Array& array, std::int64_t row, Type::type widest) {
  // Each wider type needs a wider limit. With `widest` INT32, an INT16 column is read and an INT64
  // one falls through to no value, which the getter reports as a type mismatch rather than cutting
  // the number down.
  const Type::type id = array.type_id();
  if (id == Type::INT8) return value_of<columnar::Int8Type>(array, row);
  if (id == Type::INT16 && widest != Type::INT8) return value_of<columnar::Int16Type>(array, row);
  if (id == Type::INT32 && (widest == Type::INT32 || widest == Type::INT64)) return value_of<columnar::Int32Type>(array, row);
  if (id == Type::INT64 && widest == Type::INT64) return value_of<columnar::Int64Type>(array, row);
  return std::nullopt;
}

// The unsigned counterpart, zero-extending. Signed columns are not accepted here, nor unsigned
// ones in signed_cell, even where the value itself would fit.
std::optional<std::uint64_t> unsigned_cell(const columnar::Array& array, std::int64_t row, Type::type widest) {
  const Type::type id = array.type_id();
  if (id == Type::UINT8) return value_of<columnar::UInt8Type>(array, row);
  if (id == Type::UINT16 && widest != Type::UINT8) return value_of<columnar::UInt16Type>(array, row);
  if (id == Type::UINT32 && (widest == Type::UINT32 || widest == Type::UINT64)) return value_of<columnar::UInt32Type>(array, row);
  if (id == Type::UINT64 && widest == Type::UINT64) return value_of<columnar::UInt64Type>(array, row);
  return std::nullopt;
}

// Decimal text of an unscaled integer given as its decimal digits and sign.
std::string scale_digits(bool negative, std::string digits, std::int32_t precision, std::int32_t scale) {
  if (precision > 0 && digits.size() > static_cast<std::size_t>(precision)) digits.resize(static_cast<std::size_t>(precision));
  const std::string sign = negative ? "-" : "";
  if (scale == 0) return sign + digits;
  // A negative scale multiplies by a power of ten: digits "12" with scale -3 give "12000".
  // Widening to 64 bits before negating keeps the smallest 32-bit scale from overflowing.
  if (scale < 0) return sign + digits + std::string(static_cast<std::size_t>(-static_cast<std::int64_t>(scale)), '0');
  const auto places = static_cast<std::size_t>(scale);
  // More digits than decimal places, so the point falls inside them: "12345" with scale 2 gives
  // "123.45".
  if (places < digits.size()) {
    return sign + digits.substr(0, digits.size() - places) + "." + digits.substr(digits.size() - places);
  }
  // All digits lie behind the point, and zeros fill the gap: "5" with scale 3 gives "0.005". With
  // as many digits as places there is no gap, so "45" with scale 2 gives "0.45".
  return sign + "0." + std::string(places - digits.size(), '0') + digits;
}

}  // namespace

kernel_error::Result<const columnar::Array*> Row::cell(std::size_t column, bool& null) const {
  // This has to come before the index is narrowed to int for the batch. Only the column is
  // checked; the row number must already lie within the batch.
  if (column >= static_cast<std::size_t>(batch_.num_columns())) {
    return Error::invalid_argument().format("column index {} out of range (batch has {} columns)", column,
                                            batch_.num_columns());
  }
  const columnar::Array* array = batch_.column(static_cast<int>(column)).get();
  null = array->IsNull(row_);
  return array;
}

// Looks the column up again without a range check, so it may be called only after cell() has
// accepted the same index.
Row::Error Row::mismatch(std::size_t column, std::string_view expected) const {
  return Error::invalid_argument().format("column {} type mismatch: expected {}, got {}", column, expected,
                                          batch_.column(static_cast<int>(column))->type()->ToDisplayString());
}

// Declares `is_null` and `array` in the getter's own scope, so it can stand only once in a
// function. The null return comes before any type check: a null cell in a column of the wrong type
// gives no value, not a mismatch error.
#define ROW_CELL_OR_RETURN(column)           \
  bool is_null = false;                      \
  KERNEL_TRY_ASSIGN(const columnar::Array* array, cell(column, is_null)); \
  if (is_null) return std::nullopt

// The cast down to CTYPE loses nothing because WIDEST is the type of the same width: get_i16
// passes INT16, so the 64-bit value came from at most 16 bits. Keep the two in step when adding a
// getter.
#define ROW_SIGNED_GETTER(NAME, CTYPE, WIDEST, EXPECTED)                           \
  Row::Value<CTYPE> Row::NAME(std::size_t column) const {                          \
    ROW_CELL_OR_RETURN(column);                                                    \
    auto value = signed_cell(*array, row_, WIDEST);                                \
    if (!value) return mismatch(column, EXPECTED);                                 \
    return std::optional<CTYPE>(static_cast<CTYPE>(*value));                       \
  }
#define ROW_UNSIGNED_GETTER(NAME, CTYPE, WIDEST, EXPECTED)                         \
  Row::Value<CTYPE> Row::NAME(std::size_t column) const {                          \
    ROW_CELL_OR_RETURN(column);                                                    \
    auto value = unsigned_cell(*array, row_, WIDEST);                              \
    if (!value) return mismatch(column, EXPECTED);                                 \
    return std::optional<CTYPE>(static_cast<CTYPE>(*value));                       \
  }

// The last argument is only the text of the mismatch error; it has to be kept in line with what
// the WIDEST argument lets through.
ROW_SIGNED_GETTER(get_i8, std::int8_t, Type::INT8, "Int8")
ROW_SIGNED_GETTER(get_i16, std::int16_t, Type::INT16, "Int{8,16}")
ROW_SIGNED_GETTER(get_i32, std::int32_t, Type::INT32, "Int{8,16,32}")
ROW_SIGNED_GETTER(get_i64, std::int64_t, Type::INT64, "Int{8,16,32,64}")
ROW_UNSIGNED_GETTER(get_u8, std::uint8_t, Type::UINT8, "UInt8")
ROW_UNSIGNED_GETTER(get_u16, std::uint16_t, Type::UINT16, "UInt{8,16}")
ROW_UNSIGNED_GETTER(get_u32, std::uint32_t, Type::UINT32, "UInt{8,16,32}")
ROW_UNSIGNED_GETTER(get_u64, std::uint64_t, Type::UINT64, "UInt{8,16,32,64}")

Row::Value<float> Row::get_f32(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  // A Float64 column is refused, since narrowing it could lose precision.
  if (array->type_id() != Type::FLOAT) return mismatch(column, "Float32");
  return std::optional<float>(value_of<columnar::FloatType>(*array, row_));
}

Row::Value<double> Row::get_f64(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  // Every float has an exact double, so this widening changes no value.
  if (array->type_id() == Type::FLOAT) return std::optional<double>(value_of<columnar::FloatType>(*array, row_));
  if (array->type_id() == Type::DOUBLE) return std::optional<double>(value_of<columnar::DoubleType>(*array, row_));
  return mismatch(column, "Float{32,64}");
}

Row::Value<bool> Row::get_bool(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  if (array->type_id() != Type::BOOL) return mismatch(column, "Boolean");
  // Booleans have an array class of their own, so value_of, which casts to a NumericArray, does
  // not fit.
  return std::optional<bool>(static_cast<const columnar::BooleanArray&>(*array).Value(row_));
}

Row::Value<std::string_view> Row::get_str(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  // The two string types differ in their array class, so each needs its own cast. The result is a
  // view into the array, not a copy.
  if (array->type_id() == Type::STRING) {
    return std::optional<std::string_view>(static_cast<const columnar::StringArray&>(*array).GetView(row_));
  }
  if (array->type_id() == Type::LARGE_STRING) {
    return std::optional<std::string_view>(static_cast<const columnar::LargeStringArray&>(*array).GetView(row_));
  }
  return mismatch(column, "Utf8/LargeUtf8");
}

Row::Value<std::span<const std::uint8_t>> Row::get_bytes(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  std::string_view view;
  if (array->type_id() == Type::BINARY) {
    view = static_cast<const columnar::BinaryArray&>(*array).GetView(row_);
  } else if (array->type_id() == Type::LARGE_BINARY) {
    view = static_cast<const columnar::LargeBinaryArray&>(*array).GetView(row_);
  } else {
    return mismatch(column, "Binary/LargeBinary");
  }
  // A zero-length value comes back as an optional holding an empty span, which keeps it apart from
  // a null cell.
  return std::optional<std::span<const std::uint8_t>>(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(view.data()), view.size()));
}

Row::Value<statement::CivilDate> Row::get_date(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  std::int64_t days = 0;
  if (array->type_id() == Type::DATE32) {
    days = value_of<columnar::Date32Type>(*array, row_);
  } else if (array->type_id() == Type::DATE64) {
    // Date64 counts milliseconds, 86,400,000 to a day. Rounding down matters before 1970: -1 ms
    // belongs to day -1 (1969-12-31), while plain division would give day 0.
    days = columnar::format::FloorDiv(value_of<columnar::Date64Type>(*array, row_), 86'400'000);
  } else {
    return mismatch(column, "Date32/Date64");
  }
  return statement::civil_from_days(days);
}

Row::Value<statement::CivilDateTime> Row::get_timestamp(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  if (array->type_id() != Type::TIMESTAMP) return mismatch(column, "Timestamp");
  const auto& type = static_cast<const columnar::TimestampType&>(*array->type());
  // The stored count means nothing without the column's unit, so the units per second go along,
  // 1,000 for milliseconds for example. Any time zone named by the type is not consulted.
  return statement::civil_from_epoch(value_of<columnar::TimestampType>(*array, row_), columnar::format::UnitsPerSecond(type.unit()));
}

Row::Value<std::string> Row::get_decimal(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  if (array->type_id() != Type::DECIMAL128 && array->type_id() != Type::DECIMAL256) {
    return mismatch(column, "Decimal128/Decimal256");
  }
  const auto& type = static_cast<const columnar::DecimalType&>(*array->type());
  std::string digits = array->type_id() == Type::DECIMAL128
                           ? static_cast<const columnar::Decimal128Array&>(*array).GetValue(row_).ToIntegerString()
                           : static_cast<const columnar::Decimal256Array&>(*array).GetValue(row_).ToIntegerString();
  // The sign is taken off first because scale_digits places the point by counting digits. Unscaled
  // -5 with scale 2 becomes "-0.05"; with the sign left in the text it would come out as "0.-5".
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.erase(0, 1);
  return std::optional<std::string>(scale_digits(negative, std::move(digits), type.precision(), type.scale()));
}

Row::Value<std::string> Row::get_interval(std::size_t column) const {
  ROW_CELL_OR_RETURN(column);
  switch (array->type_id()) {
    case Type::STRING:
      return std::optional<std::string>(static_cast<const columnar::StringArray&>(*array).GetString(row_));
    case Type::LARGE_STRING:
      return std::optional<std::string>(static_cast<const columnar::LargeStringArray&>(*array).GetString(row_));
    case Type::INTERVAL_MONTHS:
    case Type::INTERVAL_DAY_TIME:
    case Type::INTERVAL_MONTH_DAY_NANO:
      // Slicing to one row makes the array print just this cell. The result is the type's name, a
      // line break and the array's printed form, so callers get descriptive text here, not the
      // bare interval that a string column gives.
      return std::optional<std::string>(array->type()->ToDisplayString() + "\n" + array->Slice(row_, 1)->ToString());
    default:
      return mismatch(column, "Utf8/Interval");
  }
}

}  // namespace quorvantel_sql_kernel::result_stream
