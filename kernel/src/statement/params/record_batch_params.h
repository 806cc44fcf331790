#pragma once

#include <vector>

#include "columnar/record_batch.h"
#include "kernel_error/result.h"
#include "types/sea/statement_request.h"

namespace quorvantel_sql_kernel::statement::params {

// The positional parameters of a one-row batch: one per column, ordinal = column position (from 1),
// the column's service type name and the row's value as text (absent for a null).
kernel_error::Result<std::vector<types::sea::StatementParameter>> record_batch_to_sea_parameters(
    const columnar::RecordBatch& batch);

}  // namespace quorvantel_sql_kernel::statement::params
