#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvantel::odbc::core {

// Orders keys byte by byte after tolower folding; transparent so lookups take string_view.
struct CaseInsensitiveComparator {
  using is_transparent = void;
  bool operator()(std::string_view left, std::string_view right) const noexcept;
};

// Connection properties from DSN entries and the connection string, keys case-insensitive.
using ConnPropertyMap = std::map<std::string, std::string, CaseInsensitiveComparator>;

struct ConnectionProperties {
  static constexpr std::string_view HOST = "host";
  static constexpr std::string_view PORT = "port";
  static constexpr std::string_view TOKEN = "token";
  static constexpr std::string_view UID = "uid";
  static constexpr std::string_view PWD = "pwd";
  static constexpr std::string_view TRUSTED_CERTS = "trustedcerts";
  static constexpr std::string_view USE_ENCRYPTION = "useencryption";
  static constexpr std::string_view USE_SYSTEM_TRUST_STORE = "usesystemtruststore";
  static constexpr std::string_view DISABLE_CERTIFICATE_VERIFICATION = "disablecertificateverification";

  // The 68 recognised keys, lower case, in the order DSN entries are read.
  static const std::vector<std::string_view>& ALL_KEYS;
};

}  // namespace quorvantel::odbc::core
