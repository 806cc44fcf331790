/*
 * Converts a one-row columnar batch into positional statement parameters with text values. The
 * entry point checks the row count, then goes column by column: it derives the service type from
 * the column type, tests the null bit, and asks value_text for the text only when the row holds a
 * value. value_text picks the concrete array class from the type id and hands the raw value to a
 * formatting helper. The first column with a value but no text form ends the conversion with an
 * error, and no partial list is returned.
 */
#include "statement/params/record_batch_params.h"

#include <charconv>

#include "columnar/array/array_binary.h"
#include "columnar/array/array_decimal.h"
#include "columnar/array/array_primitive.h"
#include "columnar/util/formatting.h"
#include "columnar/util/bit_util.h"
#include "types/type_mapping.h"
#include "util/time/civil_time.h"
#include "statement/half_float.h"
#include "statement/parameter_value_text.h"

namespace quorvantel_sql_kernel::statement::params {
namespace {

using columnar::Type;
using kernel_error::Error;
using kernel_error::Result;

// Null only by the validity bitmap: a column without one (the Null type included) holds values.
bool has_null_bit(const columnar::Array& array, std::int64_t row) {
  const std::uint8_t* bitmap = array.null_bitmap_data();
  // GetBit indexes the raw buffer, so the array's offset is added to reach this row's bit. A set
  // bit means the value is present.
  return bitmap != nullptr && !columnar::bit_util::GetBit(bitmap, row + array.offset());
}

template <class T>
std::string integer_text(T value) {
  // The longest 64-bit integer text has 20 characters, so the buffer is large enough and the error
  // code of to_chars need not be tested.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <class ArrowType>
auto primitive(const columnar::Array& array, std::int64_t row) {
  // The cast is unchecked: the caller must already have matched ArrowType to the array's type id,
  // as the switch in value_text does.
  return static_cast<const columnar::NumericArray<ArrowType>&>(array).Value(row);
}

std::string timestamp_text(std::int64_t value, columnar::TimeUnit::type unit) {
  auto civil = civil_from_epoch(value, columnar::format::UnitsPerSecond(unit));
  if (!civil) return "1970-01-01T00:00:00";
  return format_date_time(*civil, 'T');
}

std::string date_text(std::int64_t days) {
  auto date = civil_from_days(days);
  if (!date) return "-262143-01-01";
  return format_date(*date);
}

// The row's value as text, or none when the type cannot be bound.
std::optional<std::string> value_text(const columnar::Array& array, std::int64_t row) {
  // Reads the slot without looking at the null bitmap, so callers test for null first.
  switch (array.type_id()) {
    case Type::BOOL:
      return std::string(static_cast<const columnar::BooleanArray&>(array).Value(row) ? "true" : "false");
    case Type::INT8:
      return integer_text(primitive<columnar::Int8Type>(array, row));
    case Type::INT16:
      return integer_text(primitive<columnar::Int16Type>(array, row));
    case Type::INT32:
      return integer_text(primitive<columnar::Int32Type>(array, row));
    case Type::INT64:
      return integer_text(primitive<columnar::Int64Type>(array, row));
    case Type::UINT8:
      return integer_text(primitive<columnar::UInt8Type>(array, row));
    case Type::UINT16:
      return integer_text(primitive<columnar::UInt16Type>(array, row));
    case Type::UINT32:
      return integer_text(primitive<columnar::UInt32Type>(array, row));
    case Type::UINT64:
      return integer_text(primitive<columnar::UInt64Type>(array, row));
    case Type::HALF_FLOAT:
      // Printed as a double, so the text shows the half's exact neighbourhood in double digits:
      // the half nearest to 0.1 comes out as "0.0999755859375".
      return format_double(static_cast<double>(half_to_float(primitive<columnar::HalfFloatType>(array, row))));
    case Type::FLOAT:
      return format_float(primitive<columnar::FloatType>(array, row));
    case Type::DOUBLE:
      return format_double(primitive<columnar::DoubleType>(array, row));
    case Type::TIMESTAMP: {
      const auto& type = static_cast<const columnar::TimestampType&>(*array.type());
      return timestamp_text(primitive<columnar::TimestampType>(array, row), type.unit());
    }
    case Type::DATE32:
      return date_text(primitive<columnar::Date32Type>(array, row));
    case Type::DATE64:
      // The value counts milliseconds. Flooring keeps times before the epoch on their own day: -1
      // gives day -1 (1969-12-31), where truncation would give day 0.
      return date_text(columnar::format::FloorDiv(primitive<columnar::Date64Type>(array, row), 86'400'000));
    case Type::STRING:
      return std::string(static_cast<const columnar::StringArray&>(array).GetView(row));
    case Type::LARGE_STRING:
      return std::string(static_cast<const columnar::LargeStringArray&>(array).GetView(row));
    case Type::BINARY: {
      const std::string_view bytes = static_cast<const columnar::BinaryArray&>(array).GetView(row);
      return format_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    case Type::LARGE_BINARY: {
      const std::string_view bytes = static_cast<const columnar::LargeBinaryArray&>(array).GetView(row);
      return format_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    case Type::DECIMAL128: {
      const auto& decimal = static_cast<const columnar::Decimal128Array&>(array);
      const columnar::Decimal128 value = decimal.GetValue(row);
      // The signed high half carries the sign, and the unsigned low half fills the lower 64 bits
      // without sign extension. For -1 both halves are all ones, which joins back to -1.
      const __int128 unscaled = (static_cast<__int128>(value.high_bits()) << 64) | value.low_bits();
      return format_scaled_decimal(unscaled, static_cast<const columnar::Decimal128Type&>(*array.type()).scale());
    }
    default:
      // No text form: the caller turns this into an error. A Null-type column without a bitmap
      // ends here too.
      return std::nullopt;
  }
}

}  // namespace

Result<std::vector<types::sea::StatementParameter>> record_batch_to_sea_parameters(const columnar::RecordBatch& batch) {
  // The loop below reads row 0 of each column, so an empty batch must be refused as well as a
  // longer one.
  if (batch.num_rows() != 1) {
    return Error::invalid_argument().format("bind() expects a single-row RecordBatch, got {} rows", batch.num_rows());
  }
  std::vector<types::sea::StatementParameter> parameters;
  parameters.reserve(static_cast<std::size_t>(batch.num_columns()));
  for (int i = 0; i < batch.num_columns(); ++i) {
    const columnar::Array& column = *batch.column(i);
    types::sea::StatementParameter parameter;
    parameter.ordinal = i + 1;
    parameter.type = metadata::type_mapping::arrow_type_to_quorvantel(*column.type());
    // A null keeps its ordinal and type but gets no value. value_text is not asked then, so a null
    // is accepted even in a column whose type has no text form.
    if (!has_null_bit(column, 0)) {
      std::optional<std::string> text = value_text(column, 0);
      if (!text) {
        return Error::invalid_argument().format("Unsupported Arrow type for parameter binding: {}",
                                                column.type()->ToDisplayString());
      }
      parameter.value = std::move(text);
    }
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

}  // namespace quorvantel_sql_kernel::statement::params
