/*
 * Turns the text of connection properties into typed settings and checks that the required ones
 * are present. Lookups go through FindProperty, and an empty value mostly counts as an absent one.
 * The parsers do not throw on bad text: they flag it or fall back to a default, which leaves
 * warning or failing to the caller. CollectMissingProperties does throw, for settings that
 * contradict each other.
 */
#include "connection/property_values.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "columnar/util/trim.h"
#include "connection/auth_settings.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

std::string Lowered(const std::string& text) {
  std::string out = text;
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsGiven(const std::string* value) { return value != nullptr && !value->empty(); }

// Whether a host without a scheme already names its port.
bool HostCarriesPort(const std::string& host) {
  // A bracketed IPv6 address holds colons of its own, so only one after the bracket marks a port:
  // "[::1]" has none, "[::1]:8443" has one.
  if (!host.empty() && host.front() == '[') {
    const size_t bracket = host.find(']');
    return bracket != std::string::npos && host.find(':', bracket) != std::string::npos;
  }
  return host.find(':') != std::string::npos;
}

}  // namespace

// The result points into the map and is valid only as long as that entry is.
const std::string* FindProperty(const ConnPropertyMap& properties, std::string_view key) {
  const auto it = properties.find(key);
  return it == properties.end() ? nullptr : &it->second;
}

bool HasNonEmptyProperty(const ConnPropertyMap& properties, std::string_view key) {
  return IsGiven(FindProperty(properties, key));
}

// Null and empty are both Absent, so Invalid implies a non-null, non-empty value; callers rely on
// that when they dereference it for a message.
BoolPropertyClass ClassifyBoolProperty(const std::string* value) {
  if (!IsGiven(value)) return BoolPropertyClass::Absent;
  const std::string lowered = Lowered(*value);
  if (lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true") return BoolPropertyClass::True;
  if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return BoolPropertyClass::False;
  return BoolPropertyClass::Invalid;
}

bool IsExplicitlyFalseValue(const std::string* value) {
  return ClassifyBoolProperty(value) == BoolPropertyClass::False;
}

std::pair<uint64_t, bool> ParsePositiveInteger(const std::string& text, uint64_t upper_bound) {
  if (text.empty()) return {0, false};
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return {0, false};
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before the multiplication whether value * 10 + digit would pass the 64-bit maximum.
    // Without it a very long number could wrap to a small one that the range check accepts.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return {0, false};
    value = value * 10 + digit;
  }
  // Zero is refused, so callers that give "0" a meaning compare for it before they call.
  if (value < 1 || value > upper_bound) return {0, false};
  return {value, true};
}

// An absent or empty value gives 32 and is not invalid. Text that is not a number from 1 to
// 4294967295 also gives 32 but sets the flag, which may be null.
uint64_t ResolveMaxChunksInMemory(const std::string* value, bool* invalid) {
  constexpr uint64_t kDefault = 32;
  if (invalid != nullptr) *invalid = false;
  if (!IsGiven(value)) return kDefault;
  const auto [parsed, accepted] = ParsePositiveInteger(*value, 4294967295ULL);
  if (accepted) return parsed;
  if (invalid != nullptr) *invalid = true;
  return kDefault;
}

// A non-zero connection_timeout wins, capped at kMaxSeconds. Otherwise SocketTimeout "30" gives
// 30, "0" or nothing gives 0, and unusable text such as "abc" gives 60.
uint32_t ResolveRequestTimeoutSeconds(const std::string* socket_timeout, uint32_t connection_timeout) {
  constexpr uint32_t kMaxSeconds = 4294967;
  if (connection_timeout != 0) return std::min(connection_timeout, kMaxSeconds);
  if (!IsGiven(socket_timeout)) return 0;
  if (*socket_timeout == "0") return 0;
  const auto [parsed, accepted] = ParsePositiveInteger(*socket_timeout, kMaxSeconds);
  return accepted ? static_cast<uint32_t>(parsed) : 60;
}

std::optional<bool> ResolveTelemetryEnablement(const std::string* value) {
  switch (ClassifyBoolProperty(value)) {
    case BoolPropertyClass::True:
      return true;
    case BoolPropertyClass::False:
      return false;
    default:
      return std::nullopt;
  }
}

