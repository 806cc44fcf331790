/*
 * Defines the telemetry enums and declares the functions that give their names. The numbers double
 * as indexes into the name tables, so a new value needs its name at the same position there.
 */
#pragma once
// Codes callers pass when they ask for a statement observer. Positions are fixed; telemetry records
// carry the values by name.

#include <cstdint>
#include <string_view>

namespace quorvantel_sql_kernel::telemetry::models {

enum class StatementType : std::uint8_t {
  TYPE_UNSPECIFIED = 0,
  QUERY = 1,
  SQL = 2,
  UPDATE = 3,
  METADATA = 4,
  VOLUME = 5,
};

enum class ExecutionResultFormat : std::uint8_t {
  FORMAT_UNSPECIFIED = 0,
  INLINE_ARROW = 1,
  INLINE_JSON = 2,
  EXTERNAL_LINKS = 3,
  COLUMNAR_INLINE = 4,
};

// The values run from 0 to 17 without gaps, matching a table of 18 names. A value added without
// enlarging that table would be reported as "TYPE_UNSPECIFIED".
enum class OperationType : std::uint8_t {
  TYPE_UNSPECIFIED = 0,
  CREATE_SESSION = 1,
  DELETE_SESSION = 2,
  EXECUTE_STATEMENT = 3,
  EXECUTE_STATEMENT_ASYNC = 4,
  CLOSE_STATEMENT = 5,
  CANCEL_STATEMENT = 6,
  LIST_TYPE_INFO = 7,
  LIST_CATALOGS = 8,
  LIST_SCHEMAS = 9,
  LIST_TABLES = 10,
  LIST_TABLE_TYPES = 11,
  LIST_COLUMNS = 12,
  LIST_FUNCTIONS = 13,
  LIST_PRIMARY_KEYS = 14,
  LIST_IMPORTED_KEYS = 15,
  LIST_EXPORTED_KEYS = 16,
  LIST_CROSS_REFERENCES = 17,
};

std::string_view to_string(StatementType value) noexcept;
std::string_view to_string(ExecutionResultFormat value) noexcept;
std::string_view to_string(OperationType value) noexcept;

}  // namespace quorvantel_sql_kernel::telemetry::models
