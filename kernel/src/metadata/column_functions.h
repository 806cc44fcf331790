#pragma once
// Column helpers of the catalog reshapes: read a column of a raw batch by name in a wanted type, or
// make a constant or all-null column. Every result has the batch's row count. Errors are DataLoss
// with the messages the reshapes document.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "columnar/array/array_base.h"
#include "columnar/array/array_primitive.h"
#include "columnar/record_batch.h"
#include "columnar/status.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

using kernel_error::Error;
using kernel_error::Result;
using ArrayPtr = std::shared_ptr<columnar::Array>;
using RecordBatchPtr = std::shared_ptr<columnar::RecordBatch>;
using columnar::RecordBatch;

// A DataLoss error "<prefix><the columnar library's text>".
Error data_loss(std::string_view prefix, const columnar::Status& status);

// The first field of the batch named exactly `name` (schema order), or null.
ArrayPtr find_column(const RecordBatch& batch, std::string_view name);

// Absent: all null. Same type: the column itself. Otherwise a cast where unconvertible values become
// null; a type pair without a conversion is an error.
Result<ArrayPtr> utf8_column(const RecordBatch& batch, std::string_view name);
Result<ArrayPtr> int16_column(const RecordBatch& batch, std::string_view name);
Result<ArrayPtr> int32_column(const RecordBatch& batch, std::string_view name);
// utf8_column with every null (and an absent column) as the empty text.
Result<ArrayPtr> utf8_column_or_empty(const RecordBatch& batch, std::string_view name);
// "true" -> "YES", "false" -> "NO", anything else (null included) and an absent column -> `fallback`.
Result<ArrayPtr> yes_no_column(const RecordBatch& batch, std::string_view name, std::string_view fallback);

Result<ArrayPtr> constant_utf8_column(std::int64_t rows, std::optional<std::string_view> text);
Result<ArrayPtr> constant_int16_column(std::int64_t rows, std::int16_t value);
Result<ArrayPtr> constant_int32_column(std::int64_t rows, std::int32_t value);
Result<ArrayPtr> null_int8_column(std::int64_t rows);
Result<ArrayPtr> null_int16_column(std::int64_t rows);
Result<ArrayPtr> null_int32_column(std::int64_t rows);
Result<ArrayPtr> null_utf8_column(std::int64_t rows);

// Integer columns computed row by row (none gives a null).
Result<ArrayPtr> int32_from_rows(std::int64_t rows, const std::function<std::optional<std::int32_t>(std::int64_t)>& value);
Result<ArrayPtr> int16_from_rows(std::int64_t rows, const std::function<std::optional<std::int16_t>(std::int64_t)>& value);
// The JDBC type codes of a Utf8 column of type texts; a null type is 1111 (OTHER).
Result<ArrayPtr> xdbc_type_codes(const columnar::Array& type_names);
// The text of a Utf8 column at a row, none for a null.
std::optional<std::string_view> text_at(const columnar::Array& utf8, std::int64_t row);

// A batch of `schema` from the columns; a failure is DataLoss "<prefix><error>".
Result<RecordBatchPtr> assemble(const std::shared_ptr<columnar::Schema>& schema, std::int64_t rows,
                                columnar::ArrayVector columns, std::string_view prefix);

// Keeps the rows whose mask entry is true; a failure is DataLoss "<prefix><error>".
Result<RecordBatchPtr> filter_rows(const RecordBatch& batch, const std::function<bool(std::int64_t)>& keep,
                                   std::string_view prefix);

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
