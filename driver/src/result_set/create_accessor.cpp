/*
 * Chooses and builds the accessor that reads one Arrow column as a given C type. CreateAccessor
 * tries the special routes in order (geospatial, numeric, timestamp, time, text, date) and leaves
 * the rest to NaturalOrCast, which reads a matching column directly or casts it first. Accessors
 * take a raw array pointer, so an array made on the way is handed to an owning wrapper together
 * with the accessor that reads it. Further wrappers mark single rows as truncated or refused,
 * which lets the other rows of the column still be read.
 */
#include "result_set/create_accessor.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/compute/cast.h"
#include "columnar/type.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/cast_accessors.h"
#include "result_set/accessors/direct_formatting_accessor.h"
#include "result_set/accessors/natural_accessors.h"
#include "result_set/accessors/text_formats.h"
#include "result_set/geometry/wkb_to_ewkb.h"
#include "result_set/geospatial_tags.h"
#include "result_set/json/json_emitter_accessor.h"
#include "result_set/json/map_text_accessor.h"
#include "result_set/json/scalar_to_json.h"
#include "result_set/numeric/decimal_to_numeric_accessor.h"
#include "result_set/odbc_type_util.h"
#include "result_set/timezone/zoned_timestamp.h"

namespace quorvantel::odbc {

namespace {

using columnar::Type;
using core::CDataType;
using core::DriverException;
namespace cast = columnar::compute;

template <typename T>
using Numeric = columnar::NumericArray<T>;

[[noreturn]] void ThrowUnsupported(const columnar::Array& array, CDataType c) {
  throw DriverException(
      "Unsupported conversion from " + array.type()->ToString() + " to C type " + std::to_string(static_cast<int>(c)),
      "07006");
}

// The cast is unchecked, so the column must already be known to be a TIMESTAMP. The reference
// points into the column's type and is good only as long as that type lives.
const std::string& ZoneOf(const columnar::Array& column) {
  return static_cast<const columnar::TimestampType&>(*column.type()).timezone();
}

// The digits go to a local array first because the caller's buffer may be shorter than the number.
// The longest 64-bit value, -9223372036854775808, has 20 characters, so 24 bytes are enough for
// to_chars. The full length is returned even when the copy was cut: 20 digits into a capacity of 8
// store 8 bytes and return 20.
template <typename ArrayT>
std::unique_ptr<core::Accessor> MakeIntFormatter(const columnar::Array* array) {
  return MakeDirectFormattingAccessor<ArrayT>(array, [](const ArrayT* a, int64_t row, char* out, size_t capacity) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), a->Value(row));
    size_t length = static_cast<size_t>(result.ptr - digits);
    std::memcpy(out, digits, std::min(length, capacity));
    // An exact fit leaves no byte for the terminator: 5 digits in a capacity of 5 are stored
    // without one.
    if (length < capacity) out[length] = '\0';
    return static_cast<int>(length);
  }, true);
}

// FLOAT values are widened to double so that both types share one formatter; the precision from
// DirectCharAccessor, 7 for FLOAT and 15 for DOUBLE, is what keeps them apart.
template <typename ArrayT>
std::unique_ptr<core::Accessor> MakeFloatFormatter(const columnar::Array* array, int precision) {
  return MakeDirectFormattingAccessor<ArrayT>(
      array, [precision](const ArrayT* a, int64_t row, char* out, size_t capacity) {
        return FormatFloatingPoint(static_cast<double>(a->Value(row)), precision, out, capacity);
      });
}

template <typename ArrayT>
std::unique_ptr<core::Accessor> MakeTimeFormatter(const columnar::Array* array, int unit) {
  return MakeDirectFormattingAccessor<ArrayT>(array, [unit](const ArrayT* a, int64_t row, char* out, size_t) {
    return FormatTimeOfDayText(static_cast<int64_t>(a->Value(row)), unit, out);
  });
}

