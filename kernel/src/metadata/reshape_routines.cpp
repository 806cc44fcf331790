// Reshapes of SHOW FUNCTIONS, the procedure and procedure-parameter queries, SHOW KEYS and SHOW
// FOREIGN KEYS, and the narrowing of a cross reference to one parent table.
#include "columnar/array/array_binary.h"
#include "metadata/reshape.h"
#include "metadata/result_schemas.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

namespace {

// ODBC's SQL_PT_PROCEDURE, a procedure without a return value.
constexpr std::int16_t kProcedureReturnsNoResult = 1;
// ODBC's SQL_NULLABLE_UNKNOWN, used for every procedure parameter.
constexpr std::int32_t kNullableUnknown = 2;

// ODBC parameter kinds: unknown 0, input 1, input/output 2, output 4, result 5.
std::int16_t parameter_kind(std::optional<std::string_view> is_result, std::optional<std::string_view> mode) {
  // The result flag is tested first and wins over the mode, so a row with is_result "YES" and mode
  // "OUT" gives 5, not 4.
  if (is_result && util::equals_ignore_ascii_case(*is_result, "yes")) return 5;
  // Modes are compared exactly, while the flag above ignores case. A null mode equals none of the
  // words, so it falls through to 0, as "in" does.
  if (mode == "IN") return 1;
  if (mode == "INOUT") return 2;
  if (mode == "OUT") return 4;
  return 0;
}

// Radix of a type text: 10 for the decimal family, 2 for the floating ones, none otherwise. Leading
// blanks are not skipped: a type text that starts with one names no known type.
std::optional<std::int16_t> radix_of(std::optional<std::string_view> type) {
  if (!type) return std::nullopt;
  // Upper-cased first so that the names below need only one spelling.
  std::string base = util::to_ascii_upper(*type);
  // Keeps the part before the first blank or parenthesis: "decimal(10,2)" becomes "DECIMAL" and
  // gives 10, "double precision" becomes "DOUBLE" and gives 2. With neither character present the
  // search returns npos and substr keeps the whole text.
  base = base.substr(0, base.find_first_of(" ("));
  if (base == "DEC" || base == "DECIMAL" || base == "NUMERIC") return 10;
  if (base == "REAL" || base == "FLOAT" || base == "DOUBLE") return 2;
  // Covers integer types as well: "INT" has no radix here, so its RADIX is null rather than 10.
  return std::nullopt;
}

}  // namespace

// A plain column-by-column mapping. FUNCTION_CAT is taken from the answer itself; there is no
// caller's catalog to fall back on, as there is in the table listings.
Result<RecordBatchPtr> reshape_functions(const RecordBatch& batch) {
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, utf8_column(batch, "catalogName"));
  KERNEL_TRY_ASSIGN(ArrayPtr schemas, utf8_column(batch, "namespace"));
  KERNEL_TRY_ASSIGN(ArrayPtr names, utf8_column(batch, "functionName"));
  KERNEL_TRY_ASSIGN(ArrayPtr remarks, utf8_column(batch, "remarks"));
  KERNEL_TRY_ASSIGN(ArrayPtr types, int16_column(batch, "functionType"));
  KERNEL_TRY_ASSIGN(ArrayPtr specific, utf8_column(batch, "specificName"));
  return assemble(get_functions_schema(), batch.num_rows(), {catalogs, schemas, names, remarks, types, specific},
                  "reshape functions: ");
}

// Reads routine_* names rather than the camel case ones of the SHOW answers, because the rows come
// from a query on information_schema.
Result<RecordBatchPtr> reshape_procedures(const RecordBatch& batch) {
  const std::int64_t rows = batch.num_rows();
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, utf8_column(batch, "routine_catalog"));
  KERNEL_TRY_ASSIGN(ArrayPtr schemas, utf8_column(batch, "routine_schema"));
  KERNEL_TRY_ASSIGN(ArrayPtr names, utf8_column(batch, "routine_name"));
  KERNEL_TRY_ASSIGN(ArrayPtr remarks, utf8_column(batch, "comment"));
  KERNEL_TRY_ASSIGN(ArrayPtr specific, utf8_column(batch, "specific_name"));
  // The same null array fills RESERVED1 to RESERVED3, which sit between the name and the remarks.
  KERNEL_TRY_ASSIGN(ArrayPtr reserved, null_utf8_column(rows));
  // The type is a constant and not read from the answer, so every listed procedure is reported as
  // returning no result.
  KERNEL_TRY_ASSIGN(ArrayPtr kinds, constant_int16_column(rows, kProcedureReturnsNoResult));
  return assemble(get_procedures_schema(), rows,
                  {catalogs, schemas, names, reserved, reserved, reserved, remarks, kinds, specific},
                  "reshape procedures: ");
}

