#pragma once
// Per-batch reshapes of the catalog answers: the warehouse's SHOW and information_schema rows (camel
// case column names) into the fixed catalog result schemas of result_schemas.h. Pure functions;
// every error is DataLoss with a fixed prefix naming the step.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/column_functions.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

using OptionalText = std::optional<std::string_view>;
using TableTypes = std::optional<std::vector<std::string>>;

// SHOW CATALOGS, SHOW SCHEMAS, SHOW TABLES, SHOW COLUMNS. `catalog` fills the catalog column when the
// answer names none (the single-catalog forms).
Result<RecordBatchPtr> reshape_catalogs(const RecordBatch& batch);
Result<RecordBatchPtr> reshape_schemas(const RecordBatch& batch, OptionalText catalog);
// Filtered by the table types when given, then sorted.
Result<RecordBatchPtr> reshape_tables(const RecordBatch& batch, OptionalText catalog, const TableTypes& table_types);
Result<RecordBatchPtr> reshape_columns(const RecordBatch& batch, OptionalText catalog);

// A native tables batch (already in the tables schema): rows of `catalog` (ASCII case ignored) when
// given, then the type filter and the sort.
Result<RecordBatchPtr> process_native_tables(const RecordBatch& batch, OptionalText catalog,
                                             const TableTypes& table_types);
// Rows whose TABLE_TYPE equals one of the types exactly; an empty list keeps none.
Result<RecordBatchPtr> filter_tables_by_type(const RecordBatch& batch, const std::vector<std::string>& table_types);
// By TABLE_TYPE, TABLE_CAT, TABLE_SCHEM, TABLE_NAME (columns 4, 1, 2, 3), ascending, nulls first,
// texts by bytes.
Result<RecordBatchPtr> sort_tables(const RecordBatchPtr& batch);

// SHOW FUNCTIONS, the procedure queries, SHOW KEYS and SHOW FOREIGN KEYS.
Result<RecordBatchPtr> reshape_functions(const RecordBatch& batch);
Result<RecordBatchPtr> reshape_procedures(const RecordBatch& batch);
Result<RecordBatchPtr> reshape_procedure_columns(const RecordBatch& batch);
Result<RecordBatchPtr> reshape_primary_keys(const RecordBatch& batch);
Result<RecordBatchPtr> reshape_foreign_keys(const RecordBatch& batch);
// The rows whose primary-key table matches every given parent name (ASCII case ignored); the batch
// unchanged when none is given.
Result<RecordBatchPtr> filter_cross_reference_by_parent(const RecordBatchPtr& batch, OptionalText parent_catalog,
                                                        OptionalText parent_schema, OptionalText parent_table);

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
