/*
 * Finds a host's authorization and token endpoints by fetching its metadata document and reading
 * two required members from the JSON. discover is the coroutine that does the exchange: it builds
 * the URL, sends the GET, checks that the body arrived, and passes the text to
 * parse_discovery_document. A failure at one step ends the lookup there, and no state is kept
 * between calls.
 */
#include "auth/oauth/oidc.h"

#include "client/http/http_client.h"
#include "util/json/record_reader.h"
#include "util/url/url_segment.h"

namespace quorvantel_sql_kernel::auth::oauth::oidc {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::Error;
using kernel_error::Result;

namespace {

using util::json::Member;
using util::json::Presence;
using util::json::member;
using util::json::read_text;

constexpr Member<OidcDiscoveryResponse> kDiscoveryMembers[] = {
    member<&OidcDiscoveryResponse::authorization_endpoint, read_text>("authorization_endpoint", Presence::Required),
    member<&OidcDiscoveryResponse::token_endpoint, read_text>("token_endpoint", Presence::Required),
};

}  // namespace

Result<OidcDiscoveryResponse> parse_discovery_document(std::string_view body) {
  auto parsed = util::json::read_whole<OidcDiscoveryResponse>(body, [](util::json::ValueReader& r) {
    return util::json::read_record("struct OidcDiscoveryResponse", r, kDiscoveryMembers);
  });
  if (!parsed.ok()) return Error::internal().context(parsed.error());
  return std::move(parsed).value();
}

// host and http are taken by value so that the coroutine's frame owns them across the suspension;
// references could dangle once the caller moved on.
util::runtime::Awaitable<Result<OidcDiscoveryResponse>> discover(std::string host, SharedHttpClient http) {
  std::string url(util::url::trim_trailing_slashes(host));
  url += "/oidc/.well-known/oauth-authorization-server";
  auto request = HttpRequestBuilder(HttpMethod::Get, url).build();
  if (!request) {
    co_return Error::internal().with_retryable(false).format("Failed to build OIDC discovery request: {}",
                                                             request.error().message);
  }
  auto sending = http->execute_impl(std::move(*request), false, client::http::RequestType::AuthDiscovery);
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
  // A response can be present and still carry a body_error, so this is tested before the body is
  // parsed.
  if (response->body_error) {
    co_return Error::internal().with_retryable(false).format("Failed to parse OIDC discovery response as JSON: {}",
                                                             *response->body_error);
  }
  auto document = parse_discovery_document(response->body);
  if (!document) {
    co_return Error::internal().with_retryable(false).format("Failed to parse OIDC discovery response as JSON: {}",
                                                             document.error().message);
  }
  co_return std::move(*document);
}

}  // namespace quorvantel_sql_kernel::auth::oauth::oidc
