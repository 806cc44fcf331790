#include "auth/oauth/token_endpoint.h"

#include "client/http/header_checks.h"
#include "util/json/json_reader.h"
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

  std::string display() const {
    std::string text = error;
    if (error_description) text += ": " + *error_description;
    if (error_uri) text += " (see " + *error_uri + ")";
    return text;
  }
};

std::optional<std::string> read_optional_string(util::json::ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

util::json::Parsed<TokenResponse> parse_token_response(std::string_view body) {
  return util::json::read_whole<TokenResponse>(body, [](util::json::ValueReader& r) {
    TokenResponse t;
    r.begin_object("struct StandardTokenResponse");
    util::json::FieldTracker seen(r);
    while (auto key = r.next_key()) {
      if (*key == "access_token") {
        seen.mark(0, "access_token");
        t.access_token = r.read_string();
      } else if (*key == "token_type") {
        seen.mark(1, "token_type");
        t.token_type = util::to_ascii_lower(r.read_string());
      } else if (*key == "expires_in") {
        seen.mark(2, "expires_in");
        if (!r.take_null()) t.expires_in = r.read_i64();
      } else if (*key == "refresh_token") {
        seen.mark(3, "refresh_token");
        t.refresh_token = read_optional_string(r);
      } else if (*key == "scope") {
        seen.mark(4, "scope");
        t.scope = read_optional_string(r);
      } else {
        r.skip_value();
      }
    }
    seen.require(0, "access_token");
    seen.require(1, "token_type");
    return t;
  });
}

util::json::Parsed<ErrorResponse> parse_error_response(std::string_view body) {
  return util::json::read_whole<ErrorResponse>(body, [](util::json::ValueReader& r) {
    ErrorResponse e;
    r.begin_object("struct StandardErrorResponse");
    util::json::FieldTracker seen(r);
    while (auto key = r.next_key()) {
      if (*key == "error") {
        seen.mark(0, "error");
        e.error = r.read_string();
      } else if (*key == "error_description") {
        seen.mark(1, "error_description");
        e.error_description = read_optional_string(r);
      } else if (*key == "error_uri") {
        seen.mark(2, "error_uri");
        e.error_uri = read_optional_string(r);
      } else {
        r.skip_value();
      }
    }
    seen.require(0, "error");
    return e;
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
  return "Request failed";
}

TokenOutcome judge_token_response(const client::http::HttpResponse& response) {
  if (response.status != 200) {
    if (response.body.empty()) return TokenFailure::other("server returned empty error response");
    auto error = parse_error_response(response.body);
    if (!error.ok()) return TokenFailure::parse();
    return TokenFailure::server_error(error.value().display());
  }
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
  if (!token.ok()) return TokenFailure::parse();
  return std::move(token).value();
}

OAuthToken token_from_response(const TokenResponse& response, const std::vector<std::string>& requested_scopes) {
  return OAuthToken::make(response.access_token, response.token_type, response.expires_in.value_or(3600),
                          std::nullopt, response.scope ? split_scopes(*response.scope) : requested_scopes);
}

Error token_exchange_error(Error error, std::string_view label) {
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
  if (auto strong = client.lock()) return strong;
  return Error::invalid_argument().with_retryable(false).context("OAuth HTTP client is no longer available");
}

Result<util::runtime::RuntimeHandle> current_runtime_handle() {
  if (auto* current = util::runtime::Runtime::current()) return current->shared_from_this();
  return util::runtime::Runtime::global();
}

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
    if (!text.empty()) text += ' ';
    text += scope;
  }
  return text;
}

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> scopes;
  std::size_t start = 0;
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
