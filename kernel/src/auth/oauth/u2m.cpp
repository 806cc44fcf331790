/*
 * Obtains a user's access token by spending a cached refresh token or by a browser sign-in, with
 * both token requests posted through one helper. get_auth_header asks the TokenStore, which calls
 * back into fetch_token when a renewal or a new token is needed; fetch_token picks refresh_with or
 * browser_sign_in, and both hand their result to the cache before returning it. The refresh token
 * is read from the cache and not from the store, so with the cache off a renewal is a new sign-in.
 * Providers with the cache on and equal keys share one store per process.
 */
#include "auth/oauth/u2m.h"

#include <map>
#include <mutex>

#include "auth/auth_failure.h"
#include "auth/oauth/browser.h"
#include "auth/oauth/cache.h"
#include "auth/oauth/callback_server.h"
#include "auth/oauth/pkce.h"
#include "client/http/connection_client.h"
#include "client/http/http_client.h"
#include "logging/log.h"
#include "util/crypto/crypto.h"
#include "util/runtime/fork_safety.h"
#include "util/url/url.h"

namespace quorvantel_sql_kernel::auth::oauth::u2m {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::Error;
using kernel_error::format_text;
using kernel_error::Result;
using util::runtime::Awaitable;

namespace {

Error internal(std::string message) { return Error::internal().with_retryable(false).context(message); }

// One token request sent once through the connection client: no retry, no workspace headers.
Awaitable<TokenOutcome> post_token_form(std::string token_endpoint, client::http::HeaderPairs form, SharedHttpClient http) {
  auto request = HttpRequestBuilder(HttpMethod::Post, token_endpoint)
                     .header("Accept", "application/json")
                     .form_body(form)
                     .build();
  // The request was built from the form, so the secrets in the form are no longer needed and are
  // wiped, also when building failed. The loop must bind by reference: wiping copies would leave
  // the originals in memory.
  for (auto& field : form) util::crypto::wipe(field.second);
  if (!request) {
    co_return TokenFailure::request_failed(Error::invalid_argument().with_retryable(false).format(
        "failed to build token request: {}", request.error().message));
  }
  auto sending = http->connection_client()->send(std::move(*request));
  client::http::SendOutcome sent = co_await std::move(sending);
  if (auto* failure = std::get_if<client::http::TransportError>(&sent)) {
    co_return TokenFailure::request_failed(Error::network_error().context(failure->full_text()));
  }
  auto& response = std::get<client::http::HttpResponse>(sent);
  // A response with body_error set is reported as a network error and does not reach
  // judge_token_response.
  if (response.body_error) {
    co_return TokenFailure::request_failed(Error::network_error().context(*response.body_error));
  }
  co_return judge_token_response(response);
}

// When a refresh response carries no refresh_token, the one just spent is carried over, so the
// saved entry can still be refreshed; a new one replaces it. After a browser sign-in the fallback
// is nullopt, so the token may have none.
OAuthToken build_token(const TokenResponse& response, std::optional<std::string> fallback_refresh,
                       const std::vector<std::string>& scopes) {
  OAuthToken token = token_from_response(response, scopes);
  token.refresh_token = response.refresh_token ? response.refresh_token : std::move(fallback_refresh);
  return token;
}

void save_token(const U2mSettings& settings, const OAuthToken& token) {
  if (!settings.cache_passphrase) {
    KERNEL_LOG_DEBUG("Token cache disabled; not persisting token to disk");
    return;
  }
  cache::TokenCache::save(settings.host, settings.client_id, settings.scopes, token, *settings.cache_passphrase);
}

Awaitable<Result<OAuthToken>> refresh_with(U2mSettings settings, std::string refresh_token, SharedHttpClient http) {
  KERNEL_LOG_DEBUG("Attempting to refresh token via refresh_token");
  KERNEL_CO_TRY(check_endpoint_urls(settings.auth_endpoint, settings.token_endpoint));
  // The form takes a copy of refresh_token, because the original is still needed: as build_token's
  // fallback on success, or to be wiped on failure.
  client::http::HeaderPairs form = {
      {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", settings.client_id}};
  auto posting = post_token_form(settings.token_endpoint, std::move(form), http);
  TokenOutcome outcome = co_await std::move(posting);
  if (auto* response = std::get_if<TokenResponse>(&outcome)) {
    KERNEL_LOG_DEBUG("Token refresh successful");
    OAuthToken token = build_token(*response, std::move(refresh_token), settings.scopes);
    save_token(settings, token);
    co_return token;
  }
  util::crypto::wipe(refresh_token);
  const std::string description = std::get<TokenFailure>(outcome).display();
  KERNEL_LOG_WARN(format_text("OAuth token refresh failed: {}", description));
  co_return Error::unauthenticated().with_retryable(false).format(
      "OAuth token refresh failed (refresh token expired or revoked); re-authentication required: {}", description);
}

Awaitable<Result<OAuthToken>> browser_sign_in(U2mSettings settings, SharedHttpClient http) {
  KERNEL_LOG_DEBUG("Initiating browser-based authorization code flow");
  // The challenge travels in the URL and the verifier later in the token request, which lets the
  // authorization server tie the code exchange to this sign-in.
  KERNEL_CO_TRY_ASSIGN(pkce::PkcePair pkce_pair, pkce::generate_pkce());
  // The listener has to start before the URL is built, because redirect_uri comes from the server
  // that got a port. The same string goes into the URL and the token form, as OAuth requires the
  // two to be identical.
  auto starting = callback::CallbackServer::new_first_free(settings.callback_ports);
  auto server = co_await std::move(starting);
  if (!server) co_return std::move(server).error();
  const std::string redirect_uri = (*server)->redirect_uri();
  KERNEL_CO_TRY(check_endpoint_urls(settings.auth_endpoint, settings.token_endpoint));
  if (auto parsed = util::url::parse(redirect_uri); !parsed) {
    co_return Error::invalid_argument().with_retryable(false).format("Invalid redirect URI: {}", parsed.error().message);
  }
  KERNEL_CO_TRY_ASSIGN(std::string state, pkce::generate_state());
  const std::string url =
      authorization_url(settings.auth_endpoint, settings.client_id, state, pkce_pair.challenge, redirect_uri, settings.scopes);
  if (settings.open_browser) {
    KERNEL_LOG_INFO(format_text("Opening browser for OAuth authorization: {}", url));
    // Launching goes through run_blocking so that a slow launcher does not hold up this
    // coroutine's thread. A failed launch is only logged, since the user can still open the URL by
    // hand while the listener waits.
    auto launching = util::runtime::run_blocking([url] { return browser::open_url(url); });
    Result<void> launched = co_await std::move(launching);
    if (!launched) {
      KERNEL_LOG_WARN(format_text("Failed to automatically open browser: {}. Please manually navigate to: {}",
                                  launched.error().message, url));
    }
  } else {
    KERNEL_LOG_DEBUG(format_text("Browser opening suppressed, authorization URL: {}", url));
  }
  auto waiting = (*server)->wait_for_callback(settings.callback_timeout);
  auto result = co_await std::move(waiting);
  (*server)->stop();
  if (!result) co_return std::move(result).error();
  if (auto* denied = std::get_if<callback::CallbackError>(&*result)) {
    std::string message = "OAuth authorization failed: " + denied->error;
    if (denied->error_description) message += " - " + *denied->error_description;
    co_return could_not(internal(message), "OAuth authorization");
  }
  auto& success = std::get<callback::CallbackSuccess>(*result);
  // The state must match before the code is used: a redirect with another value does not belong to
  // this sign-in, and no token request is made for it.
  if (success.state != state) {
    co_return could_not(internal("OAuth state mismatch (CSRF protection). Expected '" + state + "', received '" +
                                 success.state + "'"),
                        "OAuth callback validation");
  }
  client::http::HeaderPairs form = {{"grant_type", "authorization_code"},
                                    {"code", success.code},
                                    {"code_verifier", pkce_pair.verifier},
                                    {"client_id", settings.client_id},
                                    {"redirect_uri", redirect_uri}};
  // The form holds its own copies, because an initializer list copies its strings, so these
  // originals can be wiped now; post_token_form wipes the copies.
  util::crypto::wipe(success.code);
  util::crypto::wipe(pkce_pair.verifier);
  auto posting = post_token_form(settings.token_endpoint, std::move(form), http);
  TokenOutcome outcome = co_await std::move(posting);
  if (auto* failure = std::get_if<TokenFailure>(&outcome)) {
    co_return could_not(Error::unauthenticated().with_retryable(false).context("U2M authorization code exchange failed: " +
                                                                              failure->display()),
                        "authorization code grant");
  }
  OAuthToken token = build_token(std::get<TokenResponse>(outcome), std::nullopt, settings.scopes);
  save_token(settings, token);
  co_return token;
}

// With the token cache on, the sessions of one process that sign in to the same workspace with the
// same client and scopes would share the cached token anyway; they share one store too, so that
// concurrent connects run one browser sign-in or one refresh between them (and a rotating refresh
// token is not spent twice). With the cache off every session keeps its own store.
struct SharedStores {
  std::mutex mutex;
  // Weak pointers, so the map keeps no store alive once its last provider is gone.
  std::map<std::string, std::weak_ptr<TokenStore>> stores;
};

std::shared_ptr<TokenStore> store_for(const U2mSettings& settings) {
  // With the default callback time-out of 120 s a waiter gives up after 180 s. A shared store
  // keeps the limit of the provider that created it, since the time-out is not part of the key.
  const std::chrono::milliseconds wait_limit = settings.callback_timeout + std::chrono::seconds(60);
  if (!settings.cache_passphrase) return std::make_shared<TokenStore>(wait_limit);
  // A forked child shares none of its parent's stores: a sign-in or refresh the parent had under
  // way would never end there.
  static util::runtime::PerProcess<SharedStores> per_process;
  SharedStores& shared = per_process.get();
  auto& stores = shared.stores;
  // Both endpoints are added to the cache key, so providers that differ only in an endpoint get
  // separate stores, although they load and save the same cache entry.
  const std::string key = cache::CacheKey{settings.host, settings.client_id, settings.scopes}.to_json() + "\n" +
                          settings.token_endpoint + "\n" + settings.auth_endpoint;
  std::lock_guard lock(shared.mutex);
  for (auto it = stores.begin(); it != stores.end();) it = it->second.expired() ? stores.erase(it) : std::next(it);
  // For a new key this adds an empty weak pointer, whose lock() gives null. Lookup and creation
  // stay under one lock, so two concurrent connects cannot each make a store for the same key.
  auto& slot = stores[key];
  if (auto existing = slot.lock()) return existing;
  auto store = std::make_shared<TokenStore>(wait_limit);
  slot = store;
  return store;
}

}  // namespace

std::string authorization_url(const std::string& auth_endpoint, const std::string& client_id, const std::string& state,
                              const std::string& code_challenge, const std::string& redirect_uri,
                              const std::vector<std::string>& scopes) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"response_type", "code"},
                                                            {"client_id", client_id},
                                                            {"state", state},
                                                            {"code_challenge", code_challenge},
                                                            {"code_challenge_method", "S256"},
                                                            {"redirect_uri", redirect_uri}};
  if (!scopes.empty()) pairs.emplace_back("scope", join_scopes(scopes));
  std::string base = auth_endpoint;
  std::string fragment;
  // A fragment ends a URL, so parameters appended after it would not be part of the query; it is
  // cut off here and put back last.
  if (const auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  // The endpoint may already have a query: /authorize gets '?', /authorize?x=1 gets '&', and
  // /authorize? or /authorize?x=1& needs no joiner, marked by the zero character. back() is
  // reached only after a '?' was found, so base is not empty there.
  const char joiner = base.find('?') == std::string::npos ? '?' : (base.back() == '?' || base.back() == '&' ? '\0' : '&');
  if (joiner != '\0') base += joiner;
  return base + util::url::form_encode_pairs(pairs) + fragment;
}

// settings_ must stay declared before token_store_ in the class: members are initialized in
// declaration order, and store_for reads the member because the argument has been moved from.
AuthorizationCodeProvider::AuthorizationCodeProvider(U2mSettings settings, HttpClientRef http,
                                                     util::runtime::RuntimeHandle runtime)
    // Another caller's sign-in may take the whole callback time-out plus the token request.
    : settings_(std::move(settings)),
      token_store_(store_for(settings_)),
      http_(std::move(http)),
      runtime_(std::move(runtime)) {}

std::shared_ptr<AuthorizationCodeProvider> AuthorizationCodeProvider::new_with_full_config(
    U2mSettings settings, HttpClientRef http, util::runtime::RuntimeHandle runtime) {
  auto provider = std::make_shared<AuthorizationCodeProvider>(std::move(settings), std::move(http), std::move(runtime));
  const U2mSettings& s = provider->settings_;
  std::optional<OAuthToken> cached;
  if (s.cache_passphrase) cached = cache::TokenCache::load(s.host, s.client_id, s.scopes, *s.cache_passphrase);
  if (!cached) {
    KERNEL_LOG_DEBUG("No cached token found for U2M flow, will trigger browser flow on first auth");
  } else if (!cached->refresh_token) {
    KERNEL_LOG_DEBUG("Cached token has no refresh_token, will trigger browser flow");
  } else {
    KERNEL_LOG_DEBUG("Loaded cached token with refresh_token for U2M flow");
    // An expired token is seeded too; the first get_or_refresh then classifies it as Expired and
    // calls fetch_token, which looks for the refresh token in the cache. A shared store that
    // already holds a token ignores the seed.
    provider->token_store_->seed_if_empty(*cached);
  }
  return provider;
}

std::string AuthorizationCodeProvider::debug_string() const {
  std::string ports = "[";
  for (std::size_t i = 0; i < settings_.callback_ports.size(); ++i) {
    ports += (i ? ", " : "") + std::to_string(settings_.callback_ports[i]);
  }
  ports += "]";
  return "AuthorizationCodeProvider { host: \"" + settings_.host + "\", client_id: \"" + settings_.client_id +
         "\", token_endpoint: \"" + settings_.token_endpoint + "\", auth_endpoint: \"" + settings_.auth_endpoint +
         "\", token_store: " + token_store_->debug_string() + ", http_client: <weak>, scopes: " + debug_list(settings_.scopes) +
         ", callback_ports: " + ports + ", callback_timeout: " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings_.callback_timeout).count()) +
         "s, open_browser: " + (settings_.open_browser ? "true" : "false") + ", cache_passphrase: " +
         (settings_.cache_passphrase ? "Some(<redacted>)" : "None") + ", runtime_handle: <runtime> }";
}

