#include "config/configuration.h"

#include <cctype>
#include <locale>

#include <utf8.h>

#include "columnar/util/trim.h"
#include "config/profile_reader.h"

namespace quorvantel::odbc::core::config {

bool IsBlank(std::string_view text) { return columnar::util::IsBlank(text); }

std::string Trim(std::string_view text) { return std::string(columnar::util::Trim(text)); }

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

void Configuration::Set(std::string_view key, const std::wstring& value) {
  std::string utf8;
  utf8::utf32to8(value.begin(), value.end(), std::back_inserter(utf8));
  Set(key, utf8);
}

void Configuration::Emplace(std::string_view key, std::string&& value) {
  if (IsBlank(value) || IsSet(key)) return;
  properties_.emplace(std::string(key), std::move(value));
}

bool Configuration::IsSet(std::string_view key) const { return properties_.find(key) != properties_.end(); }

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
      if (!CaseInsensitiveComparator()(key, candidate) && !CaseInsensitiveComparator()(candidate, key)) {
        known = true;
        break;
      }
    }
    if (!known) custom.push_back(key);
  }
  return custom;
}

void Configuration::LoadDefaults() {
  Set("dsn", std::string("Quorvantel"));
  Set(ConnectionProperties::USE_ENCRYPTION, std::string("true"));
  Set(ConnectionProperties::USE_SYSTEM_TRUST_STORE, std::string("true"));
  Set(ConnectionProperties::DISABLE_CERTIFICATE_VERIFICATION, std::string("false"));
}

void Configuration::LoadDsn(const std::string& dsn) {
  ProfileReader& reader = GetProfileReader();
  const std::vector<std::string> listed = reader.ListEntries(dsn);
  Set("dsn", dsn);
  for (std::string_view key :
       {ConnectionProperties::HOST, ConnectionProperties::PORT, ConnectionProperties::TOKEN,
        ConnectionProperties::UID, ConnectionProperties::PWD, ConnectionProperties::TRUSTED_CERTS,
        ConnectionProperties::USE_ENCRYPTION, ConnectionProperties::USE_SYSTEM_TRUST_STORE,
        ConnectionProperties::DISABLE_CERTIFICATE_VERIFICATION}) {
    Set(key, reader.ReadEntry(dsn, std::string(key)));
  }
  for (std::string_view key : ConnectionProperties::ALL_KEYS) {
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
    if (!known) Set(name, reader.ReadEntry(dsn, name));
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
