#pragma once

#include <cstdint>

#include "columnar/type_fwd.h"

namespace columnar::util {

// Bytes held by the distinct buffers an array or batch references (children and dictionaries
// included). A buffer shared by several columns, or two slices of one parent buffer, count once
// each as the buffer objects they are.
int64_t TotalBufferSize(const ArrayData& data);
int64_t TotalBufferSize(const Array& array);
int64_t TotalBufferSize(const RecordBatch& batch);

}  // namespace columnar::util
