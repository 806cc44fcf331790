#pragma once
// Browser sign-in: the OAuth authorization-code grant with PKCE (S256) and a random state, the
// browser's redirect received on a loopback listener. Tokens come first from the refresh token of the
// encrypted token cache when it is enabled; only without one is the browser opened.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/http/auth_provider.h"
#include "auth/oauth/token_endpoint.h"
#include "auth/oauth/token_store.h"

namespace quorvantel_sql_kernel::auth::oauth::u2m {

inline constexpr std::chrono::seconds kDefaultCallbackTimeout{120};

struct U2mSettings {
  std::string host;
  std::string client_id;
  std::string token_endpoint;
  std::string auth_endpoint;
  std::vector<std::string> scopes;
  std::vector<std::uint16_t> callback_ports;
  std::chrono::milliseconds callback_timeout = kDefaultCallbackTimeout;
  bool open_browser = true;
  std::optional<std::string> cache_passphrase;  // secret; absent: the cache is off
};

class AuthorizationCodeProvider final : public AuthProvider {
 public:
  // Creates the store, and with a cache passphrase seeds it with a cached token that carries a
  // refresh token. Opens no browser and sends nothing.
  static std::shared_ptr<AuthorizationCodeProvider> new_with_full_config(U2mSettings settings, HttpClientRef http,
                                                                         util::runtime::RuntimeHandle runtime);

  std::string debug_string() const override;
  // May block for a whole browser sign-in.
  Result<std::string> get_auth_header() override;

  // The cached refresh token when there is one, else a browser sign-in; the token is cached.
  static util::runtime::Awaitable<Result<OAuthToken>> fetch_token(U2mSettings settings, SharedHttpClient http);

  AuthorizationCodeProvider(U2mSettings settings, HttpClientRef http, util::runtime::RuntimeHandle runtime);

 private:
  const U2mSettings settings_;
  std::shared_ptr<TokenStore> token_store_;
  HttpClientRef http_;
  util::runtime::RuntimeHandle runtime_;
};

// The authorization URL: the endpoint with response_type, client_id, state, code_challenge,
// code_challenge_method, redirect_uri and scope (when there are scopes) appended, form-encoded.
std::string authorization_url(const std::string& auth_endpoint, const std::string& client_id, const std::string& state,
                              const std::string& code_challenge, const std::string& redirect_uri,
                              const std::vector<std::string>& scopes);

}  // namespace quorvantel_sql_kernel::auth::oauth::u2m