Result<std::string> AuthorizationCodeProvider::get_auth_header() {
  // The lambda owns copies of all it uses, as a background renewal may run it after this call has
  // returned or the provider is gone. The client is upgraded only when the fetch runs, and a
  // failed upgrade becomes the fetch's error.
  auto token = token_store_->get_or_refresh([settings = settings_, http = http_, runtime = runtime_]() -> Result<OAuthToken> {
    KERNEL_TRY_ASSIGN(SharedHttpClient client, upgrade_http_client(http));
    return run_token_request(runtime, fetch_token(settings, std::move(client)));
  });
  if (!token) return std::move(token).error();
  return "Bearer " + token->access_token;
}

Awaitable<Result<OAuthToken>> AuthorizationCodeProvider::fetch_token(U2mSettings settings, SharedHttpClient http) {
  if (settings.cache_passphrase) {
    // The cache is loaded again at each fetch, so a refresh token saved since the provider was
    // created is the one spent. If that refresh fails, its error is returned and no browser is
    // opened.
    auto cached = cache::TokenCache::load(settings.host, settings.client_id, settings.scopes, *settings.cache_passphrase);
    if (cached && cached->refresh_token) {
      std::string refresh_token = std::move(*cached->refresh_token);
      auto refreshing = refresh_with(std::move(settings), std::move(refresh_token), std::move(http));
      co_return co_await std::move(refreshing);
    }
  }
  auto signing_in = browser_sign_in(std::move(settings), std::move(http));
  co_return co_await std::move(signing_in);
}

}  // namespace quorvantel_sql_kernel::auth::oauth::u2m
