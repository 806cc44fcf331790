#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "columnar/array/array_base.h"
#include "columnar/type.h"
#include "columnar/util/decimal.h"
#include "kernel_error/result.h"

// Compact JSON text of one value of an Arrow array, for complex columns handed out as text. Floats,
// escapes and temporal values have fixed layouts the ODBC layer and its users rely on.
namespace quorvantel_sql_kernel::reader::post_processor::json {

using kernel_error::Status;

// Appends the JSON text of array[row]; a null at any level is written as null. On an error the
// buffer may hold a partial text, which the caller discards.
Status write_json_value(const columnar::Array& array, std::int64_t row, const columnar::Field& field,
                        std::string& out);

// NaN and infinities as null, zeros as 0.0 / -0.0, else the shortest round-trip digits laid out
// positionally for exponents -3..6 and as d.dddE<exp> otherwise.
void write_json_float(double value, std::string& out);
void write_json_string(std::string_view text, std::string& out);
// VARIANT text is already JSON and goes in raw; every other text is quoted.
void write_json_text(std::string_view text, const columnar::Field& field, std::string& out);
Status write_json_list(const columnar::Array& values, const columnar::Field& value_field, std::string& out);
Status write_json_struct(const columnar::Array& struct_array, std::int64_t row, const columnar::FieldVector& fields,
                         std::string& out);
Status write_json_map(const columnar::Array& entries, const columnar::Field& entries_field, std::string& out);

// Exact decimal text: scale 0 as an integer, negative scales as trailing zeros, positive scales with
// exactly `scale` fraction digits.
std::string format_decimal128(const columnar::Decimal128& value, std::int32_t scale);
std::string format_decimal256(const columnar::Decimal256& value, std::int32_t scale);

}  // namespace quorvantel_sql_kernel::reader::post_processor::json