// Units are plain ints here: 0 for seconds, 1 for milliseconds, 2 for microseconds, 3 for
// nanoseconds. A type without a unit also gives 0, so the result means something only for the
// types listed.
int TimeUnitOf(const columnar::Array& array) {
  switch (array.type_id()) {
    case Type::TIME32:
    case Type::TIME64: return static_cast<const columnar::TimeType&>(*array.type()).unit();
    case Type::TIMESTAMP: return static_cast<const columnar::TimestampType&>(*array.type()).unit();
    case Type::DURATION: return static_cast<const columnar::DurationType&>(*array.type()).unit();
    default: return 0;
  }
}

// Last resort for text: the whole column is cast to strings, and if that fails for whatever reason
// it is rendered as JSON instead. Only when both fail does the column have no text form, and the
// error then carries the JSON step's status.
std::unique_ptr<core::Accessor> CastToText(const std::shared_ptr<columnar::Array>& column, CDataType c) {
  auto text = cast::Cast(column, columnar::utf8(), cast::CastOptions::Safe());
  if (text.ok()) {
    std::shared_ptr<columnar::Array> strings = *text;
    // The accessor is built from the raw pointer before the shared pointer is moved into the
    // wrapper. The move changes the owner and not the array's address, so the pointer stays good.
    auto inner = MakeNaturalAccessor(strings.get(), c);
    return std::make_unique<CastOwningAccessor>(c, std::move(strings), std::move(inner));
  }
  auto json = core::ConvertToJson(column);
  if (!json.ok()) {
    throw DriverException::General("Failed to convert column to string: " + json.status().ToString());
  }
  std::shared_ptr<columnar::Array> strings = *json;
  auto inner = MakeNaturalAccessor(strings.get(), c);
  return std::make_unique<CastOwningAccessor>(c, std::move(strings), std::move(inner));
}

// SQL_C_CHAR straight from the column, or null when the type goes to the text fallback.
std::unique_ptr<core::Accessor> DirectCharAccessor(const std::shared_ptr<columnar::Array>& column) {
  const columnar::Array* a = column.get();
  // Formatters run per cell on the column's own array, so no converted copy of the column is made
  // for the types listed. Scale and unit are captured by value because the lambdas outlive this
  // call.
  switch (column->type_id()) {
    case Type::BOOL:
      return MakeDirectFormattingAccessor<columnar::BooleanArray>(
          a, [](const columnar::BooleanArray* array, int64_t row, char* out, size_t) {
            out[0] = array->Value(row) ? '1' : '0';
            out[1] = '\0';
            return 1;
          });
    case Type::INT8: return MakeIntFormatter<Numeric<columnar::Int8Type>>(a);
    case Type::INT16: return MakeIntFormatter<Numeric<columnar::Int16Type>>(a);
    case Type::INT32: return MakeIntFormatter<Numeric<columnar::Int32Type>>(a);
    case Type::INT64: return MakeIntFormatter<Numeric<columnar::Int64Type>>(a);
    case Type::UINT8: return MakeIntFormatter<Numeric<columnar::UInt8Type>>(a);
    case Type::UINT16: return MakeIntFormatter<Numeric<columnar::UInt16Type>>(a);
    case Type::UINT32: return MakeIntFormatter<Numeric<columnar::UInt32Type>>(a);
    case Type::UINT64: return MakeIntFormatter<Numeric<columnar::UInt64Type>>(a);
    case Type::FLOAT: return MakeFloatFormatter<Numeric<columnar::FloatType>>(a, 7);
    case Type::DOUBLE: return MakeFloatFormatter<Numeric<columnar::DoubleType>>(a, 15);
    case Type::DECIMAL128: {
      int32_t scale = static_cast<const columnar::DecimalType&>(*column->type()).scale();
      return MakeDirectFormattingAccessor<columnar::Decimal128Array>(
          a, [scale](const columnar::Decimal128Array* array, int64_t row, char* out, size_t capacity) {
            return FormatDecimalCell(array->GetValue(row), scale, out, capacity);
          },
          true);
    }
    case Type::STRING: return std::make_unique<DirectStringAccessor>(a);
    case Type::BINARY:
      return MakeDirectFormattingAccessor<columnar::BinaryArray>(
          a, [](const columnar::BinaryArray* array, int64_t row, char* out, size_t capacity) {
            auto view = array->GetView(row);
            int length = FormatHexText(reinterpret_cast<const uint8_t*>(view.data()), view.size(), out, capacity);
            if (static_cast<size_t>(length) < capacity) out[length] = '\0';
            return length;
          });
    case Type::DATE32:
      return MakeDirectFormattingAccessor<Numeric<columnar::Date32Type>>(
          a, [](const Numeric<columnar::Date32Type>* array, int64_t row, char* out, size_t) {
            return FormatDate32Text(array->Value(row), out);
          });
    case Type::DATE64:
      return MakeDirectFormattingAccessor<Numeric<columnar::Date64Type>>(
          a, [](const Numeric<columnar::Date64Type>* array, int64_t row, char* out, size_t) {
            return FormatDate64Text(array->Value(row), out);
          });
    case Type::TIME32: return MakeTimeFormatter<Numeric<columnar::Time32Type>>(a, TimeUnitOf(*column));
    case Type::TIME64: return MakeTimeFormatter<Numeric<columnar::Time64Type>>(a, TimeUnitOf(*column));
    case Type::INTERVAL_MONTHS:
      return MakeDirectFormattingAccessor<Numeric<columnar::MonthIntervalType>>(
          a, [](const Numeric<columnar::MonthIntervalType>* array, int64_t row, char* out, size_t) {
            return FormatMonthIntervalText(array->Value(row), out);
          });
    case Type::INTERVAL_DAY_TIME:
      return MakeDirectFormattingAccessor<columnar::DayTimeIntervalArray>(
          a, [](const columnar::DayTimeIntervalArray* array, int64_t row, char* out, size_t) {
            auto value = array->Value(row);
            // Days are folded into milliseconds, hence unit 1: 1 day and 500 ms become 86400500.
            // The widening must come before the multiplication, since 25 days are already
            // 2160000000 ms, more than 32 bits hold.
            return FormatDurationText(static_cast<int64_t>(value.days) * 86400000 + value.milliseconds, 1, out);
          });
    case Type::DURATION: {
      int unit = TimeUnitOf(*column);
      return MakeDirectFormattingAccessor<Numeric<columnar::DurationType>>(
          a, [unit](const Numeric<columnar::DurationType>* array, int64_t row, char* out, size_t) {
            return FormatDurationText(array->Value(row), unit, out);
          });
    }
    case Type::TIMESTAMP: return TimestampToString(column, core::CDataType_CHAR);
    default: return nullptr;
  }
}

