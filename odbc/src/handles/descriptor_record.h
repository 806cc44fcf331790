#pragma once

#include <cstdint>
#include <string>

#include "quorvantel/odbc/odbc_headers.h"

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

  // SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE and SQL_DESC_DATETIME_INTERVAL_CODE describe one type and
  // change together, as ODBC defines: a datetime or interval type has the verbose type SQL_DATETIME
  // or SQL_INTERVAL and a subcode; every other type is its own verbose type, with subcode 0.
  void SetConciseType(int16_t concise) {
    concise_type = concise;
    switch (concise) {
      case SQL_DATE: case SQL_TYPE_DATE: return SetVerbose(SQL_DATETIME, SQL_CODE_DATE);
      case SQL_TIME: case SQL_TYPE_TIME: return SetVerbose(SQL_DATETIME, SQL_CODE_TIME);
      case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return SetVerbose(SQL_DATETIME, SQL_CODE_TIMESTAMP);
      default: break;
    }
    if (IsIntervalCode(concise - 100)) return SetVerbose(SQL_INTERVAL, static_cast<int16_t>(concise - 100));
    SetVerbose(concise, 0);
  }
  // SQL_DATETIME and SQL_INTERVAL take the concise type from the subcode (once it names one); any
  // other value is a concise type itself.
  void SetVerboseType(int16_t verbose) {
    if (verbose != SQL_DATETIME && verbose != SQL_INTERVAL) return SetConciseType(verbose);
    type = verbose;
    SetDatetimeIntervalCode(datetime_interval_code);
  }
  void SetDatetimeIntervalCode(int16_t code) {
    datetime_interval_code = code;
    if (type == SQL_DATETIME && code >= SQL_CODE_DATE && code <= SQL_CODE_TIMESTAMP) {
      concise_type = static_cast<int16_t>(SQL_TYPE_DATE - SQL_CODE_DATE + code);
    } else if (type == SQL_INTERVAL && IsIntervalCode(code)) {
      concise_type = static_cast<int16_t>(SQL_INTERVAL_YEAR - SQL_CODE_YEAR + code);
    }
  }

 private:
  static bool IsIntervalCode(int code) { return code >= SQL_CODE_YEAR && code <= SQL_CODE_MINUTE_TO_SECOND; }
  void SetVerbose(int16_t verbose, int16_t code) {
    type = verbose;
    datetime_interval_code = code;
  }
};

}  // namespace ODBC