std::string FoldPortIntoHost(std::string host, const std::string& port, bool plain_http) {
  if (host.find("://") != std::string::npos) return host;
  const char* default_port = plain_http ? "80" : "443";
  if (!port.empty() && port != default_port && !HostCarriesPort(host)) {
    host += ":";
    host += port;
  }
  if (plain_http) host.insert(0, "http://");
  return host;
}

const char* HostValueExtraPart(const std::string& host) {
  const size_t scheme_end = host.find("://");
  std::string_view authority(host);
  if (scheme_end != std::string::npos) authority.remove_prefix(scheme_end + 3);
  authority = columnar::util::TrimEnd(authority, "/");
  if (authority.empty()) return "no host name";
  const size_t special = authority.find_first_of("/?#@");
  if (special == std::string_view::npos) return nullptr;
  // The first special character decides: "u@h/p" is user information, "h/p@x" is a path.
  switch (authority[special]) {
    case '/': return "a path";
    case '?': return "a query";
    case '#': return "a fragment";
    default: return "user information";
  }
}

std::optional<OdbcLogLevel> ParseLogLevel(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "TRACE") return TRACE;
  if (upper == "DEBUG") return DEBUG;
  if (upper == "INFO") return INFO;
  if (upper == "WARN") return WARN;
  if (upper == "ERROR") return ERROR;
  if (upper == "OFF") return OFF;
  if (upper.size() == 1) {
    // The reference scale: 0 is off, 6 is the most verbose.
    static constexpr OdbcLogLevel kNumeric[] = {OFF, ERROR, ERROR, WARN, INFO, DEBUG, TRACE};
    // The range test keeps the index inside the table: "4" gives INFO, while "1" and "2" both give
    // ERROR.
    if (upper[0] >= '0' && upper[0] <= '6') return kNumeric[upper[0] - '0'];
  }
  return std::nullopt;
}

bool IsObjectNotFoundSqlState(const std::string& sql_state) {
  return sql_state == "42704" || sql_state == "42S02";
}

// Missing keys are gathered so that they can be reported together. A contradiction throws at once,
// and names appended before it stay in the vector.
void CollectMissingProperties(const ConnPropertyMap& properties, std::vector<std::string_view>& missing) {
  if (!HasNonEmptyProperty(properties, "host")) missing.emplace_back("host");
  if (!HasNonEmptyProperty(properties, "httppath")) missing.emplace_back("httppath");

  if (ClassifyBoolProperty(FindProperty(properties, "twowayssl")) == BoolPropertyClass::True) {
    if (IsExplicitlyFalseValue(FindProperty(properties, "ssl"))) {
      throw core::DriverException("TwoWaySSL=1 requires SSL to be enabled", "HY024", 100);
    }
    if (const std::string* host = FindProperty(properties, "host"); host != nullptr) {
      const size_t scheme_end = host->find("://");
      if (scheme_end != std::string::npos && Lowered(host->substr(0, scheme_end)) != "https") {
        throw core::DriverException("TwoWaySSL=1 requires an HTTPS Host", "HY024", 100);
      }
    }
    if (!HasNonEmptyProperty(properties, "clientcert")) missing.emplace_back("clientcert");
    if (!HasNonEmptyProperty(properties, "clientprivatekey")) missing.emplace_back("clientprivatekey");
  }

  switch (ValidateAuthMechanism(properties)) {
    case KernelAuthKind::Token:
      if (ResolveAccessToken(properties) == nullptr) missing.emplace_back("token");
      break;
    case KernelAuthKind::ClientCredentials:
    case KernelAuthKind::AzureServicePrincipal:
      if (!HasNonEmptyProperty(properties, "auth_client_id")) missing.emplace_back("auth_client_id");
      if (!HasNonEmptyProperty(properties, "auth_client_secret")) missing.emplace_back("auth_client_secret");
      break;
    case KernelAuthKind::JwtAssertion:
      if (!HasNonEmptyProperty(properties, "auth_client_id")) missing.emplace_back("auth_client_id");
      if (!HasNonEmptyProperty(properties, "auth_jwt_key_file")) missing.emplace_back("auth_jwt_key_file");
      if (!HasNonEmptyProperty(properties, "auth_kid")) missing.emplace_back("auth_kid");
      break;
    // No key is required here; the client id is optional for this kind.
    case KernelAuthKind::Browser:
      break;
  }
}

}  // namespace quorvantel::odbc
