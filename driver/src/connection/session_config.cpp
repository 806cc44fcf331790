/*
 * Builds the kernel session configuration of one connect from the connection properties.
 * BuildSessionConfig creates it and then works through address, authentication, proxy,
 * certificates, client identity, headers, session settings, retries and time-outs, checking the
 * status of each kernel setter. Small helpers parse single values; many unusable values are logged
 * and replaced by a default, while a bad host or port throws. It reads connection_timeout_ and
 * login_timeout_, which must be set beforehand, and it writes the transaction, connection test and
 * type reporting members that the connection's accessors return.
 */
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "connection/auth_settings.h"
#include "connection/http_settings.h"
#include "connection/kernel_auth_config.h"
#include "connection/kernel_connection.h"
#include "connection/property_file.h"
#include "connection/property_values.h"
#include "kernel/kernel_handles_internal.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/driver/kernel_status.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {
namespace {

constexpr const char* kDriverName = "Quorvantel ODBC Driver";
// The largest number of seconds whose milliseconds fit in 32 bits: 4294967000 does, 4294968000
// does not.
constexpr uint64_t kMaxSeconds = 4294967;
constexpr uint64_t kMaxColumnLength = 2147483647;
constexpr uint64_t kMaxPort = 65535;

// The tool chain the library was built with, reported to telemetry.
#if defined(__clang__)
constexpr const char* kRuntimeName = "clang++";
constexpr const char* kRuntimeVendor = "LLVM";
#elif defined(__GNUC__)
constexpr const char* kRuntimeName = "g++";
constexpr const char* kRuntimeVendor = "GNU";
#else
constexpr const char* kRuntimeName = "c++";
constexpr const char* kRuntimeVendor = "unknown";
#endif
#if defined(__VERSION__)
constexpr const char* kRuntimeVersion = __VERSION__;
#else
constexpr const char* kRuntimeVersion = "unknown";
#endif

// An absent key throws std::out_of_range, while an empty value is returned unchanged. Callers
// should have run CollectMissingProperties first, which names missing and empty keys together.
const std::string& Required(const core::ConnPropertyMap& properties, std::string_view key) {
  const std::string* value = FindProperty(properties, key);
  if (value == nullptr) throw std::out_of_range("missing connection property " + std::string(key));
  return *value;
}

// Null for an absent or an empty value, so a key written with nothing after it behaves as if it
// were left out. The pointer refers into the map.
const std::string* Given(const core::ConnPropertyMap& properties, std::string_view key) {
  const std::string* value = FindProperty(properties, key);
  return value != nullptr && !value->empty() ? value : nullptr;
}

// The pointer belongs to text, so the string has to live until the kernel call that takes it
// returns; that is why the callers keep their strings in named locals.
const char* NullIfEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The same text goes to the log and into a 01S02 warning record, so the application can see the
// fallback although the connect goes on. default_value only fills in the message; it does not set
// anything.
void WarnInvalidBooleanProperty(core::Diagnostics& diagnostics, const char* display_name, const std::string& value,
                                bool default_value) {
  std::string message = std::string("Connection property '") + display_name + "' has an invalid boolean value '" +
                        value +
                        "'; expected one of 1/true/yes/on or 0/false/no/off (case-insensitive). Keeping the default (" +
                        (default_value ? "true" : "false") + ").";
  LogDriver(WARN, message);
  diagnostics.AddWarning(std::move(message), "01S02", 0);
}

// The property read as a boolean; an invalid value is reported and read as absent.
BoolPropertyClass ReadBool(const core::ConnPropertyMap& properties, std::string_view key, const char* display_name,
                           bool default_value, core::Diagnostics& diagnostics) {
  const std::string* value = FindProperty(properties, key);
  const BoolPropertyClass value_class = ClassifyBoolProperty(value);
  if (value_class != BoolPropertyClass::Invalid) return value_class;
  WarnInvalidBooleanProperty(diagnostics, display_name, *value, default_value);
  // The caller's comparison applies the default: settings that are on by default are tested
  // against False, the others against True. Absent then falls on the default side, and
  // default_value must agree with that comparison or the warning would be wrong.
  return BoolPropertyClass::Absent;
}

// Returns the (name, value) pairs of the keys that start with prefix in any case, with the prefix
// removed. The rest of the name keeps its case: "HTTP.Header.X-Id" under "http.header." gives
// "X-Id".
std::vector<std::pair<std::string, std::string>> CollectPrefixedProperties(const core::ConnPropertyMap& properties,
                                                                           std::string_view prefix) {
  // Names ordered by bytes (case-sensitive); they are unique because the map's keys are.
  std::map<std::string, std::string> by_name;
  const core::CaseInsensitiveComparator less;
  for (const auto& [key, value] : properties) {
    // A key no longer than the prefix leaves no name, and an empty value counts as not given.
    if (key.size() <= prefix.size() || value.empty()) continue;
    const std::string_view head = std::string_view(key).substr(0, prefix.size());
    // Neither side sorting before the other means the two are equal under the map's own
    // case-insensitive order.
    if (!less(head, prefix) && !less(prefix, head)) by_name.emplace(key.substr(prefix.size()), value);
  }
  return {by_name.begin(), by_name.end()};
}

// Whether the authority of a proxy URL (from its start) already names a port, or the URL has a path.
bool ProxyUrlKeepsItsPort(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t slash = url.find('/', start);
  const std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  bool has_port;
  if (!authority.empty() && authority.front() == '[') {
    // Colons inside the brackets belong to the IPv6 address; only one after the closing bracket
    // starts a port.
    const size_t bracket = authority.find(']');
    has_port = bracket != std::string::npos && authority.find(':', bracket) != std::string::npos;
  } else {
    has_port = authority.find(':') != std::string::npos;
  }
  return has_port || slash != std::string::npos;
}

// The order is the POSIX precedence for the character type category, and an empty variable counts
// as unset. When none is set the result is empty, which the caller passes to the kernel as null.
std::string LocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

// Returns milliseconds: "5" gives 5000, while "0" or "abc" is logged and gives default_ms.
// accepted_any is set on success and never cleared here, so one flag can gather the outcome of
// several calls.
uint64_t ReadSecondsAsMs(const core::ConnPropertyMap& properties, std::string_view key, const char* display_name,
                         uint64_t default_ms, bool& accepted_any) {
  const std::string* value = Given(properties, key);
  if (value == nullptr) return default_ms;
  const auto [seconds, accepted] = ParsePositiveInteger(*value, kMaxSeconds);
  if (!accepted) {
    LogDriver(WARN, "Connection property '", display_name, "' value '", *value,
              "' is not a positive number of seconds; keeping the kernel default");
    return default_ms;
  }
  accepted_any = true;
  return seconds * 1000;
}

// Unlike an invalid boolean, an unusable length is only logged and adds no diagnostic record. Zero
// counts as unusable.
uint64_t ReadColumnLength(const core::ConnPropertyMap& properties, const char* key, uint64_t default_value) {
  const std::string* value = Given(properties, key);
  if (value == nullptr) return default_value;
  const auto [length, accepted] = ParsePositiveInteger(*value, kMaxColumnLength);
  if (accepted) return length;
  LogDriver(WARN, "Connection property '", key, "' value '", *value, "' is not a positive integer up to ",
            kMaxColumnLength, "; keeping the default (", default_value, ")");
  return default_value;
}

}  // namespace

