#pragma once

#include <cstdint>

namespace quorvantel::odbc {

// Per-connection column-size reporting, copied into every statement and result set.
struct TypeReportingOptions {
  uint64_t default_string_column_length = 255;
  uint64_t binary_column_length = 32767;
  bool geospatial_support = false;
};

}  // namespace quorvantel::odbc
