#pragma once
// What every OAuth flow shares about token endpoints: the token response and error response records,
// how a token endpoint's answer is judged, the conversion into an OAuthToken, the rewriting of failed
// machine-to-machine grants, and the providers' weak hold on the HTTP client.
//
// Request bodies (secrets, assertions, refresh tokens, codes, verifiers) and Authorization values
// never go into a log line or an error text; only the endpoint's answer does.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/http/auth_provider.h"
#include "auth/oauth/token.h"
#include "client/http/http_request.h"
#include "kernel_error/result.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::http {
class QuorvantelHttpClient;
}

namespace quorvantel_sql_kernel::auth::oauth {

using HttpClientRef = std::weak_ptr<client::http::QuorvantelHttpClient>;
using SharedHttpClient = std::shared_ptr<client::http::QuorvantelHttpClient>;

// A successful token response (RFC 6749 §5.1). token_type is lower-cased ("bearer", "mac", ...).
struct TokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};

// Why a token request gave no token, with the display forms that reach the user inside the providers'
// messages.
struct TokenFailure {
  enum class Kind { ServerError, Parse, Other, Request };
  Kind kind = Kind::Other;
  std::string detail;                          // ServerError: the OAuth error's display; Other: the text
  std::optional<kernel_error::Error> request;  // Request: the sending error

  static TokenFailure server_error(std::string display) { return {Kind::ServerError, std::move(display), {}}; }
  static TokenFailure parse() { return {Kind::Parse, {}, {}}; }
  static TokenFailure other(std::string text) { return {Kind::Other, std::move(text), {}}; }
  static TokenFailure request_failed(kernel_error::Error error) { return {Kind::Request, {}, std::move(error)}; }

  // "Server returned error response: {}", "Failed to parse server response", "Other error: {}",
  // "Request failed".
  std::string display() const;
};

using TokenOutcome = std::variant<TokenResponse, TokenFailure>;

// Judges a token endpoint's answer: a non-200 status is an OAuth error response (or an empty or
// unparsable one); a 200 needs a JSON Content-Type (when one is sent), a body, and a token response.
TokenOutcome judge_token_response(const client::http::HttpResponse& response);

// The token of a response: no refresh token; expires_in 3600 when absent; the granted scopes when
// given, else the requested ones.
OAuthToken token_from_response(const TokenResponse& response, const std::vector<std::string>& requested_scopes);

// "<label> failed: <message>": an HTTP status 400-416 (but 402, 406-408) becomes a fresh
// Unauthenticated error with that status; otherwise only the message changes. Then prefixed
// "could not client credentials grant: ".
kernel_error::Error token_exchange_error(kernel_error::Error error, std::string_view label);

// The strong reference a fetch needs, or InvalidArgument "OAuth HTTP client is no longer available".
kernel_error::Result<SharedHttpClient> upgrade_http_client(const HttpClientRef& client);

// Runs a token request to completion from the calling (possibly worker) thread; a fault inside it
// becomes an Internal error.
kernel_error::Result<OAuthToken> run_token_request(const util::runtime::RuntimeHandle& runtime,
                                                   util::runtime::Awaitable<kernel_error::Result<OAuthToken>> request);

// InvalidArgument "Invalid authorization endpoint URL: {}" or "Invalid token endpoint URL: {}" when
// either is not an absolute URL.
kernel_error::Result<void> check_endpoint_urls(const std::string& auth_endpoint, const std::string& token_endpoint);

// ["a", "b"]: a list of texts in the providers' diagnostic forms.
std::string debug_list(const std::vector<std::string>& items);

// The scopes joined by single blanks.
std::string join_scopes(const std::vector<std::string>& scopes);
// A scope text split at blanks, empty pieces dropped.
std::vector<std::string> split_scopes(std::string_view text);

}  // namespace quorvantel_sql_kernel::auth::oauth
