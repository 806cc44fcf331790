/*
 * Rebuilds a record batch column by column, replacing chosen columns and passing the others
 * through untouched. Four position lists, each read by its own cursor, decide what happens to a
 * column: a geospatial rewrite first, then at most one of JSON text, interval text or all-null
 * text. The text converters share small builder helpers that turn builder failures into kernel
 * errors. The first error abandons the whole batch.
 */
#include "reader/post_processor/batch_rewrite.h"

#include <algorithm>

#include "columnar/array/builder_binary.h"
#include "columnar/record_batch.h"
#include "reader/post_processor/geospatial/geometry_columns.h"
#include "reader/post_processor/json/json_value.h"
#include "reader/post_processor/json/temporal_text.h"

namespace quorvantel_sql_kernel::reader::post_processor {

namespace {

using ArrayPtr = std::shared_ptr<columnar::Array>;

// Walks one ascending position list alongside the column loop.
class PositionCursor {
 public:
  explicit PositionCursor(const std::vector<std::size_t>& positions) : positions_(positions) {}
  // Works only when the list is strictly ascending and columns are asked for in increasing order.
  // With positions 1 and 4, take(0) is false, take(1) is true and moves on to 4. A listed position
  // that is never asked for blocks all those after it.
  bool take(std::size_t column) {
    if (next_ < positions_.size() && positions_[next_] == column) {
      ++next_;
      return true;
    }
    return false;
  }

