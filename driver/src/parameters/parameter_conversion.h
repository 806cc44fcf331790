#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quorvantel/odbc/core/statement.h"

namespace quorvantel::odbc {

// One bound parameter as the service receives it: a SQL type name and a literal text.
struct ConvertedParameter {
  std::string type_name;             // "STRING", "INT", "DECIMAL(10,2)", ... or "VOID" for NULL
  std::optional<std::string> value;  // absent for NULL
};

// Reads the application's value in its C type and names its service type; throws DriverException.
ConvertedParameter ConvertBoundParameter(const core::Statement::BoundParameter& parameter);

// The C type a value is read in: SQL_C_DEFAULT resolved from the declared SQL type (stays
// SQL_C_DEFAULT when it cannot be), any other C type unchanged.
int16_t ResolveEffectiveCType(int16_t c_type, int16_t sql_type);

// SQLWCHAR code units of a wide value of length bytes (or SQL_NTS); throws HY090 for a byte length
// that is not a multiple of the SQLWCHAR width.
int64_t WcharCodeUnitLength(const void* data, int64_t length);

}  // namespace quorvantel::odbc
