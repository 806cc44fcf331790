/*
 * Obtains access tokens through the client credentials grant with a client id and secret. A header
 * request goes from get_auth_header through the token store to fetch_token, which runs grant on
 * the runtime. There the path splits: settings with a resource use a form that carries the secret
 * in its body, and the others go through send_token_request with Basic authentication.
 * new_with_discovery builds a provider, looking up the endpoints unless a token endpoint is given.
 */
#include "auth/oauth/m2m.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <charconv>

#include "auth/auth_failure.h"
#include "auth/oauth/oidc.h"
#include "client/http/http_client.h"
#include "util/codec/base64.h"
#include "util/url/url.h"

namespace quorvantel_sql_kernel::auth::oauth::m2m {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::Error;
using kernel_error::Result;
using util::runtime::Awaitable;

namespace {

Error unauthenticated(std::string message) { return Error::unauthenticated().with_retryable(false).context(message); }

// For failures found in the server's answer. Errors in sending the request go through
// token_exchange_error instead.
Error grant_failure(std::string message) { return could_not(unauthenticated(std::move(message)), "client credentials grant"); }

// Both endpoint URLs are checked first, so a rejected one ends the grant before the client secret
// is sent.
Awaitable<Result<OAuthToken>> client_credentials_grant(ClientCredentialsSettings settings, SharedHttpClient http) {
  KERNEL_CO_TRY(check_endpoint_urls(settings.auth_endpoint, settings.token_endpoint));
  auto sending = send_token_request(settings.client_id, settings.client_secret, settings.token_endpoint,
                                    settings.scopes, http);
  TokenOutcome outcome = co_await std::move(sending);
  if (auto* response = std::get_if<TokenResponse>(&outcome)) co_return token_from_response(*response, settings.scopes);
  auto& failure = std::get<TokenFailure>(outcome);
  // Only this kind carries an underlying error in failure.request, so it is dereferenced nowhere
  // else; the other kinds are described by display().
  if (failure.kind == TokenFailure::Kind::Request) co_return token_exchange_error(std::move(*failure.request), "M2M token exchange");
  co_return grant_failure("M2M token exchange failed: " + failure.display());
}

// Needs settings.resource to be set, which grant has checked. The resource takes the place of a
// scope field, and settings.scopes is not sent.
Awaitable<Result<OAuthToken>> azure_resource_grant(ClientCredentialsSettings settings, SharedHttpClient http) {
  const client::http::HeaderPairs form = {{"grant_type", "client_credentials"},
                                          {"client_id", settings.client_id},
                                          {"client_secret", settings.client_secret},
                                          {"resource", *settings.resource}};
  auto request = HttpRequestBuilder(HttpMethod::Post, settings.token_endpoint).form_body(form).build();
  if (!request) {
    co_return Error::invalid_argument().with_retryable(false).format("failed to build token request: {}",
                                                                     request.error().message);
  }
  auto sending = http->execute_impl(std::move(*request), false, client::http::RequestType::AuthTokenRequest);
  auto response = co_await std::move(sending);
  if (!response) co_return token_exchange_error(std::move(response).error(), "Azure v1.0 resource token exchange");
  if (response->body_error) {
    co_return grant_failure("Azure v1.0 resource token: reading response body: " + *response->body_error);
  }
  // Kept as a string because it is parsed twice, here and again in azure_expires_in.
  const std::string body = response->text();
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) {
    co_return grant_failure(std::string("Azure v1.0 resource token: invalid JSON: ") +
                            rapidjson::GetParseError_En(doc.GetParseError()) + " at offset " +
                            std::to_string(doc.GetErrorOffset()));
  }
  // The order matters: RapidJSON asserts when a non-object is searched or a missing member is
  // read, so each test guards the next. A JSON error reply without access_token ends here too.
  if (!doc.IsObject() || !doc.HasMember("access_token") || !doc["access_token"].IsString()) {
    co_return grant_failure("Azure v1.0 resource token: response missing access_token");
  }
  std::string access_token(doc["access_token"].GetString(), doc["access_token"].GetStringLength());
  // Stays in place when token_type is missing or not a string.
  std::string token_type = "Bearer";
  if (doc.HasMember("token_type") && doc["token_type"].IsString()) {
    token_type.assign(doc["token_type"].GetString(), doc["token_type"].GetStringLength());
  }
  // Records the resource as the token's single scope, since that is what was requested.
  std::vector<std::string> scopes{*settings.resource};
  co_return OAuthToken::make(std::move(access_token), std::move(token_type), azure_expires_in(body), std::nullopt,
                             std::move(scopes));
}

// The presence of a resource alone selects the route; each branch consumes settings and http by
// moving them.
Awaitable<Result<OAuthToken>> grant(ClientCredentialsSettings settings, SharedHttpClient http) {
  if (settings.resource) {
    auto running = azure_resource_grant(std::move(settings), std::move(http));
    co_return co_await std::move(running);
  }
  auto running = client_credentials_grant(std::move(settings), std::move(http));
  co_return co_await std::move(running);
}

}  // namespace

// Accepts the lifetime as a JSON integer or as a string of digits, and falls back to 3600 seconds
// for anything else, so an odd value never fails the grant. 3599 and "3599" both give 3599, while
// "3599s" and 3599.5 give 3600. The sign is not judged: "-5" gives -5.
std::int64_t azure_expires_in(std::string_view body) {
  constexpr std::int64_t kDefault = 3600;
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("expires_in")) return kDefault;
  const auto& value = doc["expires_in"];
  if (value.IsInt64()) return value.GetInt64();
  if (!value.IsString()) return kDefault;
  std::string_view text(value.GetString(), value.GetStringLength());
  // One optional sign: from_chars takes a "-" of its own, so after a "+" the rest must be digits.
  if (!text.empty() && text.front() == '+') {
    // "+3599" becomes "3599" and is accepted; a lone "+" and "+-5" stop at the test below and give
    // the default.
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return kDefault;
  }
  std::int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Covers numbers too large for 64 bits through ec, and trailing characters through end, because
  // from_chars stops quietly at the first character it cannot use.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  return parsed;
}

