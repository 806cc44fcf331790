/*
 * Backs the catalog calls' identifier mode: one function makes a name literal for pattern
 * matching, the other rejects a missing name.
 */
#include "statement/catalog_arguments.h"

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {

std::string EscapeIdentifierForPattern(const std::string& name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (const char c : name) {
    // The backslash goes in first, so a_b becomes a\_b and then matches only itself.
    if (c == '%' || c == '_' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

void ThrowNullIdentifierArgument(const char* argument) {
  throw core::DriverException(std::string("SQL_ATTR_METADATA_ID is SQL_TRUE but ") + argument +
                                  " is NULL; name arguments must be non-null identifiers in this mode",
                              "HY009", 100);
}

}  // namespace quorvantel::odbc
