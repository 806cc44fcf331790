/*
 * Produces the typed columns from which catalog reshapes put together their batches. Columns read
 * by name go through find_column and column_as, which fills in nulls or casts, and the text
 * helpers then replace nulls or map values on top of that. Constant and computed columns share two
 * builder templates that append one value per row. Failures reported by the columnar library are
 * returned as DataLoss errors through data_loss, and assemble joins finished columns under a
 * schema.
 */
#include "metadata/column_functions.h"

#include "columnar/array/array_binary.h"
#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/compute/api.h"
#include "types/type_mapping.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

namespace {

// An absent column is not an error: it yields nulls for the batch's row count. In a cast to Int32,
// a text such as "x" becomes null while "12" becomes 12, so an error here means that the cast as a
// whole failed. type_word serves only the error message.
Result<ArrayPtr> column_as(const RecordBatch& batch, std::string_view name,
                           const std::shared_ptr<columnar::DataType>& type, std::string_view type_word) {
  ArrayPtr column = find_column(batch, name);
  if (!column) {
    auto nulls = columnar::MakeArrayOfNull(type, batch.num_rows());
    if (!nulls.ok()) return data_loss("", nulls.status());
    return *nulls;
  }
  // The batch's own array is handed back here, shared and not copied.
  if (column->type()->Equals(*type)) return column;
  auto cast = columnar::compute::Cast(column, type, columnar::compute::CastOptions::NullOnFailure());
  if (!cast.ok()) {
    return data_loss(kernel_error::format_text("unexpected non-{} type for SHOW response column {}: ", type_word,
                                               util::debug_quoted(name)),
                     cast.status());
  }
  return *cast;
}

template <class Builder>
Result<ArrayPtr> finish(Builder& builder) {
  auto array = builder.Finish();
  if (!array.ok()) return data_loss("", array.status());
  return *array;
}

// An absent value gives an all-null column, which is how the null_* helpers work. The loop
// condition tests the status first, so nothing is appended after a failed Reserve or Append. Zero
// rows give an empty column.
template <class Builder, class Value>
Result<ArrayPtr> constant_column(std::int64_t rows, std::optional<Value> value) {
  Builder builder;
  columnar::Status status = builder.Reserve(rows);
  for (std::int64_t i = 0; status.ok() && i < rows; ++i) status = value ? builder.Append(*value) : builder.AppendNull();
  if (!status.ok()) return data_loss("", status);
  return finish(builder);
}

// value_at is called once per row in ascending order, stopping early only if the builder fails,
// and is not kept after the return.
template <class Builder, class Value>
Result<ArrayPtr> from_rows(std::int64_t rows, const std::function<std::optional<Value>(std::int64_t)>& value_at) {
  Builder builder;
  columnar::Status status = builder.Reserve(rows);
  for (std::int64_t row = 0; status.ok() && row < rows; ++row) {
    const auto value = value_at(row);
    status = value ? builder.Append(*value) : builder.AppendNull();
  }
  if (!status.ok()) return data_loss("", status);
  return finish(builder);
}

}  // namespace

Error data_loss(std::string_view prefix, const columnar::Status& status) {
  return Error::data_loss().context(std::string(prefix) + status.message());
}

// A linear scan with an exact, case-sensitive comparison, so look a column up once rather than
// inside a per-row function.
ArrayPtr find_column(const RecordBatch& batch, std::string_view name) {
  const auto& fields = batch.schema()->fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->name() == name) return batch.column(static_cast<int>(i));
  }
  return nullptr;
}

Result<ArrayPtr> utf8_column(const RecordBatch& batch, std::string_view name) {
  return column_as(batch, name, columnar::utf8(), "Utf8");
}

Result<ArrayPtr> int16_column(const RecordBatch& batch, std::string_view name) {
  return column_as(batch, name, columnar::int16(), "Int16");
}

Result<ArrayPtr> int32_column(const RecordBatch& batch, std::string_view name) {
  return column_as(batch, name, columnar::int32(), "Int32");
}

Result<ArrayPtr> utf8_column_or_empty(const RecordBatch& batch, std::string_view name) {
  // Tested before utf8_column, which would turn an absent column into nulls and hide the
  // difference.
  if (!find_column(batch, name)) return constant_utf8_column(batch.num_rows(), "");
  KERNEL_TRY_ASSIGN(ArrayPtr column, utf8_column(batch, name));
  // Without nulls there is nothing to replace, so the rebuild is skipped. Nulls can also come from
  // the cast, not just from the batch.
  if (column->null_count() == 0) return column;
  const auto& text = static_cast<const columnar::StringArray&>(*column);
  columnar::StringBuilder builder;
  columnar::Status status = builder.Reserve(text.length());
  for (std::int64_t i = 0; status.ok() && i < text.length(); ++i) {
    status = builder.Append(text.IsNull(i) ? std::string_view() : text.GetView(i));
  }
  if (!status.ok()) return data_loss("", status);
  return finish(builder);
}