// Null means that the type has no wide formatter of its own and CharacterAccessor goes on to
// CastToText; integers, dates and times take that way.
std::unique_ptr<core::Accessor> WideCharAccessor(const std::shared_ptr<columnar::Array>& column) {
  switch (column->type_id()) {
    case Type::BOOL: return MakeBooleanTextAccessor(column);
    case Type::FLOAT: return MakeFloatTextAccessor(column);
    case Type::DOUBLE: return MakeDoubleTextAccessor(column);
    // Arrow's own decimal text switches to an exponent form (1E-10) that applications reading
    // decimals as wide text cannot parse; wide text gets the same digits as SQL_C_CHAR.
    case Type::DECIMAL128: return MakeDecimalTextAccessor(column);
    case Type::STRING: return MakeNaturalAccessor(column.get(), core::CDataType_WCHAR);
    case Type::BINARY: return MakeBinaryHexTextAccessor(column);
    case Type::LARGE_BINARY: return MakeLargeBinaryHexTextAccessor(column);
    case Type::FIXED_SIZE_BINARY: return MakeFixedSizeBinaryHexTextAccessor(column);
    case Type::TIMESTAMP: return TimestampToString(column, core::CDataType_WCHAR);
    case Type::INTERVAL_MONTHS: return MakeMonthIntervalTextAccessor(column);
    case Type::INTERVAL_DAY_TIME: return MakeDayTimeIntervalTextAccessor(column);
    case Type::DURATION: return MakeDurationTextAccessor(column, TimeUnitOf(*column));
    default: return nullptr;
  }
}

