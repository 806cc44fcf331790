#pragma once
// OAuth machine-to-machine access with a client id and secret (the client credentials grant, client
// authentication by HTTP Basic), and the Azure v1.0 resource grant for providers built with a
// resource. Tokens live in the provider's own store; each grant is a whole new exchange.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/http/auth_provider.h"
#include "auth/oauth/token_endpoint.h"
#include "auth/oauth/token_store.h"

namespace quorvantel_sql_kernel::auth::oauth::m2m {

// The client-credentials token request: POST with Accept JSON, the credentials in a Basic
// Authorization header (each form-encoded first), and grant_type plus the joined scopes (left out
// when there are none) in the body.
util::runtime::Awaitable<TokenOutcome> send_token_request(std::string client_id, std::string client_secret,
                                                          std::string token_endpoint, std::vector<std::string> scopes,
                                                          SharedHttpClient http);

struct ClientCredentialsSettings {
  std::string client_id;
  std::string client_secret;  // secret
  std::string token_endpoint;
  std::string auth_endpoint;  // unused by the grant, but must be a URL
  std::vector<std::string> scopes;
  std::optional<std::string> resource;  // present: the Azure v1.0 resource grant
};

class ClientCredentialsProvider final : public AuthProvider {
 public:
  ClientCredentialsProvider(ClientCredentialsSettings settings, HttpClientRef http, util::runtime::RuntimeHandle runtime);

  // The token endpoint as configured (also standing in for the authorization endpoint), else both
  // from OIDC discovery on the host; a discovery error ends the build. No token is requested.
  static util::runtime::Awaitable<kernel_error::Result<std::shared_ptr<ClientCredentialsProvider>>> new_with_discovery(
      std::string host, std::string client_id, std::string client_secret, std::optional<std::string> token_endpoint,
      std::vector<std::string> scopes, SharedHttpClient http);

  std::string debug_string() const override;
  // "Bearer " + the access token, whatever its type.
  Result<std::string> get_auth_header() override;

  // One grant; what the token store runs.
  static Result<OAuthToken> fetch_token(const ClientCredentialsSettings& settings, const HttpClientRef& http,
                                        const util::runtime::RuntimeHandle& runtime);

 private:
  const ClientCredentialsSettings settings_;
  TokenStore token_store_;
  HttpClientRef http_;
  util::runtime::RuntimeHandle runtime_;
};

// The lifetime of an Azure v1.0 token response's "expires_in": a JSON integer as it is, a string of
// an optionally signed decimal integer as that number, anything else (absent, fractional, out of
// range, unparsable) 3600.
std::int64_t azure_expires_in(std::string_view body);

}  // namespace quorvantel_sql_kernel::auth::oauth::m2m