// One output row per parameter row. Most fields are copied; COLUMN_TYPE, DATA_TYPE and RADIX are
// computed from the columns read first, and the rest are constants or nulls.
Result<RecordBatchPtr> reshape_procedure_columns(const RecordBatch& batch) {
  const std::int64_t rows = batch.num_rows();
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, utf8_column(batch, "specific_catalog"));
  KERNEL_TRY_ASSIGN(ArrayPtr schemas, utf8_column(batch, "specific_schema"));
  // PROCEDURE_NAME and SPECIFIC_NAME both carry specific_name here, whereas reshape_procedures
  // takes PROCEDURE_NAME from routine_name.
  KERNEL_TRY_ASSIGN(ArrayPtr procedures, utf8_column(batch, "specific_name"));
  KERNEL_TRY_ASSIGN(ArrayPtr names, utf8_column(batch, "parameter_name"));
  KERNEL_TRY_ASSIGN(ArrayPtr specific, utf8_column(batch, "specific_name"));
  KERNEL_TRY_ASSIGN(ArrayPtr modes, utf8_column(batch, "parameter_mode"));
  KERNEL_TRY_ASSIGN(ArrayPtr results, utf8_column(batch, "is_result"));
  KERNEL_TRY_ASSIGN(ArrayPtr type_names, utf8_column(batch, "data_type"));
  KERNEL_TRY_ASSIGN(ArrayPtr precision, int32_column(batch, "numeric_precision"));
  // SCALE and RADIX are Int16 in the target schema while PRECISION is Int32, so the readers differ
  // on purpose.
  KERNEL_TRY_ASSIGN(ArrayPtr scale, int16_column(batch, "numeric_scale"));
  KERNEL_TRY_ASSIGN(ArrayPtr octets, int32_column(batch, "character_octet_length"));
  KERNEL_TRY_ASSIGN(ArrayPtr positions, int32_column(batch, "ordinal_position"));
  KERNEL_TRY_ASSIGN(ArrayPtr remarks, utf8_column(batch, "comment"));

  // Needs `results` and `modes` together, row by row. It yields a kind for each row, 0 at worst,
  // which fits COLUMN_TYPE being declared not null.
  KERNEL_TRY_ASSIGN(ArrayPtr kinds, int16_from_rows(rows, [&](std::int64_t row) -> std::optional<std::int16_t> {
                      return parameter_kind(text_at(*results, row), text_at(*modes, row));
                    }));
  KERNEL_TRY_ASSIGN(ArrayPtr data_types, xdbc_type_codes(*type_names));
  // Works on the same type text as DATA_TYPE; a row whose text is null or not a known numeric type
  // gets a null radix.
  KERNEL_TRY_ASSIGN(ArrayPtr radix, int16_from_rows(rows, [&](std::int64_t row) {
                      return radix_of(text_at(*type_names, row));
                    }));
  // Nullability is not read from the answer: NULLABLE is the constant 2 on each row.
  KERNEL_TRY_ASSIGN(ArrayPtr nullable, constant_int32_column(rows, kNullableUnknown));
  KERNEL_TRY_ASSIGN(ArrayPtr is_nullable, constant_utf8_column(rows, ""));
  KERNEL_TRY_ASSIGN(ArrayPtr null_text, null_utf8_column(rows));
  // Used three times below, for LENGTH, SQL_DATA_TYPE and SQL_DATETIME_SUB. CHAR_OCTET_LENGTH, the
  // next Int32 field, has a real source in `octets`.
  KERNEL_TRY_ASSIGN(ArrayPtr null_i32, null_int32_column(rows));
  return assemble(get_procedure_columns_schema(), rows,
                  {catalogs, schemas, procedures, names, kinds, data_types, type_names, precision, null_i32, scale,
                   radix, nullable, remarks, null_text, null_i32, null_i32, octets, positions, is_nullable, specific},
                  "reshape procedure_columns: ");
}

// One row per key column, with keySeq giving the column's place in the key. The rows keep the
// order of the answer, since nothing sorts them here.
Result<RecordBatchPtr> reshape_primary_keys(const RecordBatch& batch) {
  KERNEL_TRY_ASSIGN(ArrayPtr catalogs, utf8_column(batch, "catalogName"));
  KERNEL_TRY_ASSIGN(ArrayPtr schemas, utf8_column(batch, "namespace"));
  KERNEL_TRY_ASSIGN(ArrayPtr tables, utf8_column(batch, "tableName"));
  KERNEL_TRY_ASSIGN(ArrayPtr columns, utf8_column(batch, "col_name"));
  KERNEL_TRY_ASSIGN(ArrayPtr sequence, int32_column(batch, "keySeq"));
  KERNEL_TRY_ASSIGN(ArrayPtr names, utf8_column(batch, "constraintName"));
  return assemble(get_primary_keys_schema(), batch.num_rows(), {catalogs, schemas, tables, columns, sequence, names},
                  "reshape primary_keys: ");
}

