#pragma once

#include <cstdint>

namespace quorvantel::odbc {

// One fixed column of a catalog result: what SQLDescribeCol and SQLColAttribute report for it.
struct ColumnDescriptor {
  const char* name;
  int64_t column_size;
  int16_t sql_type;
  bool nullable;
  bool is_unsigned;
};

}  // namespace quorvantel::odbc
