/*
 * Gives the telemetry enums their wire names. Each to_string uses the enum's numeric value as an
 * index into its own table, so the order of a table must match the values in the header. The
 * returned views point at static text and stay valid for the whole run.
 */
#include "telemetry/models.h"

#include <array>

namespace quorvantel_sql_kernel::telemetry::models {

namespace {
template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, std::size_t index) {
  // A value outside the table, such as a StatementType cast from 9, gets the first name,
  // "TYPE_UNSPECIFIED", instead of reading past the end. The array must therefore have at least
  // one entry.
  return index < N ? names[index] : names[0];
}
}  // namespace

std::string_view to_string(StatementType value) noexcept {
  static constexpr std::array<std::string_view, 6> kNames = {"TYPE_UNSPECIFIED", "QUERY", "SQL",
                                                             "UPDATE", "METADATA", "VOLUME"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

std::string_view to_string(ExecutionResultFormat value) noexcept {
  static constexpr std::array<std::string_view, 5> kNames = {"FORMAT_UNSPECIFIED", "INLINE_ARROW", "INLINE_JSON",
                                                             "EXTERNAL_LINKS", "COLUMNAR_INLINE"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

std::string_view to_string(OperationType value) noexcept {
  static constexpr std::array<std::string_view, 18> kNames = {
      "TYPE_UNSPECIFIED", "CREATE_SESSION",   "DELETE_SESSION",     "EXECUTE_STATEMENT",
      "EXECUTE_STATEMENT_ASYNC", "CLOSE_STATEMENT", "CANCEL_STATEMENT", "LIST_TYPE_INFO",
      "LIST_CATALOGS",    "LIST_SCHEMAS",     "LIST_TABLES",        "LIST_TABLE_TYPES",
      "LIST_COLUMNS",     "LIST_FUNCTIONS",   "LIST_PRIMARY_KEYS",  "LIST_IMPORTED_KEYS",
      "LIST_EXPORTED_KEYS", "LIST_CROSS_REFERENCES"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

}  // namespace quorvantel_sql_kernel::telemetry::models
