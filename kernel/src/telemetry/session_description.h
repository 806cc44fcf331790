#pragma once
// What every telemetry log of a session says about the client and the connection: the system
// configuration (the driver's record over the kernel's defaults), the connection parameters, the
// authentication kind and the numeric workspace id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/auth_config.h"
#include "config/connection_target.h"
#include "telemetry/wire_records.h"

namespace quorvantel_sql_kernel::telemetry::runtime {

// The kernel's own description of the system: driver "Quorvantel SQL Kernel" 1.5.0, the operating
// system's name and machine as uname reports them, UTF-8, the locale from LANG (when set, valid
// UTF-8 and not empty) and the process name from the first argument of /proc/self/cmdline.
models::DriverSystemConfiguration default_system_configuration();
// Every field the supplied record sets replaces the default of that field.
models::DriverSystemConfiguration merge_system_configuration(
    models::DriverSystemConfiguration defaults, const std::optional<models::DriverSystemConfiguration>& supplied);

// The first NUL-terminated argument of a /proc/<pid>/cmdline text, invalid UTF-8 replaced; none
// when it is empty.
std::optional<std::string> process_name_from_cmdline(std::string_view cmdline);
// The LANG value when set, valid UTF-8 and not empty.
std::optional<std::string> locale_from_lang(const char* lang);

// The organisation id as a signed decimal (optional sign, digits only, no overflow); else 0.
std::int64_t parse_workspace_id(const std::optional<std::string>& org_id);

struct AuthDescription {
  std::string auth_type;  // "pat", "oauth-m2m", ...
  models::DriverAuthMech auth_mech = models::DriverAuthMech::TYPE_UNSPECIFIED;
  std::optional<models::DriverAuthFlow> auth_flow;
};
AuthDescription describe_auth(const config::AuthConfig& auth);

// http_path "/sql/1.0/warehouses/<id>", SEA mode, the host, the authentication, Arrow, direct
// results and autocommit on; nothing else.
models::DriverConnectionParameters connection_parameters(const config::ConnectionTarget& target,
                                                         const AuthDescription& auth);

}  // namespace quorvantel_sql_kernel::telemetry::runtime
