#pragma once

#include "columnar/array/data.h"
#include "columnar/status.h"

namespace columnar::internal {

enum class ValidationLevel {
  // Buffer presence and sizes against length and offset; child lengths.
  kStructure,
  // Also every offset, view, index, type code and run end, so that no value access can read out
  // of bounds. What data from outside the process needs.
  kMemorySafe,
  // Also UTF-8 of string values.
  kFull,
};

Status ValidateArrayData(const ArrayData& data, ValidationLevel level);

// Whether the bytes are well-formed UTF-8.
bool ValidateUtf8(const uint8_t* data, int64_t size);

}  // namespace columnar::internal
