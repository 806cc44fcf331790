/*
 * Defines how property names are compared without regard to case, and the list of property names
 * the driver knows. Configuration uses both: it reads the listed names from a DSN, and treats a
 * name that matches none of them as a custom property.
 */
#include "quorvantel/odbc/core/connection_properties.h"

#include <cctype>

namespace quorvantel::odbc::core {

// Orders names by their lowercase bytes, as a sorted container needs. "UID" and "uid" give false
// both ways round and so count as the same key.
bool CaseInsensitiveComparator::operator()(std::string_view left, std::string_view right) const noexcept {
  const size_t common = left.size() < right.size() ? left.size() : right.size();
  for (size_t i = 0; i < common; ++i) {
    // Lowering rather than raising case affects the order: '_' (95) sorts before 'm' (109), so
    // auth_flow comes before authmech.
    const int l = std::tolower(static_cast<unsigned char>(left[i]));
    const int r = std::tolower(static_cast<unsigned char>(right[i]));
    if (l != r) return l < r;
  }
  // When one name is the start of the other, the shorter sorts first: "proxy" before "ProxyHost".
  return left.size() < right.size();
}

namespace {

const std::vector<std::string_view>& BuildAllKeys() {
  // Built once on first use; initialisers that ask early get the finished list.
  static const std::vector<std::string_view> keys = {
      "dsn", "driver", "host", "port", "token", "uid", "pwd", "useencryption", "trustedcerts",
      "usesystemtruststore", "disablecertificateverification", "defaultstringcolumnlength",
      "binarycolumnlength", "useunicodesqlcharactertypes", "ratelimitretry", "ratelimitretrytimeout",
      "retrywaitmin", "retrywaitmax", "enablequeryresultdownload", "maxchunksinmemory", "httppath", "authmech",
      "catalog", "schema", "ssl", "allowselfsignedservercert", "allowhostnamecnmismatch",
      "caissuedcertnamesmismatch", "twowayssl", "clientcert", "clientprivatekey", "auth_flow",
      "auth_accesstoken", "auth_client_id", "auth_client_secret", "auth_scope", "oauth2redirecturlport",
      "oidcdiscoveryendpoint", "azure_workspace_resource_id", "identityfederationclientid", "usejwtassertion",
      "auth_kid", "auth_jwt_key_file", "auth_jwt_passphrase", "auth_jwt_algorithm", "auth_jwt_token_url",
      "auth_jwt_scope", "useproxy", "proxyhost", "proxyport", "proxyauthtype", "proxyuid", "proxypwd",
      "proxyignorelist", "loglevel", "logfile", "logpath", "httpheaders", "useragententry",
      "ignoretransactions", "enabletokencache", "tokencachepassphrase", "connectiontesttimeout",
      "sockettimeout", "enablemetricviewmetadata", "querytags", "enabletelemetry", "enablegeospatialsupport",
  };
  return keys;
}

}  // namespace

// Refers to the function's own list; no second copy is made.
const std::vector<std::string_view>& ConnectionProperties::ALL_KEYS = BuildAllKeys();

}  // namespace quorvantel::odbc::core
