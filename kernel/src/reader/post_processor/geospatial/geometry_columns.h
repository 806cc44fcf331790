#pragma once

#include <memory>
#include <string>

#include "columnar/array/array_base.h"
#include "columnar/buffer.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::reader::post_processor::geospatial {

using kernel_error::Result;
using ArrayPtr = std::shared_ptr<columnar::Array>;
using BitmapPtr = std::shared_ptr<columnar::Buffer>;

// Rows of a child array that sit under a live, valid row of the container; null when all are live.
// The mask holds one bit per child row, starting at bit 0.
Result<BitmapPtr> child_liveness_mask(const columnar::Array& container, const BitmapPtr& mask, std::int64_t child_length);

// Converts the geospatial values of `array` (at the top or nested in containers) so that the
// result has exactly `target`; everything else is shared. Rows whose mask bit is clear are never
// interpreted.
Result<ArrayPtr> rewrite_column(const ArrayPtr& array, const std::shared_ptr<columnar::DataType>& target,
                                const std::string& name, const BitmapPtr& mask = nullptr);

}  // namespace quorvantel_sql_kernel::reader::post_processor::geospatial
