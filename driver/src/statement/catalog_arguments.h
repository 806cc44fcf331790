#pragma once

#include <string>

namespace quorvantel::odbc {

// A name the kernel reads as a LIKE pattern, made to match only itself: every "%", "_" and
// backslash gets a backslash before it; everything else, quotes included, stays.
std::string EscapeIdentifierForPattern(const std::string& name);

// The HY009 of a null name argument while SQL_ATTR_METADATA_ID is on; argument is the ODBC
// argument name ("CatalogName", "SchemaName", "TableName", "ColumnName", "ProcName").
[[noreturn]] void ThrowNullIdentifierArgument(const char* argument);

}  // namespace quorvantel::odbc
