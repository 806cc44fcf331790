#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "columnar/c/abi.h"

namespace quorvantel::odbc {

// One service type as SQLGetTypeInfo reports it. Text fields are null for NULL; an optional
// without a value is NULL in the result.
struct TypeInfoRow {
  const char* type_name;  // TYPE_NAME and LOCAL_TYPE_NAME
  const char* literal_prefix;
  const char* literal_suffix;
  const char* create_params;
  int32_t column_size;
  std::optional<int32_t> radix;
  int16_t data_type;  // the ODBC 3 SQL type code
  int16_t nullable;
  int16_t case_sensitive;
  int16_t searchable;
  int16_t fixed_prec_scale;
  int16_t sql_data_type;
  std::optional<int16_t> unsigned_attribute;
  std::optional<int16_t> auto_unique_value;
  std::optional<int16_t> minimum_scale;
  std::optional<int16_t> maximum_scale;
  std::optional<int16_t> datetime_sub;
  std::optional<int16_t> interval_precision;
  int16_t user_data_type;
};

// The fifteen types the driver reports, in alphabetical order of their names.
extern const TypeInfoRow kTypeInfoRows[];
extern const size_t kTypeInfoRowCount;

// The SQLGetTypeInfo result as one batch of the 20 columns, rows ordered by DATA_TYPE and then
// name: every row for 0 (SQL_ALL_TYPES), else the rows of that DATA_TYPE (none for an unknown or
// ODBC 2 code). The stream belongs to the caller.
ArrowArrayStream BuildTypeInfo(int16_t data_type);

}  // namespace quorvantel::odbc