// Nested columns are tried as JSON first, and a MAP the emitter declines gets its own text
// accessor. Other nested columns it declines still reach CastToText, whose second step is JSON
// too. SQL_C_CHAR gets here only after DirectCharAccessor has returned null.
std::unique_ptr<core::Accessor> CharacterAccessor(const std::shared_ptr<columnar::Array>& column, CDataType c) {
  const Type::type t = column->type_id();
  if (t == Type::LIST || t == Type::STRUCT || t == Type::MAP || t == Type::LARGE_LIST) {
    if (auto emitter = MakeJsonEmitterAccessor(column, c)) return emitter;
    if (t == Type::MAP) return MakeMapTextAccessor(column, c);
  }
  if (c == core::CDataType_WCHAR) {
    if (auto accessor = WideCharAccessor(column)) return accessor;
  }
  return CastToText(column, c);
}

// Rows that held a value before a lenient cast and hold none after it; empty when there are none.
std::vector<uint8_t> RefusedRows(const columnar::Array& source, const columnar::Array& converted) {
  // Both arrays must have the same length, as rows are compared by position. A row that was null
  // to begin with is not a refusal: [1, null, 300] cast to 8-bit integers gives [1, null, null],
  // and the result is {0, 0, 1}. The vector is sized at the first refusal, so callers can use
  // empty() as the test for none.
  std::vector<uint8_t> refused;
  for (int64_t row = 0; row < source.length(); ++row) {
    if (source.IsNull(row) || !converted.IsNull(row)) continue;
    if (refused.empty()) refused.resize(static_cast<size_t>(source.length()), 0);
    refused[static_cast<size_t>(row)] = 1;
  }
  return refused;
}

// Casts the whole column strictly first and looks at single rows only if that fails. For a 64-bit
// column read as SQL_C_SLONG, one cell of 5000000000 is beyond 2147483647 and fails the strict
// cast; the lenient cast then turns that cell into null, RefusedRows finds it, and reading it
// raises 22003 while its neighbours are delivered.
std::unique_ptr<core::Accessor> NaturalOrCast(const std::shared_ptr<columnar::Array>& column, CDataType c) {
  const Type::type t = column->type_id();
  // A C type with no Arrow counterpart leaves this empty instead of letting the lookup's exception
  // out, so that the caller gets the 07006 error naming the column's type.
  std::optional<Type::type> a;
  try {
    a = core::util::ConvertCToArrowType(c);
  } catch (const DriverException&) {
  }
  // DATE32 counts as a match for DATE64 because MakeNaturalAccessor picks its date accessor by the
  // array's own type and reads either without a cast.
  if (a && (t == *a || (t == Type::DATE32 && *a == Type::DATE64))) {
    if (auto natural = MakeNaturalAccessor(column.get(), c)) return natural;
  }
  if (!a) ThrowUnsupported(*column, c);
  std::shared_ptr<columnar::DataType> target;
  try {
    target = core::util::GetDefaultDataTypeForTypeId(*a);
  } catch (const DriverException&) {
    ThrowUnsupported(*column, c);
  }
  // Nested values have no cast to a scalar target; they are refused before any cast looks at
  // their buffers.
  if (columnar::is_nested(t) || t == Type::DICTIONARY || t == Type::EXTENSION) ThrowUnsupported(*column, c);
  std::vector<uint8_t> flags;
  // A safe cast refuses to drop a fraction, so for integer targets fractions are cut beforehand
  // and the rows concerned are marked in `flags`. Such a cell then delivers its whole part with a
  // truncation notice instead of failing the cast.
  std::shared_ptr<columnar::Array> source = columnar::is_integer(*a) ? TruncateFractionalValues(column, flags) : column;
  cast::CastOptions options = cast::CastOptions::Safe();
  // Some integers have no exact floating-point form, for example 9007199254740993 (2^53 + 1) as a
  // double. This option accepts the nearest value where the safe cast would refuse it.
  if (c == core::CDataType_FLOAT || c == core::CDataType_DOUBLE) options.allow_float_truncate = true;
  auto converted = cast::Cast(source, target, options);
  std::vector<uint8_t> refused;
  if (!converted.ok()) {
    // The types convert but some values do not (out of range, NaN, text that is no number):
    // those cells alone fail when they are read, the others deliver their values.
    if (!converted.status().IsInvalid()) ThrowUnsupported(*column, c);
    options.on_failure = cast::CastFailure::kNull;
    converted = cast::Cast(source, target, options);
    if (!converted.ok()) ThrowUnsupported(*column, c);
    // The comparison uses the array that went into the cast, which for integer targets is the one
    // with its fractions already cut.
    refused = RefusedRows(*source, **converted);
    // The strict cast failed, yet no row lost its value, so the failure cannot be pinned on any
    // cell and the whole conversion is refused.
    if (refused.empty()) ThrowUnsupported(*column, c);
  }
  std::shared_ptr<columnar::Array> result = *converted;
  std::unique_ptr<core::Accessor> inner = MakeNaturalAccessor(result.get(), c);
  if (inner == nullptr) ThrowUnsupported(*column, c);
  // The flags may be empty (no integer target) or all zero (nothing was cut); both mean that no
  // truncation wrapper is needed.
  const bool truncated = std::any_of(flags.begin(), flags.end(), [](uint8_t flag) { return flag != 0; });
  if (refused.empty()) {
    if (truncated) {
      return std::make_unique<TruncatingIntAccessor>(c, std::move(result), std::move(flags), std::move(inner));
    }
    return std::make_unique<CastOwningAccessor>(c, std::move(result), std::move(inner));
  }
  // With both kinds of rows the wrappers are nested, refusal outside and truncation inside, so a
  // refused row is caught before its truncation flag matters. `result` is copied here and not
  // moved because the outer wrapper needs it as well.
  if (truncated) inner = std::make_unique<TruncatingIntAccessor>(c, result, std::move(flags), std::move(inner));
  // The SQLSTATE depends on the source: 22018 for text that cannot be read as the target, 22003
  // for a value out of its range. One message serves all refused rows, so it names the types and
  // not the value.
  const bool from_text = t == Type::STRING || t == Type::LARGE_STRING;
  std::string message = std::string(from_text ? "Invalid character value for cast specification"
                                              : "Numeric value out of range") +
                        ": a " + column->type()->ToString() + " value does not convert to C type " +
                        std::to_string(static_cast<int>(c));
  return std::make_unique<RefusingCastAccessor>(c, std::move(result), std::move(refused), std::move(message),
                                                from_text ? "22018" : "22003", std::move(inner));
}

