/*
 * Turns a token endpoint's HTTP answer into a token or a described failure, and holds the helpers
 * around that step: checking URLs, locking the weakly held client, running a request to its end,
 * rewording errors and converting scope lists. An answer goes through judge_token_response first.
 * A TokenResponse from it can then become an OAuthToken through token_from_response, while a
 * TokenFailure gives its text through display. The functions keep no state between calls.
 */
#include "auth/oauth/token_endpoint.h"

#include "auth/auth_failure.h"
#include "client/http/header_checks.h"
#include "util/json/record_reader.h"
#include "util/url/url.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::auth::oauth {

using kernel_error::Error;
using kernel_error::Result;

namespace {

struct ErrorResponse {
  std::string error;
  std::optional<std::string> error_description;
  std::optional<std::string> error_uri;

  // The error "invalid_client" with the description "bad secret" and no URI gives "invalid_client:
  // bad secret".
  std::string display() const {
    std::string text = error;
    if (error_description) text += ": " + *error_description;
    if (error_uri) text += " (see " + *error_uri + ")";
    return text;
  }
};

using util::json::Member;
using util::json::Presence;
using util::json::member;
using util::json::or_null;
using util::json::read_i64;
using util::json::read_text;

// Token types compare without case ("Bearer" and "bearer" alike).
std::string read_lowercase_text(util::json::ValueReader& r) { return util::to_ascii_lower(r.read_string()); }

// A null in one of the three optional members counts as absent, which lets token_from_response
// apply its fallbacks for the lifetime and the scopes.
constexpr Member<TokenResponse> kTokenResponseMembers[] = {
    member<&TokenResponse::access_token, read_text>("access_token", Presence::Required),
    member<&TokenResponse::token_type, read_lowercase_text>("token_type", Presence::Required),
    member<&TokenResponse::expires_in, or_null<read_i64>>("expires_in"),
    member<&TokenResponse::refresh_token, or_null<read_text>>("refresh_token"),
    member<&TokenResponse::scope, or_null<read_text>>("scope"),
};

// A body without "error" does not pass as an OAuth error, so judge_token_response reports it as a
// Parse failure.
constexpr Member<ErrorResponse> kErrorResponseMembers[] = {
    member<&ErrorResponse::error, read_text>("error", Presence::Required),
    member<&ErrorResponse::error_description, or_null<read_text>>("error_description"),
    member<&ErrorResponse::error_uri, or_null<read_text>>("error_uri"),
};

util::json::Parsed<TokenResponse> parse_token_response(std::string_view body) {
  return util::json::read_whole<TokenResponse>(body, [](util::json::ValueReader& r) {
    return util::json::read_record("struct StandardTokenResponse", r, kTokenResponseMembers);
  });
}

util::json::Parsed<ErrorResponse> parse_error_response(std::string_view body) {
  return util::json::read_whole<ErrorResponse>(body, [](util::json::ValueReader& r) {
    return util::json::read_record("struct StandardErrorResponse", r, kErrorResponseMembers);
  });
}

}  // namespace

std::string TokenFailure::display() const {
  switch (kind) {
    case Kind::ServerError: return "Server returned error response: " + detail;
    case Kind::Parse: return "Failed to parse server response";
    case Kind::Other: return "Other error: " + detail;
    case Kind::Request: return "Request failed";
  }
  // Reached only if kind holds a value outside the enumerators. The switch has no default, so
  // compilers can warn about a kind that lacks a case.
  return "Request failed";
}

