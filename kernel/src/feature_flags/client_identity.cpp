/*
 * Turns the host's self-description into the identity that flag requests carry. The trimmed driver
 * name picks the client kind from a fixed table and the trimmed version completes it; a miss on
 * either gives none.
 */
#include "feature_flags/client_identity.h"

#include <array>
#include <utility>

#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::feature_flags {

std::string_view display_text(ClientType type) noexcept {
  switch (type) {
    case ClientType::Odbc: return "ODBC";
  }
  // Reached only by a value outside the enumerators, since the switch already returns for Odbc.
  return "ODBC";
}

std::optional<ClientIdentity> ClientIdentity::from_driver_system_configuration(
    const config::DriverSystemConfiguration& system) {
  static constexpr std::array<std::pair<std::string_view, ClientType>, 1> kDriverNames = {{
      {"Quorvantel ODBC Driver", ClientType::Odbc},
  }};
  if (!system.driver_name) return std::nullopt;
  const std::string_view name = util::trim_white_space(*system.driver_name);
  std::optional<ClientType> type;
  for (const auto& [known, kind] : kDriverNames) {
    if (name == known) type = kind;
  }
  if (!type || !system.driver_version) return std::nullopt;
  const std::string_view version = util::trim_white_space(*system.driver_version);
  if (version.empty()) return std::nullopt;
  return ClientIdentity{std::string(version), *type};
}

}  // namespace quorvantel_sql_kernel::feature_flags