// Sources ODBC converts to SQL_C_TYPE_DATE: dates, timestamps and text (parsed). Numbers, binary,
// times and the rest have no date (07006), rather than being read as a count of days or milliseconds.
bool ConvertsToDate(Type::type t) {
  // NA is accepted because such a column holds nothing but nulls, which need no conversion.
  switch (t) {
    case Type::NA: case Type::DATE32: case Type::DATE64: case Type::TIMESTAMP: case Type::STRING:
    case Type::LARGE_STRING:
      return true;
    default:
      return false;
  }
}

// SQL_C_TYPE_DATE from a timestamp: the date of its wall clock in the column's zone. A time of day
// that is dropped flags its row (01S07); a date beyond the 32-bit day count does not convert (22008).
std::unique_ptr<core::Accessor> TimestampToDate(const std::shared_ptr<columnar::Array>& column) {
  // The date has to come from local time: 23:30 UTC is already the next day in a zone one hour
  // ahead. For UTC the column's own values are the wall clock and nothing is copied.
  const std::string& zone = ZoneOf(*column);
  std::shared_ptr<columnar::Array> wall_clock =
      IsUtcZoneAlias(zone) ? column : LocalizeTimestampColumn(column, LoadTimeZoneOrThrow(zone));
  const auto& values = static_cast<const Numeric<columnar::TimestampType>&>(*wall_clock);
  // Ticks in a day, for example 86400000 for milliseconds. The unit is read from the original
  // column while the values come from the localized one, so localizing must keep the unit.
  const int64_t per_day = TimeUnitDivisor(TimeUnitOf(*column)) * 86400;
  columnar::NumericBuilder<columnar::Date32Type> builder;
  // The unchecked appends below rely on this reservation. Every pass through the loop must append
  // exactly one entry, or the dates would no longer line up with the two flag vectors.
  core::ThrowIfStatusNotOk(builder.Reserve(values.length()));
  std::vector<uint8_t> dropped_time(static_cast<size_t>(values.length()), 0);
  std::vector<uint8_t> refused;
  for (int64_t row = 0; row < values.length(); ++row) {
    if (values.IsNull(row)) {
      builder.UnsafeAppendNull();
      continue;
    }
    const int64_t value = values.Value(row);
    // Division rounds toward zero, but a date needs rounding down. One millisecond before 1970 is
    // -1: the quotient is 0, the remainder is negative, and the day becomes -1, which is
    // 1969-12-31. An exact -86400000 has no remainder and stays at -1.
    int64_t days = value / per_day;
    if (value % per_day < 0) --days;
    // Comparing with the day's start also works before 1970: -1 differs from -86400000, so its
    // time of day counts as dropped.
    dropped_time[static_cast<size_t>(row)] = value != days * per_day;
    // Only second and millisecond columns can get here. A 64-bit count of microseconds spans about
    // 107 million days, well within 32 bits.
    if (days < INT32_MIN || days > INT32_MAX) {
      if (refused.empty()) refused.resize(static_cast<size_t>(values.length()), 0);
      refused[static_cast<size_t>(row)] = 1;
      // A placeholder that keeps the row in place; the refusal flag set above goes with it, so it
      // does not stand for a real date.
      days = 0;
    }
    builder.UnsafeAppend(static_cast<int32_t>(days));
  }
  std::shared_ptr<columnar::Array> dates;
  core::ThrowIfStatusNotOk(builder.Finish(&dates));
  std::unique_ptr<core::Accessor> inner =
      std::make_unique<core::DateArrayOdbcAccessor<Numeric<columnar::Date32Type>>>(dates.get());
  // Either wrapper takes a shared copy of `dates`, because the refusing wrapper below may need the
  // array too.
  if (std::any_of(dropped_time.begin(), dropped_time.end(), [](uint8_t flag) { return flag != 0; })) {
    inner = std::make_unique<TruncatingIntAccessor>(core::CDataType_DATE, dates, std::move(dropped_time),
                                                    std::move(inner));
  } else {
    inner = std::make_unique<CastOwningAccessor>(core::CDataType_DATE, dates, std::move(inner));
  }
  if (refused.empty()) return inner;
  // Placed outermost so that the refusal is decided before the inner accessor reads the
  // placeholder day.
  return std::make_unique<RefusingCastAccessor>(core::CDataType_DATE, dates, std::move(refused),
                                                "Datetime field overflow: the date is beyond SQL_C_TYPE_DATE",
                                                "22008", std::move(inner));
}

