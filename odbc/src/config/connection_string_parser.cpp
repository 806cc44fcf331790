/*
 * Splits delimited key=value text into a Configuration and answers two questions on top of that:
 * which DSN a connection string names, and what its pairs change in an existing property map. The
 * scan moves forward through a private copy of the text, one pair per round. Both helpers parse
 * into a temporary Configuration, so the rules for braces, blanks and repeated keys are the same
 * for each.
 */
#include "config/connection_string_parser.h"

#include <string_view>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc::core::config {

void ConnectionStringParser::ParseConnectionString(const char* text, size_t length, char delimiter) {
  std::string copy(text, length);
  while (!copy.empty() && copy.back() == '\0') copy.pop_back();
  if (copy.empty()) return;
  const size_t end = copy.size();
  size_t pos = 0;
  while (pos < end) {
    const size_t equals = copy.find('=', pos);
    const size_t delim = copy.find(delimiter, pos);
    if (equals == std::string::npos || (delim != std::string::npos && delim < equals)) {
      if (delim == std::string::npos) return;
      pos = delim + 1;
      continue;
    }
    std::string key = Trim(std::string_view(copy).substr(pos, equals - pos));
    size_t value_start = equals + 1;
    // Looks past blanks only to find an opening brace. An unbraced value is still cut from
    // value_start and trimmed later.
    size_t scan = value_start;
    while (scan < end && (copy[scan] == ' ' || copy[scan] == '\t')) ++scan;
    std::string value;
    bool stop_after = false;
    if (scan < end && copy[scan] == '{') {
      size_t cursor = scan + 1;
      bool closed = false;
      while (cursor < end) {
        if (copy[cursor] == '}') {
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
        const size_t next = copy.find(delimiter, cursor + 1);
        pos = next == std::string::npos ? end : next + 1;
      } else {
        // Without a closing brace the rest of the text, delimiters included, becomes the value, so
        // nothing is left to parse after it.
        value = Trim(value);
        stop_after = true;
        pos = end;
      }
    } else {
      // The value runs to the delimiter, so a further '=' belongs to it: "PWD=a=b;" gives a=b.
      const size_t next = copy.find(delimiter, value_start);
      const size_t value_end = next == std::string::npos ? end : next;
      value = Trim(std::string_view(copy).substr(value_start, value_end - value_start));
      pos = next == std::string::npos ? end : next + 1;
    }
    if (!configuration_.IsSet(key)) configuration_.Set(key, value);
    if (stop_after) return;
  }
}

// For "DSN=a" and "UID=b", each with its NUL, the cursor stops at 6 and then 12, where it meets
// the final NUL. The length is 12, and NUL serves as the delimiter.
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
  if (equals != std::string::npos && (semicolon == std::string::npos || semicolon > equals)) {
    first_key = Trim(std::string_view(connection_string).substr(0, equals));
  }
  if (EqualsIgnoreCase(first_key, "DSN")) {
    Configuration configuration;
    ConnectionStringParser(configuration).ParseConnectionString(connection_string);
    // The first DSN pair may be blank and a later one filled: "DSN=;DSN=x" yields x.
    if (configuration.IsSet("DSN")) return configuration.Get("DSN");
    return std::nullopt;
  }
  if (EqualsIgnoreCase(first_key, "Driver")) return std::nullopt;
  throw DriverException::General("Connection string is faulty. The first key should be DSN or Driver.");
}

// Blank pairs never enter the temporary configuration, so "UID=" leaves an existing UID in the map
// as it was.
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