// Returns each failure as a TokenOutcome instead of an error Result, so the caller can tell a
// request that failed from a reply that was judged bad.
Awaitable<TokenOutcome> send_token_request(std::string client_id, std::string client_secret, std::string token_endpoint,
                                           std::vector<std::string> scopes, SharedHttpClient http) {
  client::http::HeaderPairs form = {{"grant_type", "client_credentials"}};
  if (!scopes.empty()) form.emplace_back("scope", join_scopes(scopes));
  // Id and secret are form-encoded before they are joined, because the server splits at the first
  // colon. The id "a:b" with secret "c" becomes "a%3Ab:c"; unencoded, it would be read as id "a"
  // and secret "b:c".
  const std::string credentials =
      "Basic " + util::base64_encode(util::url::form_encode(client_id) + ":" + util::url::form_encode(client_secret));
  auto request = HttpRequestBuilder(HttpMethod::Post, token_endpoint)
                     .header("Accept", "application/json")
                     .form_body(form)
                     .header("Authorization", credentials)
                     .build();
  if (!request) {
    co_return TokenFailure::request_failed(Error::invalid_argument().with_retryable(false).format(
        "failed to build token request: {}", request.error().message));
  }
  auto sending = http->execute_impl(std::move(*request), false, client::http::RequestType::AuthTokenRequest);
  auto response = co_await std::move(sending);
  if (!response) co_return TokenFailure::request_failed(std::move(response).error());
  if (response->body_error) {
    // Reported as a network error without an explicit retry flag, unlike the build failure above,
    // which is marked non-retryable.
    co_return TokenFailure::request_failed(
        Error::network_error().format("failed to read token response: {}", *response->body_error));
  }
  co_return judge_token_response(*response);
}

ClientCredentialsProvider::ClientCredentialsProvider(ClientCredentialsSettings settings, HttpClientRef http,
                                                     util::runtime::RuntimeHandle runtime)
    : settings_(std::move(settings)), http_(std::move(http)), runtime_(std::move(runtime)) {}

// Leaves settings.resource unset, so a provider made here uses the Basic authentication route.
Awaitable<Result<std::shared_ptr<ClientCredentialsProvider>>> ClientCredentialsProvider::new_with_discovery(
    std::string host, std::string client_id, std::string client_secret, std::optional<std::string> token_endpoint,
    std::vector<std::string> scopes, SharedHttpClient http) {
  ClientCredentialsSettings settings;
  if (token_endpoint) {
    settings.token_endpoint = *token_endpoint;
    // Without discovery there is no authorization endpoint, so the token endpoint stands in and
    // client_credentials_grant still has two URLs to check.
    settings.auth_endpoint = *token_endpoint;
  } else {
    auto discovering = oidc::discover(host, http);
    auto discovered = co_await std::move(discovering);
    // A failed discovery is returned as it is, and no provider is created.
    if (!discovered) co_return std::move(discovered).error();
    settings.token_endpoint = discovered->token_endpoint;
    settings.auth_endpoint = discovered->authorization_endpoint;
  }
  settings.client_id = std::move(client_id);
  settings.client_secret = std::move(client_secret);
  settings.scopes = std::move(scopes);
  auto runtime = util::runtime::Runtime::current_or_global();
  if (!runtime) co_return std::move(runtime).error();
  // The provider gets an HttpClientRef, not the shared client, so fetch_token has to upgrade it
  // before each use.
  co_return std::make_shared<ClientCredentialsProvider>(std::move(settings), HttpClientRef(http), std::move(*runtime));
}

// The secret is replaced by a fixed marker; a new secret field in the settings would need the same
// treatment here.
std::string ClientCredentialsProvider::debug_string() const {
  return "ClientCredentialsProvider { client_id: \"" + settings_.client_id + "\", client_secret: <redacted>, "
         "token_endpoint: \"" + settings_.token_endpoint + "\", auth_endpoint: \"" + settings_.auth_endpoint +
         "\", token_store: " + token_store_.debug_string() + ", http_client: <weak>, scopes: " + debug_list(settings_.scopes) +
         ", resource: " + (settings_.resource ? "Some(\"" + *settings_.resource + "\")" : std::string("None")) +
         ", runtime_handle: <runtime> }";
}

Result<std::string> ClientCredentialsProvider::get_auth_header() {
  // Copies of settings, client reference and runtime go into the callback, so it does not refer
  // back to the provider.
  auto token = token_store_.get_or_refresh([settings = settings_, http = http_, runtime = runtime_] {
    return fetch_token(settings, http, runtime);
  });
  if (!token) return std::move(token).error();
  return "Bearer " + token->access_token;
}

// Static, with its inputs passed in, so the token store's callback can call it without a provider
// object. The upgraded client is moved into the coroutine, which keeps it alive until the grant
// ends.
Result<OAuthToken> ClientCredentialsProvider::fetch_token(const ClientCredentialsSettings& settings,
                                                          const HttpClientRef& http,
                                                          const util::runtime::RuntimeHandle& runtime) {
  KERNEL_TRY_ASSIGN(SharedHttpClient client, upgrade_http_client(http));
  return run_token_request(runtime, grant(settings, std::move(client)));
}

}  // namespace quorvantel_sql_kernel::auth::oauth::m2m
