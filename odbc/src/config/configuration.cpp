/*
 * Gathers connection properties from DSN entries and from delimited key=value text, and merges
 * them into the caller's property map. Both sources pass through Configuration::Set, which drops
 * blank values, so a blank entry can neither be stored nor erase an earlier one. The parser keeps
 * the first non-blank value of a key. When results reach the caller's map, connection string pairs
 * overwrite what is there while DSN entries only fill gaps, so the connection string wins in
 * either order of the two calls.
 */
#include "config/configuration.h"

#include <cctype>
#include <locale>

#include <utf8.h>

#include "columnar/util/trim.h"
#include "config/profile_reader.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc::core::config {

bool IsBlank(std::string_view text) { return columnar::util::IsBlank(text); }

// Returns an owning copy, so the result may outlive the text that was viewed.
std::string Trim(std::string_view text) { return std::string(columnar::util::Trim(text)); }

// The length test comes first because the loop indexes both texts by the length of the left one.
// The casts to unsigned char are needed since toupper is undefined for negative char values, which
// bytes above 127 can be.
bool EqualsIgnoreCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(left[i])) != std::toupper(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

void Configuration::Set(std::string_view key, const std::string& value) {
  if (IsBlank(value)) return;
  auto found = properties_.find(key);
  if (found != properties_.end()) {
    found->second = value;
  } else {
    properties_.emplace(std::string(key), value);
  }
}

// Takes each wchar_t as one UTF-32 code point. The utf8 library throws on an invalid code point,
// in which case nothing is stored.
void Configuration::Set(std::string_view key, const std::wstring& value) {
  std::string utf8;
  utf8::utf32to8(value.begin(), value.end(), std::back_inserter(utf8));
  Set(key, utf8);
}

// The value is moved from only after both tests pass, so a rejected value is still intact in the
// caller's string.
void Configuration::Emplace(std::string_view key, std::string&& value) {
  if (IsBlank(value) || IsSet(key)) return;
  properties_.emplace(std::string(key), std::move(value));
}

bool Configuration::IsSet(std::string_view key) const { return properties_.find(key) != properties_.end(); }

// Returns a reference to a shared empty string for an absent key. Since blank values are never
// stored, an empty result means the key is not set. A reference to a stored value lasts only as
// long as its entry.
const std::string& Configuration::Get(std::string_view key) const {
  static const std::string empty;
  auto found = properties_.find(key);
  return found == properties_.end() ? empty : found->second;
}

std::vector<std::string> Configuration::GetCustomKeys() const {
  std::vector<std::string> custom;
  for (const auto& [key, value] : properties_) {
    bool known = false;
    for (std::string_view candidate : ConnectionProperties::ALL_KEYS) {
      // Two keys are equal when neither sorts before the other. A custom key is returned in the
      // spelling it was stored with.
      if (!CaseInsensitiveComparator()(key, candidate) && !CaseInsensitiveComparator()(candidate, key)) {
        known = true;
        break;
      }
    }
    if (!known) custom.push_back(key);
  }
  return custom;
}

// Uses Set, which replaces earlier values, so defaults belong before LoadDsn; called afterwards
// they would overwrite what the DSN gave.
void Configuration::LoadDefaults() {
  Set("dsn", std::string("Quorvantel"));
  Set(ConnectionProperties::USE_ENCRYPTION, std::string("true"));
  Set(ConnectionProperties::USE_SYSTEM_TRUST_STORE, std::string("true"));
  Set(ConnectionProperties::DISABLE_CERTIFICATE_VERIFICATION, std::string("false"));
}

void Configuration::LoadDsn(const std::string& dsn) {
  ProfileReader& reader = GetProfileReader();
  // The entries are listed before anything is stored, so if listing throws, the configuration is
  // unchanged.
  const std::vector<std::string> listed = reader.ListEntries(dsn);
  Set("dsn", dsn);
  for (std::string_view key :
       {ConnectionProperties::HOST, ConnectionProperties::PORT, ConnectionProperties::TOKEN,
        ConnectionProperties::UID, ConnectionProperties::PWD, ConnectionProperties::TRUSTED_CERTS,
        ConnectionProperties::USE_ENCRYPTION, ConnectionProperties::USE_SYSTEM_TRUST_STORE,
        ConnectionProperties::DISABLE_CERTIFICATE_VERIFICATION}) {
    // Overwrites earlier values, but a blank entry is ignored: a default of "true" for encryption
    // stays when the DSN leaves it blank.
    Set(key, reader.ReadEntry(dsn, std::string(key)));
  }
  for (std::string_view key : ConnectionProperties::ALL_KEYS) {
    // The remaining known keys only fill gaps; a value already present is kept.
    if (!IsSet(key)) Set(key, reader.ReadEntry(dsn, std::string(key)));
  }
  for (const std::string& name : listed) {
    bool known = false;
    for (std::string_view key : ConnectionProperties::ALL_KEYS) {
      if (EqualsIgnoreCase(name, key)) {
        known = true;
        break;
      }
    }
    // Names outside the known list are kept as custom properties, under the spelling used in the
    // DSN.
    if (!known) Set(name, reader.ReadEntry(dsn, name));
  }
}

void ConnectionStringParser::ParseConnectionString(const char* text, size_t length, char delimiter) {
  std::string copy(text, length);
  while (!copy.empty() && copy.back() == '\0') copy.pop_back();
  if (copy.empty()) return;
  const size_t end = copy.size();
  size_t pos = 0;
  while (pos < end) {
    const size_t equals = copy.find('=', pos);
    const size_t delim = copy.find(delimiter, pos);
    // A piece without '=' is skipped: in "foo;UID=x" the delimiter at 3 comes before the '=' at 7,
    // so scanning goes on at 4. If no delimiter follows either, parsing ends.
    if (equals == std::string::npos || (delim != std::string::npos && delim < equals)) {
      if (delim == std::string::npos) return;
      pos = delim + 1;
      continue;
    }
    std::string key = Trim(std::string_view(copy).substr(pos, equals - pos));
    size_t value_start = equals + 1;
    size_t scan = value_start;
    while (scan < end && (copy[scan] == ' ' || copy[scan] == '\t')) ++scan;
    std::string value;
    bool stop_after = false;
    if (scan < end && copy[scan] == '{') {
      size_t cursor = scan + 1;
      bool closed = false;
      while (cursor < end) {
        if (copy[cursor] == '}') {
          // Inside braces the delimiter is plain text and a doubled brace stands for one: {a;b}}c}
          // gives a;b}c.
          if (cursor + 1 < end && copy[cursor + 1] == '}') {
            value.push_back('}');
            cursor += 2;
            continue;
          }
          closed = true;
          break;
        }
        value.push_back(copy[cursor]);
        ++cursor;
      }
      if (closed) {
        // Text between the closing brace and the next delimiter is dropped. The braced value
        // itself is not trimmed.
        const size_t next = copy.find(delimiter, cursor + 1);
        pos = next == std::string::npos ? end : next + 1;
      } else {
        value = Trim(value);
        stop_after = true;
        pos = end;
      }
    } else {
      const size_t next = copy.find(delimiter, value_start);
      const size_t value_end = next == std::string::npos ? end : next;
      value = Trim(std::string_view(copy).substr(value_start, value_end - value_start));
      pos = next == std::string::npos ? end : next + 1;
    }
    // A blank value is not stored, so "UID=;UID=a" still ends with a.
    if (!configuration_.IsSet(key)) configuration_.Set(key, value);
    if (stop_after) return;
  }
}

void ConnectionStringParser::ParseConfigAttributes(const char* attributes) {
  if (attributes == nullptr) return;
  // The handed-on length runs to and including the NUL that ends the last string.
  const char* cursor = attributes;
  while (*cursor != '\0') cursor += std::char_traits<char>::length(cursor) + 1;
  const size_t length = cursor == attributes ? 0 : static_cast<size_t>(cursor - attributes);
  ParseConnectionString(attributes, length, '\0');
}

std::optional<std::string> FindDsnInConnectionString(const std::string& connection_string) {
  std::string first_key;
  const size_t equals = connection_string.find('=');
  const size_t semicolon = connection_string.find(';');
  // A semicolon before the first '=' leaves the key empty, which leads to the exception below, as
  // does an empty string.
  if (equals != std::string::npos && (semicolon == std::string::npos || semicolon > equals)) {
    first_key = Trim(std::string_view(connection_string).substr(0, equals));
  }
  if (EqualsIgnoreCase(first_key, "DSN")) {
    Configuration configuration;
    ConnectionStringParser(configuration).ParseConnectionString(connection_string);
    if (configuration.IsSet("DSN")) return configuration.Get("DSN");
    return std::nullopt;
  }
  if (EqualsIgnoreCase(first_key, "Driver")) return std::nullopt;
  throw DriverException("Connection string is faulty. The first key should be DSN or Driver.", "HY000", 100);
}

void MergeConnectionString(const std::string& connection_string, ConnPropertyMap& properties) {
  Configuration configuration;
  ConnectionStringParser(configuration).ParseConnectionString(connection_string);
  for (const auto& [key, value] : configuration.GetProperties()) {
    auto found = properties.find(key);
    if (found != properties.end()) {
      found->second = value;
    } else {
      properties.emplace(key, value);
    }
  }
}

}  // namespace quorvantel::odbc::core::config

namespace quorvantel::odbc::core {

void LoadPropertiesFromDSN(const std::string& dsn, ConnPropertyMap& properties) {
  config::Configuration configuration;
  configuration.LoadDsn(dsn);
  for (const auto& [key, value] : configuration.GetProperties()) {
    if (properties.find(key) == properties.end()) properties.emplace(key, value);
  }
}

}  // namespace quorvantel::odbc::core
