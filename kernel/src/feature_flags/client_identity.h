#pragma once
// Who asks the workspace's connector service for feature flags: the client kind and its version,
// derived from the driver's description of itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace quorvantel_sql_kernel::feature_flags {

enum class ClientType : std::uint8_t { Odbc };

// "ODBC": a path segment of the flag request and the `client_type` of log events.
std::string_view display_text(ClientType type) noexcept;

struct ClientIdentity {
  std::string version;  // trimmed, never empty
  ClientType client_type = ClientType::Odbc;

  // From the driver name (trimmed, matched exactly against the known names) and the driver version
  // (trimmed, not empty); none otherwise, and then no flags are read.
  static std::optional<ClientIdentity> from_driver_system_configuration(const config::DriverSystemConfiguration& system);
};

}  // namespace quorvantel_sql_kernel::feature_flags
