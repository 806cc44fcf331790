// libFuzzer entry point: arbitrary bytes as a connection string, the way the connect calls take one.
// Each input goes through every form the driver accepts it in: UTF-8 text, SQLWCHAR text of both
// widths (with an explicit length and NUL-terminated), and the installer's NUL-separated attribute
// list. Besides memory faults it checks what the parser promises: no blank value is kept, the DSN
// found is the map's own, and a map written back as braced pairs parses to the same map.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/wide_text.h"

namespace {

using quorvantel::odbc::core::ConnPropertyMap;
using quorvantel::odbc::core::DriverException;
namespace config = quorvantel::odbc::core::config;

[[noreturn]] void Violated(const char* what, const std::string& text) {
  std::fprintf(stderr, "connection string fuzz: %s (input of %zu bytes)\n", what, text.size());
  std::abort();
}

ConnPropertyMap Parse(const std::string& text) {
  ConnPropertyMap properties;
  config::MergeConnectionString(text, properties);
  return properties;
}

// Every pair braced, '}' doubled inside: the form a careful application writes.
std::string WriteBack(const ConnPropertyMap& properties) {
  std::string text;
  for (const auto& [key, value] : properties) {
    text += key;
    text += "={";
    for (char c : value) {
      text += c;
      if (c == '}') text += '}';
    }
    text += "};";
  }
  return text;
}

bool SameEntries(const ConnPropertyMap& left, const ConnPropertyMap& right) {
  if (left.size() != right.size()) return false;
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    if (l->first != r->first || l->second != r->second) return false;
  }
  return true;
}

void CheckConnectionString(const std::string& text) {
  const ConnPropertyMap properties = Parse(text);
  for (const auto& [key, value] : properties) {
    if (config::IsBlank(value)) Violated("a blank value was kept", text);
    if (key != config::Trim(key)) Violated("a key kept surrounding white space", text);
  }
  if (!SameEntries(Parse(WriteBack(properties)), properties)) Violated("braced pairs did not read back", text);

  try {
    if (auto dsn = config::FindDsnInConnectionString(text)) {
      auto found = properties.find("DSN");
      if (found == properties.end() || found->second != *dsn) Violated("the DSN found is not the map's", text);
    }
  } catch (const DriverException& e) {
    if (e.GetSqlState() != "HY000") Violated("a faulty first key gave another SQLSTATE", text);
  }
}

// The bytes as SQLWCHAR units of one width, through the conversion the connect calls use.
void CheckWide(const uint8_t* data, size_t size, uint32_t width) {
  quorvantel::odbc::core::SqlWCharSize.store(width);
  const size_t units = size / width;
  std::vector<uint8_t> buffer(data, data + units * width);
  buffer.resize(buffer.size() + width, 0);  // the terminator for the NUL-terminated form
  const auto* wide = reinterpret_cast<const SQLWCHAR*>(buffer.data());
  for (int32_t length : {static_cast<int32_t>(units), static_cast<int32_t>(SQL_NTS)}) {
    std::string text;
    try {
      text = ODBC::SqlWcharToString(wide, length);
    } catch (const std::exception&) {
      continue;  // not valid text of this width: the entry point reports it
    }
    std::vector<uint8_t> back(text.size() * 4 + 2 * width);
    const size_t bytes = ODBC::ConvertToSqlWChar(text, reinterpret_cast<SQLWCHAR*>(back.data()),
                                                 static_cast<int64_t>(back.size()));
    if (ODBC::SqlWcharToString(reinterpret_cast<const SQLWCHAR*>(back.data()),
                               static_cast<int32_t>(bytes / width)) != text) {
      Violated("wide text did not convert back to the same UTF-8", text);
    }
    CheckConnectionString(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckConnectionString(text);
  CheckWide(data, size, 2);
  CheckWide(data, size, 4);

  std::string attributes = text;
  attributes.append(2, '\0');
  config::Configuration configuration;
  config::ConnectionStringParser(configuration).ParseConfigAttributes(attributes.c_str());
  for (const auto& [key, value] : configuration.GetProperties()) {
    if (config::IsBlank(value)) Violated("a blank attribute value was kept", text);
  }
  return 0;
}
