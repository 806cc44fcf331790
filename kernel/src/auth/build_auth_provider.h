#pragma once
// Turns the session's authentication choice into the provider the HTTP client asks for credentials.

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "client/http/auth_provider.h"
#include "config/auth_config.h"

namespace quorvantel_sql_kernel::client::http {
class QuorvantelHttpClient;
}

namespace quorvantel_sql_kernel::session {

// `host` is the normalised workspace base URL; `auth` is read, not taken over. Checks the choice and
// builds its provider; neither installs it nor asks it for a header. The only network traffic is
// OIDC discovery and the Azure tenant probe. Every refusal is a non-retryable InvalidArgument; the
// failures of discovery, key loading and tenant resolution pass through unchanged.
asio::awaitable<kernel_error::Result<auth::SharedAuthProvider>> build_auth_provider(
    std::string host, const config::AuthConfig& auth, std::shared_ptr<client::http::QuorvantelHttpClient> http_client);

// Browser sign-in settings with their defaults filled in.
struct U2mBundle {
  std::string client_id;
  std::vector<std::uint16_t> redirect_ports;
  std::vector<std::string> scopes;
};
U2mBundle resolve_u2m_bundle(const std::optional<std::string>& client_id,
                             const std::optional<std::vector<std::uint16_t>>& redirect_ports,
                             const std::optional<std::vector<std::string>>& scopes);

}  // namespace quorvantel_sql_kernel::session
