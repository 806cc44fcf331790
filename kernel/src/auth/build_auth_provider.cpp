/*
 * Picks the credential provider that matches the alternative held by the configured choice. Empty
 * required fields are refused before any request goes out; then a helper coroutine for the OAuth
 * flow in question gathers endpoints, scopes and a runtime and constructs the provider. The
 * helpers take host, choice and HTTP client by value, so their frames own what they use across
 * suspension points. An error from a step is returned as it is and ends the build.
 */
#include "auth/build_auth_provider.h"

#include <string>
#include <type_traits>

#include "auth/oauth/azure.h"
#include "auth/oauth/cache.h"
#include "auth/oauth/jwt_m2m.h"
#include "auth/oauth/m2m.h"
#include "auth/oauth/oidc.h"
#include "auth/oauth/u2m.h"
#include "auth/pat/personal_access_token.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::session {

namespace {

using kernel_error::Error;
using kernel_error::Result;
using util::runtime::Awaitable;
namespace oauth = auth::oauth;

// Marked non-retryable, since repeating the call with the same configuration gives the same
// refusal.
Error refuse(std::string_view message) { return Error::invalid_argument().with_retryable(false).context(message); }

// Used only when no scopes are configured: value_or keeps a list that is present but empty.
const std::vector<std::string> kDefaultM2mScopes{"all-apis"};

Awaitable<Result<auth::SharedAuthProvider>> build_m2m(std::string host, config::AuthOAuthM2M choice,
                                                      oauth::SharedHttpClient http) {
  auto building = oauth::m2m::ClientCredentialsProvider::new_with_discovery(
      host, choice.client_id, choice.client_secret, choice.token_endpoint, choice.scopes.value_or(kDefaultM2mScopes),
      http);
  auto provider = co_await std::move(building);
  if (!provider) co_return std::move(provider).error();
  co_return auth::SharedAuthProvider(std::move(*provider));
}

Awaitable<Result<auth::SharedAuthProvider>> build_jwt(std::string host, config::AuthOAuthM2MPrivateKey choice,
                                                      oauth::SharedHttpClient http) {
  // The key first: a bad key fails before any request.
  auto key = oauth::jwt_key::JwtSigningKey::load(choice.jwt_key_file, choice.jwt_passphrase, choice.jwt_algorithm);
  if (!key) co_return std::move(key).error();
  std::string token_endpoint;
  // A configured token URL skips discovery altogether; otherwise only the token endpoint of the
  // discovered metadata is used.
  if (choice.token_url) {
    token_endpoint = *choice.token_url;
  } else {
    auto discovering = oauth::oidc::discover(host, http);
    auto discovered = co_await std::move(discovering);
    if (!discovered) co_return std::move(discovered).error();
    token_endpoint = discovered->token_endpoint;
  }
  auto runtime = util::runtime::Runtime::current_or_global();
  if (!runtime) co_return std::move(runtime).error();
  oauth::jwt_m2m::JwtSettings settings{choice.client_id, choice.jwt_kid, std::move(token_endpoint), std::move(*key),
                                       choice.scopes.value_or(kDefaultM2mScopes)};
  co_return auth::SharedAuthProvider(std::make_shared<oauth::jwt_m2m::JwtClientCredentialsProvider>(
      std::move(settings), oauth::HttpClientRef(http), std::move(*runtime)));
}

Awaitable<Result<auth::SharedAuthProvider>> build_u2m(std::string host, config::AuthOAuthU2M choice,
                                                      oauth::SharedHttpClient http) {
  const U2mBundle bundle = resolve_u2m_bundle(choice.client_id, choice.redirect_ports, choice.scopes);
  oauth::u2m::U2mSettings settings;
  settings.host = host;
  settings.client_id = bundle.client_id;
  settings.callback_ports = bundle.redirect_ports;
  settings.scopes = bundle.scopes;
  settings.callback_timeout = choice.callback_timeout.value_or(oauth::u2m::kDefaultCallbackTimeout);
  settings.open_browser = true;
  // default_passphrase is handed over as a function, not called here, so the user name is looked
  // up only if resolve calls it.
  settings.cache_passphrase = choice.token_cache.resolve(oauth::cache::default_passphrase);
  // Discovery runs even when a token endpoint is configured, because the authorization endpoint
  // has no other source here.
  auto discovering = oauth::oidc::discover(host, http);
  auto discovered = co_await std::move(discovering);
  if (!discovered) co_return std::move(discovered).error();
  settings.auth_endpoint = discovered->authorization_endpoint;
  settings.token_endpoint = choice.token_endpoint.value_or(discovered->token_endpoint);
  auto runtime = util::runtime::Runtime::current_or_global();
  if (!runtime) co_return std::move(runtime).error();
  co_return auth::SharedAuthProvider(oauth::u2m::AuthorizationCodeProvider::new_with_full_config(
      std::move(settings), oauth::HttpClientRef(http), std::move(*runtime)));
}

}  // namespace

