#pragma once
// The fixed Arrow schemas of the catalog results (the ODBC/JDBC catalog column sets). Built once per
// process on first use and shared; no schema or field metadata.

#include <memory>

#include "columnar/type.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

using SchemaPtr = std::shared_ptr<columnar::Schema>;

const SchemaPtr& get_catalogs_schema();          // TABLE_CAT
const SchemaPtr& get_schemas_schema();           // TABLE_SCHEM (not null), TABLE_CATALOG
const SchemaPtr& get_tables_schema();            // 10 columns
const SchemaPtr& get_columns_schema();           // 23 columns
const SchemaPtr& get_functions_schema();         // 6 columns
const SchemaPtr& get_procedures_schema();        // 9 columns
const SchemaPtr& get_procedure_columns_schema(); // 20 columns
const SchemaPtr& get_primary_keys_schema();      // 6 columns
const SchemaPtr& get_cross_reference_schema();   // 14 columns

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
