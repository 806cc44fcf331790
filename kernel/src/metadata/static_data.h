#pragma once
// Catalog results that need no SQL: the table types and the warehouse's data-type table, each as a
// reader over one in-memory batch.

#include <string>
#include <vector>

#include "kernel_error/result.h"
#include "types/result_reader.h"

namespace quorvantel_sql_kernel::metadata::static_data {

// TABLE_TYPE (Utf8, not null).
const reader::SchemaPtr& table_types_schema();
// The eighteen type-info columns, all nullable.
const reader::SchemaPtr& type_info_schema();

// One row per name, in the given order, names unchanged. The tables are fixed and fit their schemas;
// only a failed allocation could make these fail.
kernel_error::Result<reader::ResultReaderPtr> table_types_reader(const std::vector<std::string>& names);
// The twenty data types of the warehouse, VOID first.
kernel_error::Result<reader::ResultReaderPtr> type_info_reader();

}  // namespace quorvantel_sql_kernel::metadata::static_data
