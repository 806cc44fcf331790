// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/array/array_binary.h"
#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_primitive.h"

#include "catalog/metadata_transformer.h"

#include <optional>

#include "result_set/quorvantel_type.h"

// The SQLProcedures and SQLProcedureColumns results. Source columns are found by their ODBC names
// only.
namespace quorvantel::odbc {
namespace {

// The overflow flag stays false, so an integer that does not fit the declared type fails the cast
// instead of wrapping around.
ColumnSpec Single(const char* name, const std::shared_ptr<columnar::DataType>& type, const char* source) {
  return ColumnSpec{name, type, {source}, false};
}

// The order of this list is the column order of the result, and ODBC applications may bind these
// columns by position, so entries must not be moved. Every entry yields a column even when the
// source lacks it.
std::vector<ColumnSpec> ProcedureSpecs() {
  const auto& text = columnar::utf8();
  const auto& integer = columnar::int32();
  // No service answer carries the parameter and result-set counts: those columns stay null.
  return {Single("PROCEDURE_CAT", text, "PROCEDURE_CAT"),
          Single("PROCEDURE_SCHEM", text, "PROCEDURE_SCHEM"),
          Single("PROCEDURE_NAME", text, "PROCEDURE_NAME"),
          Single("NUM_INPUT_PARAMS", integer, "__absent_num_input__"),
          Single("NUM_OUTPUT_PARAMS", integer, "__absent_num_output__"),
          Single("NUM_RESULT_SETS", integer, "__absent_num_result_sets__"),
          Single("REMARKS", text, "REMARKS"),
          Single("PROCEDURE_TYPE", columnar::int16(), "PROCEDURE_TYPE")};
}

// The source column cast to the type, or an all-null column of the type when the source has none.
std::shared_ptr<columnar::Array> SourceColumn(const columnar::RecordBatch& batch, const char* source,
                                              const std::shared_ptr<columnar::DataType>& type) {
  // An exact match on one name, with no fallback to a second, kernel-style name as the table
  // listings have.
  const int index = MetadataTransformer::FindFieldIndex(batch.schema(), source);
  if (index >= 0) return MetadataTransformer::CastColumn(batch.column(index), type, false);
  // The null column takes the batch's row count so that it lines up with the others. On the empty
  // batch used to learn the output schema it has length zero but still the right type.
  auto nulls = columnar::MakeArrayOfNull(type, batch.num_rows());
  MetadataTransformer::CheckArrowStatus(nulls.status(), source);
  return std::move(*nulls);
}

// Call this once per builder, after the last row: finishing hands the collected values over to the
// array.
std::shared_ptr<columnar::Array> Finish(columnar::Int16Builder& builder, const char* name) {
  auto finished = builder.Finish();
  MetadataTransformer::CheckArrowStatus(finished.status(), name);
  return std::move(*finished);
}

// An empty optional becomes NULL. A plain 0 converts to an optional that holds 0, so passing 0
// writes a zero and not a NULL.
void Append(columnar::Int16Builder& builder, std::optional<int16_t> value, const char* context) {
  MetadataTransformer::CheckArrowStatus(value ? builder.Append(*value) : builder.AppendNull(), context);
}

// Works in two steps: a row loop derives the columns that depend on the parsed type, then the
// remaining ones are taken over from the source by SourceColumn. The output names and types do not
// depend on the rows, so the schema learned from an empty batch also holds for the later ones.
std::shared_ptr<columnar::RecordBatch> ReshapeProcedureColumns(const std::shared_ptr<columnar::RecordBatch>& batch) {
  const auto& text = columnar::utf8();
  const auto& small = columnar::int16();
  const auto& integer = columnar::int32();
  const auto type_names = SourceColumn(*batch, "TYPE_NAME", text);
  const auto scales = SourceColumn(*batch, "SCALE", small);
  // The downcasts hold because SourceColumn returns utf8 and int16 columns here, cast or all null.
  // The shared pointers above keep the arrays alive while these references are in use.
  const auto& type_text = static_cast<const columnar::StringArray&>(*type_names);
  const auto& scale = static_cast<const columnar::Int16Array&>(*scales);

  // Each builder gets exactly one append per row. A skipped append would leave its column shorter
  // than the batch, and MakeUnchecked would not report it.
  columnar::Int16Builder data_type, decimal_digits, sql_data_type, datetime_sub, is_result_column, user_data_type;
  for (int64_t row = 0; row < batch->num_rows(); ++row) {
    // A null type name is parsed as empty text, so DATA_TYPE and SQL_DATA_TYPE get a code in every
    // row and are never NULL.
    const QuorvantelType type =
        QuorvantelType::FromString(type_text.IsNull(row) ? std::string() : type_text.GetString(row));
    const int16_t code = type.ToSqlType();
    const bool timestamp = type.kind() == QuorvantelType::TIMESTAMP || type.kind() == QuorvantelType::TIMESTAMP_NTZ;
    Append(data_type, code, "data_type");
    // Parameters report the concise code here too: 91 or 93, not 9.
    Append(sql_data_type, code, "sql_data_type");
    // Dates and timestamps report 0 whatever SCALE says; other types pass SCALE on, and NULL when
    // it is null or absent. A DECIMAL with scale 2 gives 2, a TIMESTAMP with scale 6 gives 0.
    std::optional<int16_t> digits;
    if (timestamp || type.kind() == QuorvantelType::DATE) {
      digits = 0;
    } else if (!scale.IsNull(row)) {
      digits = scale.Value(row);
    }
    Append(decimal_digits, digits, "decimal_digits");
    // 3 is SQL_CODE_TIMESTAMP, reported for both timestamp kinds.
    Append(datetime_sub, timestamp ? std::optional<int16_t>(3) : std::nullopt, "sql_datetime_sub");
    Append(is_result_column, 0, "is_result_col");
    Append(user_data_type, 0, "user_data_type");
  }

  struct Output {
    const char* name;
    std::shared_ptr<columnar::Array> column;
  };
  // Read once, because two output columns share this array.
  const auto precision = SourceColumn(*batch, "PRECISION", integer);
  // The array order is the column order of the result. The Finish calls sit here because the row
  // loop is done by now, and each builder appears exactly once.
  const Output outputs[] = {
      {"PROCEDURE_CAT", SourceColumn(*batch, "PROCEDURE_CAT", text)},
      {"PROCEDURE_SCHEM", SourceColumn(*batch, "PROCEDURE_SCHEM", text)},
      {"PROCEDURE_NAME", SourceColumn(*batch, "PROCEDURE_NAME", text)},
      {"COLUMN_NAME", SourceColumn(*batch, "COLUMN_NAME", text)},
      {"COLUMN_TYPE", SourceColumn(*batch, "COLUMN_TYPE", small)},
      {"DATA_TYPE", Finish(data_type, "DATA_TYPE")},
      {"TYPE_NAME", type_names},
      {"COLUMN_SIZE", precision},
      // The service gives no octet length of its own here: BUFFER_LENGTH repeats the precision.
      {"BUFFER_LENGTH", precision},
      {"DECIMAL_DIGITS", Finish(decimal_digits, "DECIMAL_DIGITS")},
      {"NUM_PREC_RADIX", SourceColumn(*batch, "RADIX", integer)},
      {"NULLABLE", SourceColumn(*batch, "NULLABLE", small)},
      {"REMARKS", SourceColumn(*batch, "REMARKS", text)},
      {"COLUMN_DEF", SourceColumn(*batch, "COLUMN_DEF", text)},
      {"SQL_DATA_TYPE", Finish(sql_data_type, "SQL_DATA_TYPE")},
      {"SQL_DATETIME_SUB", Finish(datetime_sub, "SQL_DATETIME_SUB")},
      {"CHAR_OCTET_LENGTH", SourceColumn(*batch, "CHAR_OCTET_LENGTH", integer)},
      {"ORDINAL_POSITION", SourceColumn(*batch, "ORDINAL_POSITION", integer)},
      {"IS_NULLABLE", SourceColumn(*batch, "IS_NULLABLE", text)},
      {"IS RESULT SET COLUMN", Finish(is_result_column, "IS RESULT SET COLUMN")},
      {"USER_DATA_TYPE", Finish(user_data_type, "USER_DATA_TYPE")},
  };
  // Field types are read from the finished arrays, so the schema cannot disagree with the data
  // even though MakeUnchecked does not compare them.
  columnar::FieldVector fields;
  columnar::ArrayVector columns;
  for (const Output& output : outputs) {
    fields.push_back(columnar::field(output.name, output.column->type()));
    columns.push_back(output.column);
  }
  return columnar::RecordBatch::MakeUnchecked(columnar::schema(std::move(fields)), batch->num_rows(),
                                              std::move(columns));
}

}  // namespace

ArrowArrayStream MetadataTransformer::TransformProcedures(ArrowArrayStream* stream) {
  // Runs after this method has returned, once per batch read, so it captures nothing and builds
  // its specs afresh each time.
  return TransformStreaming(stream, [](const std::shared_ptr<columnar::RecordBatch>& batch) {
    return ProjectColumns(batch, ProcedureSpecs());
  });
}

ArrowArrayStream MetadataTransformer::TransformProcedureColumns(ArrowArrayStream* stream) {
  return TransformStreaming(stream, ReshapeProcedureColumns);
}

}  // namespace quorvantel::odbc