Result<ArrayPtr> yes_no_column(const RecordBatch& batch, std::string_view name, std::string_view fallback) {
  if (!find_column(batch, name)) return constant_utf8_column(batch.num_rows(), fallback);
  KERNEL_TRY_ASSIGN(ArrayPtr column, utf8_column(batch, name));
  const auto& text = static_cast<const columnar::StringArray&>(*column);
  columnar::StringBuilder builder;
  columnar::Status status = builder.Reserve(text.length());
  for (std::int64_t i = 0; status.ok() && i < text.length(); ++i) {
    // With fallback "NO", the values "true", "false", null and "TRUE" give "YES", "NO", "NO" and
    // "NO": the match is case-sensitive. A column of another type is compared by its text after
    // the cast.
    std::string_view value = fallback;
    if (!text.IsNull(i) && text.GetView(i) == "true") value = "YES";
    if (!text.IsNull(i) && text.GetView(i) == "false") value = "NO";
    status = builder.Append(value);
  }
  if (!status.ok()) return data_loss("", status);
  return finish(builder);
}

Result<ArrayPtr> constant_utf8_column(std::int64_t rows, std::optional<std::string_view> text) {
  return constant_column<columnar::StringBuilder, std::string_view>(rows, text);
}

Result<ArrayPtr> constant_int16_column(std::int64_t rows, std::int16_t value) {
  return constant_column<columnar::Int16Builder, std::int16_t>(rows, value);
}

Result<ArrayPtr> constant_int32_column(std::int64_t rows, std::int32_t value) {
  return constant_column<columnar::Int32Builder, std::int32_t>(rows, value);
}

Result<ArrayPtr> null_int8_column(std::int64_t rows) {
  return constant_column<columnar::Int8Builder, std::int8_t>(rows, std::nullopt);
}

Result<ArrayPtr> null_int16_column(std::int64_t rows) {
  return constant_column<columnar::Int16Builder, std::int16_t>(rows, std::nullopt);
}

Result<ArrayPtr> null_int32_column(std::int64_t rows) {
  return constant_column<columnar::Int32Builder, std::int32_t>(rows, std::nullopt);
}

Result<ArrayPtr> null_utf8_column(std::int64_t rows) { return constant_utf8_column(rows, std::nullopt); }

Result<ArrayPtr> int32_from_rows(std::int64_t rows,
                                 const std::function<std::optional<std::int32_t>(std::int64_t)>& value) {
  return from_rows<columnar::Int32Builder, std::int32_t>(rows, value);
}

Result<ArrayPtr> int16_from_rows(std::int64_t rows,
                                 const std::function<std::optional<std::int16_t>(std::int64_t)>& value) {
  return from_rows<columnar::Int16Builder, std::int16_t>(rows, value);
}

// type_names has to be a Utf8 array, since text_at casts it unchecked. The lambda may hold it by
// reference because it runs only during this call.
Result<ArrayPtr> xdbc_type_codes(const columnar::Array& type_names) {
  constexpr std::int32_t kOther = 1111;
  return int32_from_rows(type_names.length(), [&](std::int64_t row) -> std::optional<std::int32_t> {
    const auto type = text_at(type_names, row);
    return type ? type_mapping::quorvantel_type_to_xdbc(*type) : kOther;
  });
}

// The caller must pass a Utf8 array and a row within its length; neither is checked. The view
// points into the array's text, so the array must outlive it.
std::optional<std::string_view> text_at(const columnar::Array& utf8, std::int64_t row) {
  if (utf8.IsNull(row)) return std::nullopt;
  return static_cast<const columnar::StringArray&>(utf8).GetView(row);
}

// rows has to equal the length of each column, and the columns must follow the schema's field
// order.
Result<RecordBatchPtr> assemble(const std::shared_ptr<columnar::Schema>& schema, std::int64_t rows,
                                columnar::ArrayVector columns, std::string_view prefix) {
  auto batch = RecordBatch::Make(schema, rows, std::move(columns));
  if (!batch.ok()) return data_loss(prefix, batch.status());
  return *batch;
}

// The mask gets one entry per row, in row order: for three rows, keep results of true, false, true
// leave rows 0 and 2. The prefix goes in front of the error text whichever step fails.
Result<RecordBatchPtr> filter_rows(const RecordBatch& batch, const std::function<bool(std::int64_t)>& keep,
                                   std::string_view prefix) {
  columnar::BooleanBuilder mask;
  columnar::Status status = mask.Reserve(batch.num_rows());
  for (std::int64_t i = 0; status.ok() && i < batch.num_rows(); ++i) status = mask.Append(keep(i));
  if (!status.ok()) return data_loss(prefix, status);
  auto finished = mask.Finish();
  if (!finished.ok()) return data_loss(prefix, finished.status());
  auto filtered = columnar::compute::Filter(batch, static_cast<const columnar::BooleanArray&>(**finished));
  if (!filtered.ok()) return data_loss(prefix, filtered.status());
  return *filtered;
}

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
