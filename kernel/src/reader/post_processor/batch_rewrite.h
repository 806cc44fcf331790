#pragma once

#include <cstddef>
#include <vector>

#include "types/result_reader.h"

namespace quorvantel_sql_kernel::reader::post_processor {

// Which columns of every batch are rewritten and how. Each list is ascending without repeats; a
// geospatial position may also stand in one of the three text lists, the text lists never overlap.
struct ColumnRewritePlan {
  std::vector<std::size_t> geospatial_positions;
  std::vector<std::size_t> json_positions;
  std::vector<std::size_t> interval_positions;
  std::vector<std::size_t> null_positions;
  SchemaPtr normalized_schema;  // after the geospatial plan, before the text rewrites
  SchemaPtr output_schema;
};

// One pass over the batch's columns: geospatial conversion first, then JSON text, interval text or
// an all-null text column; untouched columns are shared.
Result<RecordBatchPtr> build_rewritten_batch(const columnar::RecordBatch& batch, const SchemaPtr& normalized_schema,
                                             const SchemaPtr& output_schema,
                                             const std::vector<std::size_t>& geospatial_positions,
                                             const std::vector<std::size_t>& json_positions,
                                             const std::vector<std::size_t>& interval_positions,
                                             const std::vector<std::size_t>& null_positions);

}  // namespace quorvantel_sql_kernel::reader::post_processor
