/*
 * Tells row-count results from ordinary ones by column names alone; column types and row numbers
 * are not looked at.
 */
#include "types/sea/dml_count.h"

namespace quorvantel_sql_kernel::statement::dml_count {

bool is_dml_count_column(std::string_view name) {
  return name == "num_affected_rows" || name == "num_inserted_rows" || name == "num_updated_rows" ||
         name == "num_deleted_rows";
}

bool manifest_is_dml_count(const types::sea::ResultManifest& manifest) {
  const auto& columns = manifest.schema.columns;
  if (columns.empty()) return false;
  bool has_affected = false;
  for (const auto& column : columns) {
    if (!is_dml_count_column(column.name)) return false;
    if (column.name == "num_affected_rows") has_affected = true;
  }
  // A schema with just num_inserted_rows passes the loop but still gives false.
  return has_affected;
}

}  // namespace quorvantel_sql_kernel::statement::dml_count
