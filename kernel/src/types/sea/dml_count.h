#pragma once

#include <string_view>

#include "types/sea/result_manifest.h"

namespace quorvantel_sql_kernel::statement::dml_count {

// The column names of a DML row-count result.
bool is_dml_count_column(std::string_view name);

// True when every column of the manifest's schema is a row-count column and one of them is
// "num_affected_rows" (exact, case-sensitive names); false for a manifest without columns.
bool manifest_is_dml_count(const types::sea::ResultManifest& manifest);

}  // namespace quorvantel_sql_kernel::statement::dml_count
