/*
 * Obtains access tokens through the client credentials grant, authenticating with a signed JWT
 * where a client secret would otherwise go. get_auth_header asks the token store, whose callback
 * is fetch_token; that issues fresh claims, signs them and runs assertion_grant on the runtime.
 * Claims and signature are made anew for each fetch, because the assertion expires and carries a
 * one-time id. The provider's settings are constant, and the token store holds its changing state.
 */
#include "auth/oauth/jwt_m2m.h"

#include "client/http/http_client.h"
#include "util/codec/base64.h"
#include "util/crypto/crypto.h"
#include "util/json/json_writer.h"

namespace quorvantel_sql_kernel::auth::oauth::jwt_m2m {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::Error;
using kernel_error::Result;
using util::runtime::Awaitable;

namespace {

// Takes its arguments by value, since a coroutine can be suspended after the caller's own
// variables are gone.
Awaitable<Result<OAuthToken>> assertion_grant(std::string token_endpoint, std::string assertion,
                                              std::vector<std::string> scopes, SharedHttpClient http) {
  client::http::HeaderPairs form = {{"grant_type", "client_credentials"},
                                    {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                                    {"client_assertion", assertion}};
  // The form has its own copy by now, so this one can be wiped.
  util::crypto::wipe(assertion);
  // With no scopes the field is left out instead of being sent empty.
  if (!scopes.empty()) form.emplace_back("scope", join_scopes(scopes));
  auto request = HttpRequestBuilder(HttpMethod::Post, token_endpoint).form_body(form).build();
  // Index 2 is client_assertion; scope is appended behind it, so the index holds with or without
  // scopes. A field inserted earlier in the form would make this wipe the wrong value. It has to
  // follow build, which still reads the form.
  util::crypto::wipe(form[2].second);
  if (!request) {
    co_return Error::invalid_argument().with_retryable(false).format("failed to build token request: {}",
                                                                     request.error().message);
  }
  auto sending = http->execute_impl(std::move(*request), false, client::http::RequestType::AuthTokenRequest);
  auto response = co_await std::move(sending);
  if (!response) co_return token_exchange_error(std::move(response).error(), "JWT M2M token exchange");
  // The request itself succeeded, but its body could not be read to the end.
  if (response->body_error) {
    co_return Error::internal().with_retryable(false).format("Failed to retrieve custom M2M token: {}",
                                                             *response->body_error);
  }
  // The Content-Type is not examined here: only the body has to be a token response.
  client::http::HttpResponse judged = std::move(*response);
  // A fixed status and empty headers leave judge_token_response nothing but the body to go by, so
  // the server's real status does not decide the outcome here.
  judged.status = 200;
  judged.headers.clear();
  auto outcome = judge_token_response(judged);
  if (auto* token = std::get_if<TokenResponse>(&outcome)) co_return token_from_response(*token, scopes);
  co_return Error::internal().with_retryable(false).format("Failed to retrieve custom M2M token: {}",
                                                           std::get<TokenFailure>(outcome).display());
}

}  // namespace

// Sets aud to the URL the assertion will be posted to; a server compares the two, so fetch_token
// passes the same endpoint to both steps. The times are whole Unix seconds from the system clock:
// iat 1700000000 gives exp 1700000300. A machine clock that is far off can therefore make the
// assertion look expired or not yet valid.
Result<AssertionClaims> AssertionClaims::issue(const std::string& client_id, const std::string& token_endpoint) {
  KERNEL_TRY_ASSIGN(std::string random, util::crypto::random_bytes(16));
  AssertionClaims claims;
  claims.iss = client_id;
  claims.sub = client_id;
  claims.aud = token_endpoint;
  claims.jti = util::hex_lower(random);
  claims.iat = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  claims.exp = claims.iat + kAssertionLifetimeSeconds;
  return claims;
}

std::string AssertionClaims::to_json() const {
  std::string out;
  util::json::JsonWriter w(out);
  w.begin_object();
  w.member("iss", iss);
  w.member("sub", sub);
  w.member("aud", aud);
  w.member("jti", jti);
  w.member("iat", iat);
  w.member("exp", exp);
  w.end_object();
  return out;
}

// Signs the encoded text "header.payload" and returns that same text with the signature appended.
// Serialising either part again after signing could change its bytes and break verification.
Result<std::string> sign_assertion(const jwt_key::JwtSigningKey& key, const std::string& kid,
                                   const AssertionClaims& claims) {
  std::string header;
  util::json::JsonWriter w(header);
  w.begin_object();
  w.member("typ", "JWT");
  // Taken from the key, so the header cannot name another algorithm than the one sign uses.
  w.member("alg", jwt_key::algorithm_name(key.algorithm()));
  // Lets the server pick the matching public key when several are registered for the client.
  w.member("kid", kid);
  w.end_object();
  std::string signing_input = util::base64url_encode(header) + "." + util::base64url_encode(claims.to_json());
  auto signature = key.sign(signing_input);
  if (!signature) {
    return Error::invalid_argument().with_retryable(false).format("Error signing the JWT: {}", signature.error().message);
  }
  return signing_input + "." + util::base64url_encode(*signature);
}

// Sends and signs nothing; the first grant waits until a header is asked for.
JwtClientCredentialsProvider::JwtClientCredentialsProvider(JwtSettings settings, HttpClientRef http,
                                                           util::runtime::RuntimeHandle runtime)
    : settings_(std::move(settings)), http_(std::move(http)), runtime_(std::move(runtime)) {}

// Leaves the signing key out of the text, so the result shows settings but no key material.
std::string JwtClientCredentialsProvider::debug_string() const {
  return "JwtClientCredentialsProvider { client_id: \"" + settings_.client_id + "\", jwt_kid: \"" + settings_.jwt_kid +
         "\", token_endpoint: \"" + settings_.token_endpoint + "\", signing_key: \"<redacted>\", scopes: " + debug_list(settings_.scopes) +
         " }";
}

Result<std::string> JwtClientCredentialsProvider::get_auth_header() {
  // The callback captures copies instead of this, so running it does not depend on the provider's
  // lifetime.
  auto token = token_store_.get_or_refresh([settings = settings_, http = http_, runtime = runtime_] {
    return fetch_token(settings, http, runtime);
  });
  if (!token) return std::move(token).error();
  return "Bearer " + token->access_token;
}

// Requires settings.signing_key to be non-null, as it is dereferenced without a check. The client
// is obtained first, so no assertion is signed when there is no client to send it.
Result<OAuthToken> JwtClientCredentialsProvider::fetch_token(const JwtSettings& settings, const HttpClientRef& http,
                                                             const util::runtime::RuntimeHandle& runtime) {
  KERNEL_TRY_ASSIGN(SharedHttpClient client, upgrade_http_client(http));
  KERNEL_TRY_ASSIGN(AssertionClaims claims, AssertionClaims::issue(settings.client_id, settings.token_endpoint));
  KERNEL_TRY_ASSIGN(std::string assertion, sign_assertion(*settings.signing_key, settings.jwt_kid, claims));
  return run_token_request(runtime, assertion_grant(settings.token_endpoint, std::move(assertion), settings.scopes,
                                                    std::move(client)));
}

}  // namespace quorvantel_sql_kernel::auth::oauth::jwt_m2m
