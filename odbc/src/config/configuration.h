#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvantel/odbc/core/connection_properties.h"

namespace quorvantel::odbc::core::config {

// The properties gathered for one connect call from a DSN or a connection string.
class Configuration {
 public:
  Configuration() = default;

  // Ignores blank values; otherwise stores the value unchanged, replacing an earlier one.
  void Set(std::string_view key, const std::string& value);
  void Set(std::string_view key, const std::wstring& value);
  // Inserts only when the key is absent and the value is not blank.
  void Emplace(std::string_view key, std::string&& value);
  bool IsSet(std::string_view key) const;
  const std::string& Get(std::string_view key) const;
  const ConnPropertyMap& GetProperties() const { return properties_; }
  void Clear() { properties_.clear(); }
  std::vector<std::string> GetCustomKeys() const;
  void LoadDefaults();
  // Reads one DSN's entries through the driver manager's installer library.
  void LoadDsn(const std::string& dsn);

 private:
  ConnPropertyMap properties_;
};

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

bool IsBlank(std::string_view text);
std::string Trim(std::string_view text);
// Equal length and equal bytes after toupper.
bool EqualsIgnoreCase(std::string_view left, std::string_view right);

}  // namespace quorvantel::odbc::core::config

namespace quorvantel::odbc::core {

// Fills properties from a DSN, leaving keys already present untouched.
void LoadPropertiesFromDSN(const std::string& dsn, ConnPropertyMap& properties);

}  // namespace quorvantel::odbc::core
