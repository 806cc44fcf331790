/*
 * Gathers what telemetry says about a session: the system it runs on, the workspace number, the
 * kind of authentication and the connection settings. System defaults come from uname, the
 * environment and the process's command line, and values supplied by the caller then replace them
 * field by field. describe_auth runs before connection_parameters, which copies the mechanism and
 * flow from its result. Input that is missing or cannot be read gives an unset field, a fixed
 * default or 0, not an error.
 */
#include "telemetry/session_description.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "client/http/http_request.h"
#include "telemetry/kernel_http.h"

namespace quorvantel_sql_kernel::telemetry::runtime {

namespace {

#if defined(__clang__)
// Clang is tested first because it usually defines __GNUC__ as well.
constexpr const char* kRuntimeVendor = "LLVM";
#elif defined(__GNUC__)
constexpr const char* kRuntimeVendor = "GNU";
#else
constexpr const char* kRuntimeVendor = "unknown";
#endif

// Linux exposes the arguments here as NUL-separated bytes, hence the binary read of the whole
// file. If it cannot be opened, the process name stays unset.
std::optional<std::string> read_cmdline() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return process_name_from_cmdline(bytes);
}

template <class T>
void take(std::optional<T>& field, const std::optional<T>& supplied) {
  if (supplied) field = supplied;
}

}  // namespace

models::DriverSystemConfiguration default_system_configuration() {
  models::DriverSystemConfiguration c;
  c.driver_version = "1.5.0";
  c.runtime_name = "C++";
  c.runtime_vendor = kRuntimeVendor;
  utsname names{};
  const bool have_names = uname(&names) == 0;
  // A failed uname call and an empty name both fall back to the fixed text.
  c.os_name = have_names && names.sysname[0] != '\0' ? std::string(names.sysname) : std::string("Linux");
  c.os_arch = have_names && names.machine[0] != '\0' ? std::string(names.machine) : std::string("x86_64");
  c.driver_name = "Quorvantel SQL Kernel";
  c.locale_name = locale_from_lang(std::getenv("LANG"));
  c.char_set_encoding = "UTF-8";
  c.process_name = read_cmdline();
  return c;
}

models::DriverSystemConfiguration merge_system_configuration(
    models::DriverSystemConfiguration defaults, const std::optional<models::DriverSystemConfiguration>& supplied) {
  // A supplied field wins only if it is set, so a caller that gives just client_app_name keeps all
  // the other defaults. A field added to the configuration needs its own line below, or the
  // supplied value is ignored.
  if (!supplied) return defaults;
  take(defaults.driver_version, supplied->driver_version);
  take(defaults.runtime_name, supplied->runtime_name);
  take(defaults.runtime_version, supplied->runtime_version);
  take(defaults.runtime_vendor, supplied->runtime_vendor);
  take(defaults.os_name, supplied->os_name);
  take(defaults.os_version, supplied->os_version);
  take(defaults.os_arch, supplied->os_arch);
  take(defaults.driver_name, supplied->driver_name);
  take(defaults.client_app_name, supplied->client_app_name);
  take(defaults.locale_name, supplied->locale_name);
  take(defaults.char_set_encoding, supplied->char_set_encoding);
  take(defaults.process_name, supplied->process_name);
  return defaults;
}

std::optional<std::string> process_name_from_cmdline(std::string_view cmdline) {
  // Only the program itself is kept, not its arguments, which may hold private data: "/opt/app",
  // NUL, "--x" gives "/opt/app". Without a NUL, find returns npos and substr takes the whole text.
  const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
  if (first.empty()) return std::nullopt;
  return http::to_utf8_lossy(first);
}

std::optional<std::string> locale_from_lang(const char* lang) {
  if (lang == nullptr || *lang == '\0') return std::nullopt;
  const std::string_view text(lang);
  // If the conversion changes the text, it was not valid UTF-8; the locale is then left out rather
  // than sent altered.
  if (http::to_utf8_lossy(text) != text) return std::nullopt;
  return std::string(text);
}

// Parses a whole signed 64-bit decimal number. Absent or empty text, a sign alone, any other
// character and a number out of range all give 0, so 0 cannot be told apart from a real "0".
std::int64_t parse_workspace_id(const std::optional<std::string>& org_id) {
  if (!org_id || org_id->empty()) return 0;
  std::string_view text(*org_id);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated as a negative number, whose range is one larger.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. Division rounds towards zero:
    // after 922337203685477580 a final digit 8 still fits, giving exactly the minimum, while a 9
    // is refused.
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so "9223372036854775808" gives 0, though the same
  // digits after "-" are accepted.
  if (value == kMin) return 0;
  return -value;
}

AuthDescription describe_auth(const config::AuthConfig& auth) {
  using models::DriverAuthFlow;
  using models::DriverAuthMech;
  // Only the type of the alternative is examined; no credential is read out of it. A kind not
  // tested below is reported as "external", so a new one needs its own test to be named.
  const auto& v = auth.value();
  if (std::holds_alternative<config::AuthPat>(v)) return {"pat", DriverAuthMech::PAT, std::nullopt};
  if (std::holds_alternative<config::AuthOAuthM2M>(v)) return {"oauth-m2m", DriverAuthMech::OAUTH, DriverAuthFlow::CLIENT_CREDENTIALS};
  if (std::holds_alternative<config::AuthOAuthU2M>(v)) {
    return {"oauth-u2m", DriverAuthMech::OAUTH, DriverAuthFlow::BROWSER_BASED_AUTHENTICATION};
  }
  if (std::holds_alternative<config::AuthAzureServicePrincipal>(v)) {
    return {"azure-sp-m2m", DriverAuthMech::OAUTH, DriverAuthFlow::CLIENT_CREDENTIALS};
  }
  if (std::holds_alternative<config::AuthOAuthM2MPrivateKey>(v)) {
    return {"oauth-m2m-jwt", DriverAuthMech::OAUTH, DriverAuthFlow::CLIENT_CREDENTIALS};
  }
  if (std::holds_alternative<config::AuthOAuthFederation>(v)) return {"oauth-federation", DriverAuthMech::OAUTH, std::nullopt};
  return {"external", DriverAuthMech::OTHER, std::nullopt};
}

models::DriverConnectionParameters connection_parameters(const config::ConnectionTarget& target,
                                                         const AuthDescription& auth) {
  models::DriverConnectionParameters p;
  // A warehouse id of "abc" gives "/sql/1.0/warehouses/abc". The mode and the three flags further
  // down are constants, not read from the target.
  p.http_path = "/sql/1.0/warehouses/" + target.warehouse_id;
  p.mode = models::DriverMode::SEA;
  p.host_info = models::HostDetails{target.base_url, std::nullopt, std::nullopt};
  p.auth_mech = auth.auth_mech;
  p.auth_flow = auth.auth_flow;
  p.enable_arrow = true;
  p.enable_direct_results = true;
  p.auto_commit = true;
  return p;
}

}  // namespace quorvantel_sql_kernel::telemetry::runtime
