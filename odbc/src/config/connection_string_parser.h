#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "config/configuration.h"
#include "quorvantel/odbc/core/connection_properties.h"

namespace quorvantel::odbc::core::config {

// Parses delimited key=value lists into a Configuration (first non-blank occurrence wins).
class ConnectionStringParser {
 public:
  explicit ConnectionStringParser(Configuration& configuration) : configuration_(configuration) {}

  void ParseConnectionString(const std::string& text) { ParseConnectionString(text.data(), text.size(), ';'); }
  void ParseConnectionString(const char* text, size_t length, char delimiter);
  // The installer's form: key=value strings each ended by NUL, the list ended by one more NUL.
  void ParseConfigAttributes(const char* attributes);

 private:
  Configuration& configuration_;
};

// The DSN a connection string names when its first key is DSN (none when that pair is blank), none
// when the first key is Driver; any other first key throws the faulty-connection-string
// DriverException (HY000).
std::optional<std::string> FindDsnInConnectionString(const std::string& connection_string);
// Writes every pair of the connection string over `properties`.
void MergeConnectionString(const std::string& connection_string, ConnPropertyMap& properties);

}  // namespace quorvantel::odbc::core::config