TokenOutcome judge_token_response(const client::http::HttpResponse& response) {
  // Only 200 counts as success; a 201 with a valid token in its body is still read as an error
  // response.
  if (response.status != 200) {
    if (response.body.empty()) return TokenFailure::other("server returned empty error response");
    auto error = parse_error_response(response.body);
    if (!error.ok()) return TokenFailure::parse();
    return TokenFailure::server_error(error.value().display());
  }
  // A missing Content-Type is let through. The lower-cased prefix test accepts parameters and
  // other casing: "Application/JSON; charset=utf-8" passes, "text/html" does not.
  if (auto content_type = response.header("content-type")) {
    const bool json = client::http::is_visible_ascii(*content_type) &&
                      util::to_ascii_lower(*content_type).rfind("application/json", 0) == 0;
    if (!json) {
      return TokenFailure::other("unexpected response Content-Type: " + util::debug_quoted(*content_type) +
                                 ", should be `application/json`");
    }
  }
  if (response.body.empty()) return TokenFailure::other("server returned empty response body");
  auto token = parse_token_response(response.body);
  // Parse carries no detail, so the reader's text about a body that may hold tokens does not reach
  // the message.
  if (!token.ok()) return TokenFailure::parse();
  return std::move(token).value();
}

OAuthToken token_from_response(const TokenResponse& response, const std::vector<std::string>& requested_scopes) {
  // The fallback to the requested scopes depends on presence, not content: a scope of "" gives an
  // empty list, and only an absent one gives requested_scopes.
  return OAuthToken::make(response.access_token, response.token_type, response.expires_in.value_or(3600),
                          std::nullopt, response.scope ? split_scopes(*response.scope) : requested_scopes);
}

Error token_exchange_error(Error error, std::string_view label) {
  // The message and status are taken out first because the client-fault branch replaces error as a
  // whole. A 401 becomes a new non-retryable Unauthenticated error; a 408 or 503 keeps its own
  // kind and retry setting and only gets the new message.
  std::string message = std::string(label) + " failed: " + error.message;
  const auto status = error.http_status;
  const bool client_fault = status && *status >= 400 && *status <= 416 && *status != 402 && *status != 406 &&
                            *status != 407 && *status != 408;
  if (client_fault) {
    error = Error::unauthenticated().with_retryable(false).context(message).with_http_status(*status);
  } else {
    error.message = std::move(message);
  }
  return could_not(std::move(error), "client credentials grant");
}

Result<SharedHttpClient> upgrade_http_client(const HttpClientRef& client) {
  // The strong pointer handed back keeps the client alive for as long as the caller holds it, even
  // if the other owners let go during the request.
  if (auto strong = client.lock()) return strong;
  return Error::invalid_argument().with_retryable(false).context("OAuth HTTP client is no longer available");
}

// Blocks the calling thread until the request ends. Exceptions stop here and become non-retryable
// Internal errors, so callers have only the Result to handle.
Result<OAuthToken> run_token_request(const util::runtime::RuntimeHandle& runtime,
                                     util::runtime::Awaitable<Result<OAuthToken>> request) {
  try {
    return util::runtime::block_on<Result<OAuthToken>>(runtime, std::move(request));
  } catch (const std::exception& e) {
    return Error::internal().with_retryable(false).format("token request failed: {}", e.what());
  } catch (...) {
    return Error::internal().with_retryable(false).context("token request failed");
  }
}

// The authorization endpoint is checked first, so if both URLs are bad only its error is reported.
Result<void> check_endpoint_urls(const std::string& auth_endpoint, const std::string& token_endpoint) {
  if (auto parsed = util::url::parse(auth_endpoint); !parsed) {
    return Error::invalid_argument().with_retryable(false).format("Invalid authorization endpoint URL: {}",
                                                                  parsed.error().message);
  }
  if (auto parsed = util::url::parse(token_endpoint); !parsed) {
    return Error::invalid_argument().with_retryable(false).format("Invalid token endpoint URL: {}",
                                                                  parsed.error().message);
  }
  return {};
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + util::debug_quoted(items[i]);
  return text + "]";
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string text;
  for (const auto& scope : scopes) {
    // The blank goes in only once there is text, so the result never starts with a separator; an
    // empty list gives "".
    if (!text.empty()) text += ' ';
    text += scope;
  }
  return text;
}

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> scopes;
  std::size_t start = 0;
  // For "a  b" the pieces are "a", an empty one that is dropped, and "b". After a trailing blank,
  // start equals the size, which substr still accepts; the last piece is then empty and the loop
  // ends at npos.
  while (start <= text.size()) {
    const auto end = text.find(' ', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) scopes.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return scopes;
}

}  // namespace quorvantel_sql_kernel::auth::oauth
