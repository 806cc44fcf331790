#pragma once
// OIDC discovery: one GET of the workspace's OAuth authorization-server metadata, which names the
// authorization and token endpoints. Not cached: every provider build that needs it asks again.

#include <string>
#include <string_view>

#include "auth/oauth/token_endpoint.h"

namespace quorvantel_sql_kernel::auth::oauth::oidc {

struct OidcDiscoveryResponse {
  std::string authorization_endpoint;
  std::string token_endpoint;
};

// GET "{host without trailing /}/oidc/.well-known/oauth-authorization-server" with the
// authentication retry policy and no workspace headers. Errors: the sending error unchanged;
// Internal "Failed to build OIDC discovery request: {}" / "Failed to parse OIDC discovery response as
// JSON: {}".
util::runtime::Awaitable<kernel_error::Result<OidcDiscoveryResponse>> discover(std::string host, SharedHttpClient http);

// The document's two endpoints; other members ignored. The error is the reader's text.
kernel_error::Result<OidcDiscoveryResponse> parse_discovery_document(std::string_view body);

}  // namespace quorvantel_sql_kernel::auth::oauth::oidc