template <int UNIT>
std::unique_ptr<core::Accessor> MakeTimestampStruct(const columnar::Array* array) {
  return std::make_unique<core::TimestampArrayOdbcAccessor<UNIT>>(array);
}

// Turns the runtime unit into the template argument the struct accessor needs. Any value other
// than 1, 2 or 3 is taken as seconds, matching what TimeUnitOf returns for them.
std::unique_ptr<core::Accessor> TimestampStructAccessor(const columnar::Array* array, int unit) {
  switch (unit) {
    case 1: return MakeTimestampStruct<1>(array);
    case 2: return MakeTimestampStruct<2>(array);
    case 3: return MakeTimestampStruct<3>(array);
    default: return MakeTimestampStruct<0>(array);
  }
}

}  // namespace

// Looks through owning wrappers, however deeply nested, since CreateAccessor can wrap one around
// another for geospatial columns. The result is borrowed from the accessor and must not outlive
// it; null means the accessor does not offer this interface, or that a null was passed in.
const FixedCellWriter* AsFixedCellWriter(const core::Accessor* accessor) {
  if (const auto* owning = dynamic_cast<const CastOwningAccessor*>(accessor)) return AsFixedCellWriter(owning->inner());
  return dynamic_cast<const FixedCellWriter*>(accessor);
}

