#pragma once
// Native catalog results: answers the warehouse already gives in the target catalog columns, in
// order, whose Arrow types may differ. They are aligned with the target schema instead of reshaped.

#include "metadata/column_functions.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

// Columns paired with the target fields by position and cast where the type differs (a value that
// cannot be converted fails); ORDINAL_POSITION is 0-based in native answers and becomes 1-based.
Result<RecordBatchPtr> normalize_native_metadata_batch(const RecordBatch& batch,
                                                       const std::shared_ptr<columnar::Schema>& schema);

// normalize_native_metadata_batch, then FUNCTION_CAT replaced by the caller's catalog on every row
// (null on every row without one).
Result<RecordBatchPtr> normalize_native_functions_batch(const RecordBatch& batch,
                                                        const std::shared_ptr<columnar::Schema>& schema,
                                                        std::optional<std::string_view> catalog);

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