 private:
  // Held by reference, so the list must outlive the cursor.
  const std::vector<std::size_t>& positions_;
  std::size_t next_ = 0;
};

constexpr std::int64_t kTextBytesPerRow = 16;

Error arrow_failure(const columnar::Status& status) {
  return Error::internal().format("ResultPostProcessor: failed to assemble rewritten batch: {}", status.ToString());
}

Result<ArrayPtr> finish(columnar::StringBuilder& builder) {
  auto built = builder.Finish();
  if (!built.ok()) return arrow_failure(built.status());
  return *built;
}

kernel_error::Status reserve(columnar::StringBuilder& builder, std::int64_t rows) {
  if (auto status = builder.Reserve(rows); !status.ok()) return arrow_failure(status);
  // The per-row room is a hint: capped at what the 32-bit offsets can hold, so a batch of very many
  // short values is not refused before any text is written.
  const std::int64_t room = std::min(rows * kTextBytesPerRow, columnar::StringBuilder::kMemoryLimit);
  // Ten rows ask for 160 bytes up front; longer text still fits, as appending grows the buffer.
  if (auto status = builder.ReserveData(room); !status.ok()) return arrow_failure(status);
  return {};
}

kernel_error::Status append(columnar::StringBuilder& builder, std::string_view text) {
  if (auto status = builder.Append(text); !status.ok()) return arrow_failure(status);
  return {};
}

kernel_error::Status append_null(columnar::StringBuilder& builder) {
  if (auto status = builder.AppendNull(); !status.ok()) return arrow_failure(status);
  return {};
}

Result<ArrayPtr> json_column(const columnar::Array& column, const columnar::Field& field) {
  columnar::StringBuilder builder;
  KERNEL_TRY(reserve(builder, column.length()));
  std::string text;
  for (std::int64_t row = 0; row < column.length(); ++row) {
    // A null row stays a null entry in the text column and does not become JSON text.
    if (column.IsNull(row)) {
      KERNEL_TRY(append_null(builder));
      continue;
    }
    // The string is reused across rows, so it must be emptied or each value would carry the text
    // of the rows before it.
    text.clear();
    KERNEL_TRY(json::write_json_value(column, row, field, text));
    KERNEL_TRY(append(builder, text));
  }
  return finish(builder);
}

Result<ArrayPtr> interval_column(const columnar::Array& column, std::size_t column_index) {
  columnar::StringBuilder builder;
  KERNEL_TRY(reserve(builder, column.length()));
  for (std::int64_t row = 0; row < column.length(); ++row) {
    if (column.IsNull(row)) {
      KERNEL_TRY(append_null(builder));
      continue;
    }
    std::string text;
    // The type is the same for every row, yet it is looked at only for non-null ones: a column of
    // another type fails at its first value, while one holding only nulls becomes null text.
    switch (column.type_id()) {
      case columnar::Type::DURATION: {
        KERNEL_TRY_ASSIGN(text, json::format_duration(column, row));
        break;
      }
      case columnar::Type::INTERVAL_MONTHS:
      case columnar::Type::INTERVAL_DAY_TIME:
      case columnar::Type::INTERVAL_MONTH_DAY_NANO: {
        KERNEL_TRY_ASSIGN(text, json::format_interval(column, row));
        break;
      }
      default:
        return Error::internal().format("intervals_as_string: column {} expected Interval/Duration, got {}",
                                        column_index, column.type()->ToString());
    }
    KERNEL_TRY(append(builder, text));
  }
  return finish(builder);
}

// The input column's values are not looked at; only the row count matters, and it must equal the
// batch's so that all columns stay the same length.
Result<ArrayPtr> all_null_text(std::int64_t rows) {
  columnar::StringBuilder builder;
  if (auto status = builder.AppendNulls(rows); !status.ok()) return arrow_failure(status);
  return finish(builder);
}

}  // namespace

Result<RecordBatchPtr> build_rewritten_batch(const columnar::RecordBatch& batch, const SchemaPtr& normalized_schema,
                                             const SchemaPtr& output_schema,
                                             const std::vector<std::size_t>& geospatial_positions,
                                             const std::vector<std::size_t>& json_positions,
                                             const std::vector<std::size_t>& interval_positions,
                                             const std::vector<std::size_t>& null_positions) {
  PositionCursor geospatial(geospatial_positions);
  PositionCursor json_text(json_positions);
  PositionCursor interval_text(interval_positions);
  PositionCursor null_text(null_positions);
  const auto normalized_count = static_cast<std::size_t>(normalized_schema->num_fields());
  std::vector<ArrayPtr> columns;
  columns.reserve(static_cast<std::size_t>(batch.num_columns()));
  for (std::size_t k = 0; k < static_cast<std::size_t>(batch.num_columns()); ++k) {
    // Checked before the field is fetched, since index k would lie outside the schema.
    if (k >= normalized_count) {
      return Error::internal().format("ResultPostProcessor: upstream batch has {} columns but normalized schema only has {}",
                                      batch.num_columns(), normalized_count);
    }
    const auto& field = *normalized_schema->field(static_cast<int>(k));
    // Starts as the batch's own column, shared and not copied, and is replaced only if a list
    // names it.
    ArrayPtr working = batch.column(static_cast<int>(k));
    // Not part of the chain below: a column in both the geospatial and the JSON list is rewritten
    // first, and the JSON text is then made from the result, still with the normalized field.
    if (geospatial.take(k)) {
      KERNEL_TRY_ASSIGN(working, geospatial::rewrite_column(working, field.type(), field.name()));
    }
    // The three lists must not share a column. If JSON and interval both named column 2, the
    // interval cursor would not be asked and would stay at 2, so its later positions would never
    // match.
    if (json_text.take(k)) {
      KERNEL_TRY_ASSIGN(working, json_column(*working, field));
    } else if (interval_text.take(k)) {
      KERNEL_TRY_ASSIGN(working, interval_column(*working, k));
    } else if (null_text.take(k)) {
      KERNEL_TRY_ASSIGN(working, all_null_text(batch.num_rows()));
    }
    columns.push_back(std::move(working));
  }
  // The columns may have changed type by now, so the batch takes output_schema; normalized_schema
  // only described them on the way in.
  auto assembled = columnar::RecordBatch::Make(output_schema, batch.num_rows(), std::move(columns));
  if (!assembled.ok()) return arrow_failure(assembled.status());
  return *assembled;
}

}  // namespace quorvantel_sql_kernel::reader::post_processor