// The parent* columns describe the referenced table and fill the PK fields; the unprefixed ones
// describe the referencing table and fill the FK fields. Swapping the two groups would still match
// the field types, so nothing would report it.
Result<RecordBatchPtr> reshape_foreign_keys(const RecordBatch& batch) {
  KERNEL_TRY_ASSIGN(ArrayPtr pk_catalogs, utf8_column(batch, "parentCatalogName"));
  KERNEL_TRY_ASSIGN(ArrayPtr pk_schemas, utf8_column(batch, "parentNamespace"));
  KERNEL_TRY_ASSIGN(ArrayPtr pk_tables, utf8_column(batch, "parentTableName"));
  KERNEL_TRY_ASSIGN(ArrayPtr pk_columns, utf8_column(batch, "parentColName"));
  KERNEL_TRY_ASSIGN(ArrayPtr fk_catalogs, utf8_column(batch, "catalogName"));
  KERNEL_TRY_ASSIGN(ArrayPtr fk_schemas, utf8_column(batch, "namespace"));
  KERNEL_TRY_ASSIGN(ArrayPtr fk_tables, utf8_column(batch, "tableName"));
  KERNEL_TRY_ASSIGN(ArrayPtr fk_columns, utf8_column(batch, "col_name"));
  KERNEL_TRY_ASSIGN(ArrayPtr sequence, int32_column(batch, "keySeq"));
  KERNEL_TRY_ASSIGN(ArrayPtr update_rules, int16_column(batch, "updateRule"));
  KERNEL_TRY_ASSIGN(ArrayPtr delete_rules, int16_column(batch, "deleteRule"));
  KERNEL_TRY_ASSIGN(ArrayPtr fk_names, utf8_column(batch, "constraintName"));
  KERNEL_TRY_ASSIGN(ArrayPtr deferrability, int16_column(batch, "deferrability"));
  // constraintName goes to FK_NAME only; the name of the parent's key is left null in PK_NAME.
  KERNEL_TRY_ASSIGN(ArrayPtr pk_names, null_utf8_column(batch.num_rows()));
  return assemble(get_cross_reference_schema(), batch.num_rows(),
                  {pk_catalogs, pk_schemas, pk_tables, pk_columns, fk_catalogs, fk_schemas, fk_tables, fk_columns,
                   sequence, update_rules, delete_rules, fk_names, pk_names, deferrability},
                  "reshape foreign_keys: ");
}

// Expects the cross reference shape that reshape_foreign_keys builds, since it looks the columns
// up by their PKTABLE_ names.
Result<RecordBatchPtr> filter_cross_reference_by_parent(const RecordBatchPtr& batch, OptionalText parent_catalog,
                                                        OptionalText parent_schema, OptionalText parent_table) {
  if (!parent_catalog && !parent_schema && !parent_table) return batch;
  // Pairs a target column with the name asked for; `values` is filled in by the loop below and
  // points into the batch without owning the array.
  struct Condition {
    const char* column;
    OptionalText wanted;
    const columnar::StringArray* values = nullptr;
  };
  Condition conditions[] = {{"PKTABLE_CAT", parent_catalog}, {"PKTABLE_SCHEM", parent_schema},
                            {"PKTABLE_NAME", parent_table}};
  // All three columns are resolved and checked before any row is read, including those with no
  // wanted name, so a missing or non-text one is an error even if it would not be compared.
  for (auto& condition : conditions) {
    ArrayPtr column = find_column(*batch, condition.column);
    if (!column) return Error::data_loss().context(std::string("filter_cross_reference: missing ") + condition.column);
    if (column->type()->id() != columnar::Type::STRING) {
      return Error::data_loss().context(std::string(condition.column) + " is not Utf8");
    }
    condition.values = static_cast<const columnar::StringArray*>(column.get());
  }
  return filter_rows(
      *batch,
      [&](std::int64_t row) {
        for (const auto& condition : conditions) {
          // A name that was not given places no limit on the rows. With only a parent table
          // "orders", rows for "Orders" in any catalog and schema are kept.
          if (!condition.wanted) continue;
          // A null value fails a condition that is set, and the null test must come first so that
          // GetView is not used on such a row.
          if (condition.values->IsNull(row) ||
              !util::equals_ignore_ascii_case(condition.values->GetView(row), *condition.wanted)) {
            return false;
          }
        }
        return true;
      },
      "filter_cross_reference by parent: ");
}

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
