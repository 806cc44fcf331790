#pragma once

#include <sql.h>

#include <cstdint>
#include <string>

namespace ODBC {

// One column or parameter of a descriptor.
struct DescriptorRecord {
  std::string base_column_name;
  std::string base_table_name;
  std::string catalog_name;
  std::string label;
  std::string literal_prefix;
  std::string literal_suffix;
  std::string local_type_name;
  std::string name;
  std::string schema_name;
  std::string table_name;
  std::string type_name;
  void* data_ptr = nullptr;
  // Serves as both SQL_DESC_INDICATOR_PTR and SQL_DESC_OCTET_LENGTH_PTR.
  SQLLEN* indicator_ptr = nullptr;
  int64_t display_size = 0;
  int64_t octet_length = 0;
  uint64_t length = 0;
  int32_t auto_unique_value = 0;
  int32_t case_sensitive = 1;
  int32_t datetime_interval_precision = 0;
  int32_t num_prec_radix = 0;
  int16_t concise_type = 99;
  int16_t datetime_interval_code = 0;
  int16_t fixed_prec_scale = 0;
  int16_t nullable = 2;
  int16_t param_type = 1;
  int16_t precision = 0;
  int16_t row_ver = 0;
  int16_t scale = 0;
  int16_t searchable = 3;
  int16_t type = 99;
  int16_t unnamed = 1;
  int16_t is_unsigned = 0;
  int16_t updatable = 0;
  bool is_bound = false;

  // Fields are stored as given; no cross-field consistency is enforced.
  void CheckConsistency() {}
};

}  // namespace ODBC
