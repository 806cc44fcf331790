/*
 * Wraps another auth provider and swaps its bearer token for one issued by the workspace when the
 * token's issuer lives on a different host. get_auth_header reads the issuer from the token, looks
 * in a one-entry cache and otherwise lets a single caller run the exchange while concurrent
 * callers wait for it. The cache has its own lock and an atomic flag marks the running exchange;
 * the entry is stored before the flag is cleared. A failed exchange is not an error to the caller,
 * who then gets the original token.
 */
#include "auth/oauth/federation.h"

#include <rapidjson/document.h>

#include <thread>

#include "auth/oauth/oidc.h"
#include "client/http/http_client.h"
#include "logging/log.h"
#include "util/codec/base64.h"
#include "util/text/text_rules.h"
#include "util/url/url.h"
#include "util/url/url_segment.h"

namespace quorvantel_sql_kernel::auth::oauth::federation {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::Error;
using kernel_error::format_text;
using kernel_error::Result;
using util::runtime::Awaitable;

namespace {

// Clears the in-flight flag however the exchange ends.
class ExchangeGuard {
 public:
  // Expects the flag to be set already by the caller that won it. A caller that lost must not
  // create a guard, or it would clear the winner's flag.
  explicit ExchangeGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~ExchangeGuard() { flag_.store(false); }
  ExchangeGuard(const ExchangeGuard&) = delete;
  ExchangeGuard& operator=(const ExchangeGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Only the access token is required: {"access_token":"x"} becomes a Bearer token with a lifetime
// of 3600 seconds. A field that is present with the wrong type is refused and not replaced by its
// default.
Result<OAuthToken> parse_exchange_response(std::string_view body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return Error::unauthenticated().context("expected a JSON object");
  if (!doc.HasMember("access_token") || !doc["access_token"].IsString()) {
    return Error::unauthenticated().context("missing field `access_token`");
  }
  std::string token_type = "Bearer";
  if (doc.HasMember("token_type")) {
    if (!doc["token_type"].IsString()) return Error::unauthenticated().context("invalid type for `token_type`");
    token_type = doc["token_type"].GetString();
  }
  std::int64_t expires_in = 3600;
  if (doc.HasMember("expires_in")) {
    if (!doc["expires_in"].IsInt64()) return Error::unauthenticated().context("invalid type for `expires_in`");
    expires_in = doc["expires_in"].GetInt64();
  }
  return OAuthToken::make(doc["access_token"].GetString(), std::move(token_type), expires_in, std::nullopt, {"sql"});
}

}  // namespace

// Takes a bare host as well as a URL by adding a scheme where none is given, so a configured host
// and an issuer URL can be compared. None when no host can be found.
std::optional<std::string> host_of(std::string_view text) {
  std::string url(text);
  if (url.find("://") == std::string::npos) url = "https://" + url;
  auto parsed = util::url::parse(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  return util::to_ascii_lower(parsed->host);
}

// Takes the part between the first and second dot: from "h.p.s" it decodes "p". The signature is
// not looked at, as the issuer only decides whether an exchange is attempted. An opaque token, or
// one whose payload is not a JSON object with a non-empty text issuer, gives none.
std::optional<std::string> jwt_issuer(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  auto json = util::base64url_decode(payload);
  if (!json) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse(json->data(), json->size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("iss") || !doc["iss"].IsString()) return std::nullopt;
  std::string issuer(doc["iss"].GetString(), doc["iss"].GetStringLength());
  if (issuer.empty()) return std::nullopt;
  return issuer;
}

// Parameters are taken by value because the coroutine suspends during the request and must own
// what it uses afterwards.
Awaitable<Result<OAuthToken>> exchange_token(std::string token_endpoint, std::string token,
                                             std::optional<std::string> identity_federation_client_id,
                                             SharedHttpClient http) {
  client::http::HeaderPairs form = {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                    {"assertion", token},
                                    {"scope", "sql"}};
  // The form carries exactly one of these two fields, depending on whether a client id is
  // configured.
  if (identity_federation_client_id) {
    form.emplace_back("identity_federation_client_id", *identity_federation_client_id);
  } else {
    form.emplace_back("return_original_token_if_authenticated", "true");
  }
  auto request = HttpRequestBuilder(HttpMethod::Post, token_endpoint).header("Accept", "*/*").form_body(form).build();
  if (!request) {
    co_return Error::invalid_argument().with_retryable(false).format("Failed to build token-exchange request: {}",
                                                                     request.error().message);
  }
  auto sending = http->execute_impl(std::move(*request), false, client::http::RequestType::AuthTokenRequest);
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
  if (response->body_error) {
    co_return Error::unauthenticated().with_retryable(false).format("Failed to parse token-exchange response: {}",
                                                                    *response->body_error);
  }
  auto exchanged = parse_exchange_response(response->body);
  if (!exchanged) {
    co_return Error::unauthenticated().with_retryable(false).format("Failed to parse token-exchange response: {}",
                                                                    exchanged.error().message);
  }
  co_return std::move(*exchanged);
}

FederationProvider::FederationProvider(SharedAuthProvider inner, std::string host,
                                       std::optional<std::string> identity_federation_client_id, HttpClientRef http,
                                       util::runtime::RuntimeHandle runtime, Clock clock)
    : runtime_(std::move(runtime)),
      inner_(std::move(inner)),
      token_endpoint_(std::string(util::url::trim_trailing_slashes(host)) + "/oidc/v1/token"),
      workspace_host_(host_of(util::url::trim_trailing_slashes(host)).value_or("")),
      identity_federation_client_id_(std::move(identity_federation_client_id)),
      http_(std::move(http)),
      clock_(std::move(clock)) {}

std::string FederationProvider::debug_string() const {
  return "FederationProvider { inner: <redacted>, token_endpoint: \"" + token_endpoint_ + "\", workspace_host: \"" +
         workspace_host_ + "\", identity_federation_client_id: " +
         (identity_federation_client_id_ ? "Some(\"" + *identity_federation_client_id_ + "\")" : std::string("None")) +
         ", http_client: <weak>, cache: <redacted>, exchanging: " + (exchanging_.load() ? "true" : "false") + " }";
}

// A hit needs the very same source token and an unexpired entry, so a token renewed by the inner
// provider misses at once.
std::optional<std::string> FederationProvider::cached_exchange(const std::string& token) const {
  std::shared_lock lock(cache_mutex_);
  if (cache_ && cache_->source_token == token && !cache_->exchanged.is_expired(clock_())) return cache_->exchanged.access_token;
  return std::nullopt;
}

// There is one slot: storing for a new source token drops the entry of the previous one.
void FederationProvider::store_exchange(const std::string& token, OAuthToken exchanged) {
  std::unique_lock lock(cache_mutex_);
  cache_ = CacheEntry{token, std::move(exchanged)};
}

std::string FederationProvider::wait_for_inflight(const std::string& token) const {
  const auto deadline = std::chrono::steady_clock::now() + kInflightWaitLimit;
  util::runtime::Runtime::BlockInPlace in_place(util::runtime::Runtime::current());
  while (true) {
    // Once the flag is clear, the finished exchange has stored its entry. If that was for a
    // different source token, the lookup misses and the caller goes on with its own original
    // token.
    if (!exchanging_.load()) return cached_exchange(token).value_or(token);
    if (std::chrono::steady_clock::now() >= deadline) {
      KERNEL_LOG_WARN("Token federation: timed out waiting for in-flight exchange; using original token");
      return token;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<std::string> FederationProvider::get_auth_header() {
  KERNEL_TRY_ASSIGN(std::string header, inner_->get_auth_header());
  // The prefix is 7 characters long, so the substr below stays in range. Other schemes, tokens
  // without a readable issuer and tokens from the workspace's own host pass through unchanged.
  if (header.size() < 7 || header.rfind("Bearer ", 0) != 0) return header;
  const std::string token = header.substr(7);
  const auto issuer = jwt_issuer(token);
  if (!issuer) return header;
  const auto issuer_host = host_of(*issuer);
  if (!issuer_host || util::equals_ignore_ascii_case(*issuer_host, workspace_host_)) return header;

  if (auto cached = cached_exchange(token)) return "Bearer " + *cached;
  bool expected = false;
  // Only one caller can turn the flag from false to true; the others wait and send no request of
  // their own.
  if (!exchanging_.compare_exchange_strong(expected, true)) return "Bearer " + wait_for_inflight(token);
  ExchangeGuard guard(exchanging_);
  // Looked up again because another caller may have finished its exchange between the first lookup
  // and the winning of the flag.
  if (auto cached = cached_exchange(token)) return "Bearer " + *cached;

  // The provider does not keep the HTTP client alive. If it is gone, that counts as a failed
  // exchange and takes the fallback below.
  auto client = upgrade_http_client(http_);
  Result<OAuthToken> exchanged = client ? run_token_request(runtime_, exchange_token(token_endpoint_, token,
                                                                                     identity_federation_client_id_,
                                                                                     std::move(*client)))
                                        : Result<OAuthToken>(std::move(client).error());
  if (exchanged) {
    // Copied first, since the next line moves the token into the cache.
    std::string access_token = exchanged->access_token;
    store_exchange(token, std::move(*exchanged));
    KERNEL_LOG_DEBUG("Token federation: exchanged foreign-issuer token for in-house token");
    return "Bearer " + access_token;
  }
  KERNEL_LOG_WARN(format_text("Token federation: exchange failed, falling back to original token: {}",
                              exchanged.error().to_string()));
  // Stores the original token as its own replacement, so calls with the same token reuse it and do
  // not repeat the failing request until this entry expires.
  store_exchange(token, OAuthToken::make(token, "Bearer", kFailedExchangeLifetimeSeconds, std::nullopt, {}));
  return header;
}

}  // namespace quorvantel_sql_kernel::auth::oauth::federation
