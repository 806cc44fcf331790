/*
 * Fits native catalog answers to a target schema without renaming or reordering anything.
 * normalize_native_metadata_batch checks the column count, then walks the target fields, casting
 * each column whose type differs and shifting ORDINAL_POSITION, and assembles the result under the
 * target schema. normalize_native_functions_batch runs that same pass first and then overwrites
 * the leading catalog column. Failures in the column count, the casts and the position shift are
 * returned as DataLoss errors, with no partial batch.
 */
#include "metadata/native_results.h"

#include <limits>

#include "columnar/array/array_primitive.h"
#include "columnar/compute/api.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

namespace {

// The Int32 check on the field covers the array too, because the caller passes the column after it
// has been brought to the field's type; the static_cast below relies on that.
Result<ArrayPtr> one_based_positions(const ArrayPtr& column, const columnar::Field& field) {
  if (field.type()->id() != columnar::Type::INT32) return Error::data_loss().context("ORDINAL_POSITION is not Int32");
  const auto& positions = static_cast<const columnar::Int32Array&>(*column);
  bool overflow = false;
  auto shifted = int32_from_rows(positions.length(), [&](std::int64_t row) -> std::optional<std::int32_t> {
    if (positions.IsNull(row)) return std::nullopt;
    const std::int32_t position = positions.Value(row);
    // Adding 1 to 2147483647 would be signed overflow, so the row is skipped and flagged. The row
    // callback can only return a value or nothing, hence the captured flag that is turned into an
    // error after the loop.
    if (position == std::numeric_limits<std::int32_t>::max()) {
      overflow = true;
      return std::nullopt;
    }
    // Position 0 becomes 1 and 4 becomes 5; null rows have already returned above.
    return position + 1;
  });
  if (overflow) return Error::data_loss().context("ORDINAL_POSITION overflow");
  return shifted;
}

}  // namespace

Result<RecordBatchPtr> normalize_native_metadata_batch(const RecordBatch& batch,
                                                       const std::shared_ptr<columnar::Schema>& schema) {
  // Must come before the loop, which indexes the batch by target field number.
  if (batch.num_columns() != schema->num_fields()) {
    return Error::data_loss().format("invalid Legacy-native metadata result: expected {} columns, found {}",
                                     schema->num_fields(), batch.num_columns());
  }
  columnar::ArrayVector columns;
  for (int i = 0; i < schema->num_fields(); ++i) {
    const auto& field = *schema->field(i);
    ArrayPtr column = batch.column(i);
    if (!column->type()->Equals(*field.type())) {
      auto cast = columnar::compute::Cast(column, field.type(), columnar::compute::CastOptions::Safe());
      if (!cast.ok()) {
        return data_loss(kernel_error::format_text("invalid Legacy-native metadata column {}: cannot cast {} to {}: ",
                                                   util::debug_quoted(field.name()), column->type()->ToString(),
                                                   field.type()->ToString()),
                         cast.status());
      }
      column = *cast;
    }
    // Decided by the target field's name, not the batch's, and after the cast, so that the shift
    // sees Int32 values whatever integer type arrived.
    if (field.name() == "ORDINAL_POSITION") {
      KERNEL_TRY_ASSIGN(column, one_based_positions(column, field));
    }
    columns.push_back(std::move(column));
  }
  return assemble(schema, batch.num_rows(), std::move(columns), "invalid Legacy-native metadata result: ");
}

Result<RecordBatchPtr> normalize_native_functions_batch(const RecordBatch& batch,
                                                        const std::shared_ptr<columnar::Schema>& schema,
                                                        std::optional<std::string_view> catalog) {
  // The native catalog column still goes through the cast here, so a value in it that cannot be
  // converted fails the call even though the column is replaced next.
  KERNEL_TRY_ASSIGN(RecordBatchPtr normalized, normalize_native_metadata_batch(batch, schema));
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, constant_utf8_column(normalized->num_rows(), catalog));
  columnar::ArrayVector columns = normalized->columns();
  // Index 0 is FUNCTION_CAT in get_functions_schema; a schema with another leading column would
  // have that one overwritten.
  columns[0] = std::move(catalogs);
  return assemble(schema, normalized->num_rows(), std::move(columns), "invalid Legacy-native GetFunctions result: ");
}

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