KernelSessionConfigPtr KernelConnection::BuildSessionConfig(const core::ConnPropertyMap& properties) {
  // Holds the configuration from here on, so a throw further down releases it; config is only a
  // borrowed pointer to the same object.
  KernelSessionConfigPtr owned;
  CheckKernel(kernel_session_config_new(OutHandle(owned)), "kernel_session_config_new");
  kernel_session_config_t* config = owned.get();
  core::Diagnostics& diagnostics = GetDiagnostics();

  // Transport security and the address.
  bool plain_http = false;
  // TLS is the default, so only an explicit false value selects plain HTTP; an invalid one adds a
  // warning and keeps TLS. The flag does not alter a host that is written with its own scheme.
  if (ReadBool(properties, "ssl", "SSL", true, diagnostics) == BoolPropertyClass::False) {
    plain_http = true;
    LogDriver(WARN,
              "SSL=0: connecting over plaintext HTTP. Credentials and query data are sent unencrypted; this is "
              "intended for test environments only.");
  }
  const std::string* port_value = FindProperty(properties, "port");
  std::string host = Required(properties, "host");
  if (const char* extra = HostValueExtraPart(host)) {
    // The value itself is not repeated: user information in it may hold a password.
    throw core::DriverException(std::string("The connection key 'Host' holds ") + extra +
                                    "; give only a host name or address, optionally with http:// or https:// and "
                                    "a port",
                                "HY024", 100);
  }
  // A host written with a scheme keeps its own port; otherwise the port goes into the URL and must
  // be one.
  if (port_value != nullptr && !port_value->empty() && host.find("://") == std::string::npos &&
      !ParsePositiveInteger(*port_value, kMaxPort).second) {
    throw core::DriverException("Invalid value '" + *port_value +
                                    "' for the connection key 'Port': expected a port number from 1 to 65535",
                                "HY024", 100);
  }
  if (const size_t scheme_end = host.find("://"); scheme_end != std::string::npos) {
    std::transform(host.begin(), host.begin() + static_cast<std::ptrdiff_t>(scheme_end), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // host is moved from here, so later code has to use host_url.
  const std::string host_url =
      FoldPortIntoHost(std::move(host), port_value != nullptr ? *port_value : std::string(), plain_http);
  CheckKernel(kernel_session_config_set_http_path(config, host_url.c_str(), Required(properties, "httppath").c_str()),
              "kernel_session_config_set_http_path");

  // The order must match the fields of KernelAuthApi. The first and the last setter have the same
  // signature, so swapping them would still compile.
  const detail::KernelAuthApi auth_api{&kernel_session_config_set_auth_pat,     &kernel_session_config_set_auth_m2m,
                                       &kernel_session_config_set_auth_m2m_jwt, &kernel_session_config_set_auth_azure_sp,
                                       &kernel_session_config_set_auth_u2m,     &kernel_session_config_set_oauth_scopes};
  detail::ConfigureKernelAuthentication(config, properties, auth_api);
  // Where and how this connect goes, for the reader of the log; never a credential.
  LogDriver(INFO, "Connect: driver ", kDriverVersion, ", host ", host_url, ", HTTP path ",
            Required(properties, "httppath"), ", auth ", AuthKindName(ValidateAuthMechanism(properties)), ", TLS ",
            host_url.rfind("http://", 0) == 0 ? "off" : "on");

  if (const std::string* client_id = Given(properties, "identityfederationclientid")) {
    CheckKernel(kernel_session_config_set_identity_federation_client_id(config, client_id->c_str()),
                "kernel_session_config_set_identity_federation_client_id");
  }

  // Proxy.
  const bool use_proxy = ReadBool(properties, "useproxy", "UseProxy", false, diagnostics) == BoolPropertyClass::True;
  // The proxy setter is called only when UseProxy is true and ProxyHost is not empty; either one
  // alone has no effect.
  if (const std::string* proxy_host = Given(properties, "proxyhost"); use_proxy && proxy_host != nullptr) {
    std::string url = *proxy_host;
    if (url.find("://") == std::string::npos) url.insert(0, "http://");
    if (const std::string* proxy_port = Given(properties, "proxyport");
        proxy_port != nullptr && !ProxyUrlKeepsItsPort(url)) {
      url += ":" + *proxy_port;
    }
    // Both stay null unless proxy authentication is switched on, so a ProxyUID or ProxyPwd without
    // the switch is not passed on.
    const char* user = nullptr;
    const char* password = nullptr;
    if (ReadBool(properties, "proxyauthtype", "ProxyAuth", false, diagnostics) == BoolPropertyClass::True) {
      if (const std::string* uid = Given(properties, "proxyuid")) user = uid->c_str();
      if (const std::string* pwd = Given(properties, "proxypwd")) password = pwd->c_str();
    }
    const std::string* bypass = Given(properties, "proxyignorelist");
    CheckKernel(kernel_session_config_set_proxy(config, url.c_str(), user, password,
                                                bypass != nullptr ? bypass->c_str() : nullptr),
                "kernel_session_config_set_proxy");
  }

  // Certificates.
  if (const std::string* trusted = Given(properties, "trustedcerts")) {
    // A bundle may hold up to 4 MiB, against 1 MiB each for the client certificate and key below.
    const std::vector<uint8_t> pem = ReadPropertyFile(*trusted, "TrustedCerts", kMaxCertificateBundleFileBytes);
    CheckKernel(kernel_session_config_set_tls_trusted_certs(config, pem.data(), pem.size()),
                "kernel_session_config_set_tls_trusted_certs");
  }
  if (ReadBool(properties, "twowayssl", "TwoWaySSL", false, diagnostics) == BoolPropertyClass::True) {
    const std::string* cert_path = Given(properties, "clientcert");
    const std::string* key_path = Given(properties, "clientprivatekey");
    // CollectMissingProperties reports the same keys, but this test does not depend on it having
    // run and keeps the dereferences below valid.
    if (cert_path == nullptr || key_path == nullptr) {
      throw core::DriverException("TwoWaySSL=1 requires non-empty ClientCert and ClientPrivateKey properties", "HY024",
                                  100);
    }
    const std::vector<uint8_t> cert = ReadPropertyFile(*cert_path, "ClientCert", kMaxKeyOrCertificateFileBytes);
    const std::vector<uint8_t> key = ReadPropertyFile(*key_path, "ClientPrivateKey", kMaxKeyOrCertificateFileBytes);
    CheckKernel(kernel_session_config_set_tls_client_certificate(config, cert.data(), cert.size(), key.data(),
                                                                 key.size()),
                "kernel_session_config_set_tls_client_certificate");
  }
  if (ReadBool(properties, "allowselfsignedservercert", "AllowSelfSignedServerCert", false, diagnostics) ==
      BoolPropertyClass::True) {
    LogDriver(WARN, "AllowSelfSignedServerCert=1: the server certificate chain is not verified");
    CheckKernel(kernel_session_config_set_tls_allow_self_signed(config, true),
                "kernel_session_config_set_tls_allow_self_signed");
  }
  // Either key alone switches the host name check off, through the same kernel setter. Both are
  // read before the test, so an invalid value in the second is reported even when the first is
  // true.
  const bool cn_mismatch = ReadBool(properties, "allowhostnamecnmismatch", "AllowHostNameCNMismatch", false,
                                    diagnostics) == BoolPropertyClass::True;
  const bool ca_mismatch = ReadBool(properties, "caissuedcertnamesmismatch", "CAIssuedCertNamesMismatch", false,
                                    diagnostics) == BoolPropertyClass::True;
  if (cn_mismatch || ca_mismatch) {
    LogDriver(WARN, "Host name verification of the server certificate is switched off by the connection properties");
    CheckKernel(kernel_session_config_set_tls_skip_hostname_verification(config, true),
                "kernel_session_config_set_tls_skip_hostname_verification");
  }

  // What telemetry and the feature-flag client report about this client.
  {
    utsname names{};
    // When uname fails, the system name and release are sent as null, while the architecture falls
    // back to "x86_64".
    const bool have_names = uname(&names) == 0;
    const std::string os_name = have_names ? names.sysname : "";
    const std::string os_release = have_names ? names.release : "";
    const std::string os_arch = have_names ? names.machine : "x86_64";
    const std::string* entry = FindProperty(properties, "useragententry");
    const std::string app_name = UserAgentEntryName(entry != nullptr ? *entry : std::string());
    const std::string locale = LocaleName();
    CheckKernel(kernel_session_config_set_driver_system_configuration(
                    config, kDriverName, kDriverVersion, kRuntimeName, kRuntimeVersion, kRuntimeVendor,
                    NullIfEmpty(os_name), NullIfEmpty(os_release), NullIfEmpty(os_arch), NullIfEmpty(app_name),
                    NullIfEmpty(locale), "UTF-8", nullptr),
                "kernel_session_config_set_driver_system_configuration");
  }

  // Telemetry: only a valid boolean overrides the kernel's own decision.
  const std::string* telemetry = FindProperty(properties, "enabletelemetry");
  // ReadBool is not used because its warning names true or false as the default, and here the
  // fallback is whatever the kernel decides.
  if (ClassifyBoolProperty(telemetry) == BoolPropertyClass::Invalid) {
    std::string message = "Connection property 'EnableTelemetry' has an invalid boolean value '" + *telemetry +
                          "'; expected one of 1/true/yes/on or 0/false/no/off (case-insensitive). Leaving telemetry "
                          "at the kernel default.";
    LogDriver(WARN, message);
    diagnostics.AddWarning(std::move(message), "01S02", 0);
  }
  // An absent or invalid value gives no result, so the setter is not called at all; an explicit
  // false is still sent.
  if (const std::optional<bool> enabled = ResolveTelemetryEnablement(telemetry)) {
    CheckKernel(kernel_session_config_set_telemetry_config(config, *enabled, 100, 5000, 3, 100, 5000),
                "kernel_session_config_set_telemetry_config");
  }

  // Kept in a variable because the same answer goes to the kernel here and into the type reporting
  // options at the end; the two must agree.
  const bool geospatial = ReadBool(properties, "enablegeospatialsupport", "EnableGeoSpatialSupport", false,
                                   diagnostics) == BoolPropertyClass::True;
  CheckKernel(kernel_session_config_set_enable_geospatial_support(config, geospatial),
              "kernel_session_config_set_enable_geospatial_support");

  // Headers: the composed user agent first, so that a User-Agent given by the user comes later and wins.
  {
    const std::string* entry = FindProperty(properties, "useragententry");
    const std::string user_agent = ComposeUserAgent(entry != nullptr ? *entry : std::string(), kDriverVersion);
    CheckKernel(kernel_session_config_set_custom_header(config, "User-Agent", user_agent.c_str()),
                "kernel_session_config_set_custom_header");
  }
  // Single header keys go first and the HttpHeaders lines after them, so a name given in both ways
  // is set last from HttpHeaders.
  for (const auto& [name, value] : CollectPrefixedProperties(properties, "http.header.")) {
    CheckKernel(kernel_session_config_set_custom_header(config, name.c_str(), value.c_str()),
                "kernel_session_config_set_custom_header");
  }
  if (const std::string* lines = Given(properties, "httpheaders")) {
    for (const auto& [name, value] : ParseHttpHeaders(*lines)) {
      CheckKernel(kernel_session_config_set_custom_header(config, name.c_str(), value.c_str()),
                  "kernel_session_config_set_custom_header");
    }
  }
  // A key "ssp_x" sets the session setting "x". These come before EnableMetricViewMetadata and
  // QueryTags below, so those keys are applied after an ssp_ entry for the same setting.
  for (const auto& [name, value] : CollectPrefixedProperties(properties, "ssp_")) {
    CheckKernel(kernel_session_config_set_session_conf(config, name.c_str(), value.c_str()),
                "kernel_session_config_set_session_conf");
  }

  // Result download.
  if (ReadBool(properties, "enablequeryresultdownload", "EnableQueryResultDownload", true, diagnostics) ==
      BoolPropertyClass::False) {
    // Sent only for an explicit false; a true, absent or invalid value leaves this client setting
    // untouched.
    CheckKernel(kernel_session_config_set_client_conf(config, "larvoni_enabled", "false"),
                "kernel_session_config_set_client_conf");
  }
  {
    const std::string* chunks_value = FindProperty(properties, "maxchunksinmemory");
    bool invalid = false;
    const uint64_t chunks = ResolveMaxChunksInMemory(chunks_value, &invalid);
    // The flag is set only for a non-empty value, so chunks_value is not null here.
    if (invalid) {
      LogDriver(WARN, "Connection property 'MaxChunksInMemory' value '", *chunks_value,
                "' is not a positive integer; using the default ", chunks);
    }
    // Sent on every connect, even when the key is absent; the default of 32 is therefore the
    // driver's own and does not depend on the kernel.
    CheckKernel(kernel_session_config_set_client_conf(config, "larvoni_max_chunks_in_memory",
                                                      std::to_string(chunks).c_str()),
                "kernel_session_config_set_client_conf");
    LogDriver(DEBUG, "Set client conf larvoni_max_chunks_in_memory=", chunks);
  }

  if (ReadBool(properties, "enablemetricviewmetadata", "EnableMetricViewMetadata", false, diagnostics) ==
      BoolPropertyClass::True) {
    CheckKernel(kernel_session_config_set_session_conf(config, "quorvantel.sql.metadata.metricview.enabled", "true"),
                "kernel_session_config_set_session_conf");
  }
  if (const std::string* tags = Given(properties, "querytags")) {
    CheckKernel(kernel_session_config_set_session_conf(config, "QUERY_TAGS", tags->c_str()),
                "kernel_session_config_set_session_conf");
  }

  // Retries.
  {
    // Records whether the user gave at least one usable retry value. If so, all four numbers are
    // sent together, with the literals below standing in for the keys that were not given.
    bool accepted_any = false;
    const uint64_t min_wait_ms = ReadSecondsAsMs(properties, "retrywaitmin", "RetryWaitMin", 1000, accepted_any);
    uint64_t max_wait_ms = ReadSecondsAsMs(properties, "retrywaitmax", "RetryWaitMax", 60000, accepted_any);
    // This can happen with one key alone: RetryWaitMin=90 gives 90000 ms against the default
    // maximum of 60000, so the maximum becomes 90000 as well.
    if (max_wait_ms < min_wait_ms) {
      LogDriver(WARN, "RetryWaitMax (", max_wait_ms / 1000, "s) is below RetryWaitMin (", min_wait_ms / 1000,
                "s); raising the maximum to the minimum");
      max_wait_ms = min_wait_ms;
    }
    uint32_t max_retries = 5;
    if (const std::string* retries = Given(properties, "ratelimitretry")) {
      // Zero is a usable value here but ParsePositiveInteger refuses it, so it is handled first.
      // It has to set accepted_any too, or a lone RateLimitRetry=0 would never reach the kernel.
      if (*retries == "0") {
        max_retries = 0;
        accepted_any = true;
      } else if (const auto [count, accepted] = ParsePositiveInteger(*retries, 1000000); accepted) {
        // The upper bound of 1000000 passed to the parser keeps this cast from losing digits.
        max_retries = static_cast<uint32_t>(count);
        accepted_any = true;
      } else {
        LogDriver(WARN, "Connection property 'RateLimitRetry' value '", *retries,
                  "' is not a non-negative integer; keeping the kernel default (", 5, ")");
      }
    }
    const uint64_t overall_ms =
        ReadSecondsAsMs(properties, "ratelimitretrytimeout", "RateLimitRetryTimeout", 0, accepted_any);
    // Tested only after all four keys have been read, because each of them can set the flag.
    if (accepted_any) {
      CheckKernel(kernel_session_config_set_retry_config(config, min_wait_ms, max_wait_ms, max_retries, overall_ms),
                  "kernel_session_config_set_retry_config");
    }
  }

  // Request time-out.
  {
    const std::string* socket_timeout = FindProperty(properties, "sockettimeout");
    // Repeats the conditions under which ResolveRequestTimeoutSeconds falls back to 60, so the
    // warning appears exactly then; a change to one needs the same change in the other. With a
    // connection time-out set, SocketTimeout is not used and a bad value is not reported.
    if (connection_timeout_ == 0 && socket_timeout != nullptr && !socket_timeout->empty() &&
        *socket_timeout != "0" && !ParsePositiveInteger(*socket_timeout, kMaxSeconds).second) {
      LogDriver(WARN, "Connection property 'SocketTimeout' value '", *socket_timeout,
                "' is not a non-negative number of seconds; using the default (", 60, "s)");
    }
    // SocketTimeout=30 without a connection time-out gives 30 here and 30000 ms in the call below.
    const uint64_t seconds = ResolveRequestTimeoutSeconds(socket_timeout, connection_timeout_);
    CheckKernel(kernel_session_config_set_request_timeout(config, seconds * 1000),
                "kernel_session_config_set_request_timeout");
  }
  // The login time-out bounds the whole open, token requests and retries included.
  if (login_timeout_ != 0) {
    // Widened before the multiplication: 5000000 seconds is 5000000000 ms, which would wrap in 32
    // bits.
    CheckKernel(kernel_session_config_set_open_timeout(config, static_cast<uint64_t>(login_timeout_) * 1000),
                "kernel_session_config_set_open_timeout");
  }

  // Compared with False because ignoring is the default: an absent or invalid value keeps it on.
  const bool ignore = ReadBool(properties, "ignoretransactions", "IgnoreTransactions", true, diagnostics) !=
                      BoolPropertyClass::False;
  CheckKernel(kernel_session_config_set_ignore_transactions(config, ignore),
              "kernel_session_config_set_ignore_transactions");
  // Stored only after the kernel has accepted the setting, so IgnoresTransactions() does not
  // report a value the kernel refused.
  ignore_transactions_ = ignore;

  if (const std::string* test_timeout = FindProperty(properties, "connectiontesttimeout")) {
    // The bound is the largest 32-bit value, so the cast below loses nothing. An empty value, "0"
    // or other unusable text gives 0 without a warning.
    const auto [seconds, accepted] = ParsePositiveInteger(*test_timeout, 4294967295ULL);
    connection_test_timeout_ = accepted ? static_cast<uint32_t>(seconds) : 0;
  }

  {
    // On unless explicitly switched off. The setter is called for every authentication kind, with
    // a null passphrase when none is given.
    const bool cache = ReadBool(properties, "enabletokencache", "EnableTokenCache", true, diagnostics) !=
                       BoolPropertyClass::False;
    const std::string* passphrase = Given(properties, "tokencachepassphrase");
    CheckKernel(kernel_session_config_set_u2m_token_cache_config(config, cache,
                                                                 passphrase != nullptr ? passphrase->c_str() : nullptr),
                "kernel_session_config_set_u2m_token_cache_config");
  }

  // Assigned after the last kernel setter, so a connect that fails earlier leaves the previous
  // options in place. The defaults are 255 for string columns and 32767 for binary ones.
  type_reporting_options_ = TypeReportingOptions{ReadColumnLength(properties, "defaultstringcolumnlength", 255),
                                                 ReadColumnLength(properties, "binarycolumnlength", 32767), geospatial};
  return owned;
}

}  // namespace quorvantel::odbc