// An asio awaitable starts only when awaited and auth is held by reference, so the caller must
// keep auth alive until this coroutine has copied the chosen alternative. The alternatives are
// tried in turn, at most one matches, and every branch returns.
Awaitable<Result<auth::SharedAuthProvider>> build_auth_provider(std::string host, const config::AuthConfig& auth,
                                                                std::shared_ptr<client::http::QuorvantelHttpClient> http) {
  const auto& choice = auth.value();
  if (const auto* pat = std::get_if<config::AuthPat>(&choice)) {
    if (pat->token.empty()) co_return refuse("AuthConfig::Pat token must not be empty");
    co_return auth::SharedAuthProvider(std::make_shared<auth::pat::PersonalAccessToken>(pat->token));
  }
  if (const auto* m2m = std::get_if<config::AuthOAuthM2M>(&choice)) {
    if (m2m->client_id.empty() || m2m->client_secret.empty()) {
      co_return refuse("AuthConfig::OAuthM2M requires non-empty client_id and client_secret");
    }
    // Dereferencing copies the alternative into the helper's frame, so the helper does not depend
    // on the caller's auth object.
    auto building = build_m2m(host, *m2m, http);
    co_return co_await std::move(building);
  }
  // No emptiness check is made: an absent client_id gets its default in resolve_u2m_bundle, while
  // an empty one is passed on as it is.
  if (const auto* u2m = std::get_if<config::AuthOAuthU2M>(&choice)) {
    auto building = build_u2m(host, *u2m, http);
    co_return co_await std::move(building);
  }
  if (const auto* azure = std::get_if<config::AuthAzureServicePrincipal>(&choice)) {
    if (azure->azure_client_id.empty() || azure->azure_client_secret.empty()) {
      co_return refuse("AuthConfig::AzureServicePrincipal requires non-empty azure_client_id and azure_client_secret");
    }
    auto building = oauth::azure::build_azure_provider(host, *azure, http);
    co_return co_await std::move(building);
  }
  if (const auto* jwt = std::get_if<config::AuthOAuthM2MPrivateKey>(&choice)) {
    if (jwt->client_id.empty() || jwt->jwt_key_file.empty() || jwt->jwt_kid.empty()) {
      co_return refuse("AuthConfig::OAuthM2MPrivateKey requires non-empty client_id, jwt_key_file, and jwt_kid");
    }
    auto building = build_jwt(host, *jwt, http);
    co_return co_await std::move(building);
  }
  // Tested separately only to give this choice its own message; the outcome is a refusal like the
  // one below.
  if (std::holds_alternative<config::AuthOAuthFederation>(choice)) {
    co_return refuse("AuthConfig::OAuthFederation is reserved for v0.1; not yet wired");
  }
  // Reached by an alternative that none of the tests above matched, so a newly added one is
  // refused until it gets a branch.
  co_return refuse("AuthConfig::External is reserved; v0 wires PAT + OAuthM2M + OAuthU2M only");
}

// Fills each setting independently, and treats empty lists differently: ports {} becomes 8030 to
// 8034, whereas scopes {} stays empty. A given list replaces the default as a whole, so ports
// {9000} yields just 9000.
U2mBundle resolve_u2m_bundle(const std::optional<std::string>& client_id,
                             const std::optional<std::vector<std::uint16_t>>& redirect_ports,
                             const std::optional<std::vector<std::string>>& scopes) {
  U2mBundle bundle;
  bundle.client_id = client_id.value_or("quorvantel-sql-connector");
  if (redirect_ports && !redirect_ports->empty()) {
    bundle.redirect_ports = *redirect_ports;
  } else {
    bundle.redirect_ports = {8030, 8031, 8032, 8033, 8034};
  }
  bundle.scopes = scopes ? *scopes : std::vector<std::string>{"sql", "offline_access"};
  return bundle;
}

}  // namespace quorvantel_sql_kernel::session
