#pragma once

#include <cstdint>

#include "quorvantel/odbc/core/odbc_types.h"

namespace quorvantel::odbc::core {

// One target buffer as an accessor sees it; built by the result set, never by the handle layer.
struct ColumnBinding {
  void* buffer = nullptr;
  int64_t* indicator = nullptr;
  uint64_t buffer_length = 0;
  CDataType target_type = CDataType_DEFAULT;
  int32_t precision = 0;
  int32_t scale = 0;
};

}  // namespace quorvantel::odbc::core