// Folds three codes into the signed types so that later comparisons and switches need one name for
// each. Any other code passes through unchecked, and one that no branch handles ends up in
// NaturalOrCast.
core::CDataType NormalizeCType(int16_t c_type) {
  switch (c_type) {
    case 4: return core::CDataType_SLONG;
    case 5: return core::CDataType_SSHORT;
    case -6: return core::CDataType_STINYINT;
    default: return static_cast<core::CDataType>(c_type);
  }
}

// The array must already have the Arrow type that belongs to the C type, as nothing is checked
// here; the callers cast first or compare types. The array is not owned by the result and has to
// be kept alive beside it. NUMERIC, TIMESTAMP and TIME are not in the switch and give null.
std::unique_ptr<core::Accessor> MakeNaturalAccessor(const columnar::Array* array, core::CDataType c_type) {
  using namespace core;
  switch (c_type) {
    case CDataType_CHAR: return std::make_unique<CharStringAccessor>(array);
    case CDataType_WCHAR: return MakeWCharStringAccessor(array);
    case CDataType_BINARY: return std::make_unique<BinaryArrayOdbcAccessor>(array);
    case CDataType_BIT: return std::make_unique<BooleanArrayOdbcAccessor>(array);
    case CDataType_STINYINT:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::Int8Type>, CDataType_STINYINT>>(array);
    case CDataType_UTINYINT:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::UInt8Type>, CDataType_UTINYINT>>(array);
    case CDataType_SSHORT:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::Int16Type>, CDataType_SSHORT>>(array);
    case CDataType_USHORT:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::UInt16Type>, CDataType_USHORT>>(array);
    case CDataType_SLONG:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::Int32Type>, CDataType_SLONG>>(array);
    case CDataType_ULONG:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::UInt32Type>, CDataType_ULONG>>(array);
    case CDataType_SBIGINT:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::Int64Type>, CDataType_SBIGINT>>(array);
    case CDataType_UBIGINT:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::UInt64Type>, CDataType_UBIGINT>>(array);
    case CDataType_FLOAT:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::FloatType>, CDataType_FLOAT>>(array);
    case CDataType_DOUBLE:
      return std::make_unique<PrimitiveArrayOdbcAccessor<Numeric<columnar::DoubleType>, CDataType_DOUBLE>>(array);
    case CDataType_DATE:
      if (array->type_id() == Type::DATE32) {
        return std::make_unique<DateArrayOdbcAccessor<Numeric<columnar::Date32Type>>>(array);
      }
      return std::make_unique<DateArrayOdbcAccessor<Numeric<columnar::Date64Type>>>(array);
    default: return nullptr;
  }
}

// A column in a zone other than UTC is formatted by the zoned accessor for either text type.
// Otherwise the stored value is already the wall clock, and only the target width decides: a
// converted accessor for wide text, per-cell formatting for the rest.
std::unique_ptr<core::Accessor> TimestampToString(const std::shared_ptr<columnar::Array>& column,
                                                  core::CDataType c_type) {
  const std::string& zone = ZoneOf(*column);
  if (!IsUtcZoneAlias(zone)) return MakeZonedTimestampTextAccessor(column, c_type, LoadTimeZoneOrThrow(zone));
  const int unit = TimeUnitOf(*column);
  if (c_type == core::CDataType_WCHAR) return MakeTimestampTextAccessor(column, unit);
  using ArrayT = Numeric<columnar::TimestampType>;
  return MakeDirectFormattingAccessor<ArrayT>(column.get(), [unit](const ArrayT* array, int64_t row, char* out, size_t) {
    return FormatTimestampFast(out, array->Value(row), unit);
  });
}

std::unique_ptr<core::Accessor> CreateAccessor(const std::shared_ptr<columnar::Array>& array, int16_t c_type) {
  const CDataType c = NormalizeCType(c_type);
  const Type::type t = array->type_id();

  // The tags come first because a tagged column would otherwise be treated as a plain column of
  // its storage type.
  switch (InspectGeospatialTags(array->type())) {
    case GeospatialTags::Malformed:
      throw DriverException::General("Malformed GEOMETRY / GEOGRAPHY Arrow tags");
    case GeospatialTags::Geometry:
    case GeospatialTags::Geography: {
      std::shared_ptr<columnar::Array> ewkb = ConvertGeospatialColumnToEwkb(array);
      // The recursion sends the converted column through the same choices as any other. It ends
      // because the conversion's result is expected to carry no geospatial tags.
      auto inner = CreateAccessor(ewkb, c_type);
      return std::make_unique<CastOwningAccessor>(c, std::move(ewkb), std::move(inner));
    }
    case GeospatialTags::None: break;
  }
  if (c == core::CDataType_NUMERIC) return MakeNumericAccessor(array);
  if (c == core::CDataType_TIMESTAMP && (t == Type::DATE32 || t == Type::DATE64)) {
    // Dates have no time struct accessor of their own, so they become timestamps at midnight. A
    // cast that fails here fails the column as a whole, not single cells.
    auto converted = cast::Cast(array, columnar::timestamp(columnar::TimeUnit::MICRO), cast::CastOptions::Safe());
    if (!converted.ok()) {
      throw DriverException::General("Failed to cast DATE to TIMESTAMP: " + converted.status().ToString());
    }
    std::shared_ptr<columnar::Array> result = *converted;
    // The 2 stands for microseconds and must change together with the unit of the cast above.
    auto inner = TimestampStructAccessor(result.get(), 2);
    return std::make_unique<CastOwningAccessor>(c, std::move(result), std::move(inner));
  }
  if (c == core::CDataType_TIMESTAMP && t == Type::TIMESTAMP) {
    const std::string& zone = ZoneOf(*array);
    // Either the caller's column or a new localized one. The wrapper below shares ownership in
    // both cases, so the accessor's pointer stays good without telling them apart.
    std::shared_ptr<columnar::Array> wall_clock =
        IsUtcZoneAlias(zone) ? array : LocalizeTimestampColumn(array, LoadTimeZoneOrThrow(zone));
    auto inner = TimestampStructAccessor(wall_clock.get(), TimeUnitOf(*array));
    return std::make_unique<CastOwningAccessor>(c, std::move(wall_clock), std::move(inner));
  }
  if (c == core::CDataType_TIME && (t == Type::TIME32 || t == Type::TIME64)) {
    const columnar::Array* a = array.get();
    // Seconds and milliseconds are valid only in TIME32, microseconds and nanoseconds only in
    // TIME64. A pair that does not match leaves the switch and falls through to NaturalOrCast.
    // These accessors read the caller's array without owning it, so the caller keeps the column
    // alive.
    switch (TimeUnitOf(*array)) {
      case 0:
        if (t == Type::TIME32) return std::make_unique<core::TimeArrayOdbcAccessor<Numeric<columnar::Time32Type>, 0>>(a);
        break;
      case 1:
        if (t == Type::TIME32) return std::make_unique<core::TimeArrayOdbcAccessor<Numeric<columnar::Time32Type>, 1>>(a);
        break;
      case 2:
        if (t == Type::TIME64) return std::make_unique<core::TimeArrayOdbcAccessor<Numeric<columnar::Time64Type>, 2>>(a);
        break;
      case 3:
        if (t == Type::TIME64) return std::make_unique<core::TimeArrayOdbcAccessor<Numeric<columnar::Time64Type>, 3>>(a);
        break;
      default: break;
    }
  }
  if (c == core::CDataType_CHAR) {
    if (auto direct = DirectCharAccessor(array)) return direct;
  }
  if (c == core::CDataType_CHAR || c == core::CDataType_WCHAR) return CharacterAccessor(array, c);
  if (c == core::CDataType_DATE) {
    if (t == Type::TIMESTAMP) return TimestampToDate(array);
    // The check must precede NaturalOrCast, whose cast could accept an integer as a day count.
    // Dates and text pass it and are read directly or parsed there.
    if (!ConvertsToDate(t)) ThrowUnsupported(*array, c);
  }
  return NaturalOrCast(array, c);
}

}  // namespace quorvantel::odbc
