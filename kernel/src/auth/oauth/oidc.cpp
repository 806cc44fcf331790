#include "auth/oauth/oidc.h"

#include "client/http/http_client.h"
#include "columnar/util/trim.h"
#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::auth::oauth::oidc {

using client::http::HttpMethod;
using client::http::HttpRequestBuilder;
using kernel_error::Error;
using kernel_error::Result;

std::string_view trim_trailing_slashes(std::string_view host) {
  return columnar::util::TrimEnd(host, "/");
}

Result<OidcDiscoveryResponse> parse_discovery_document(std::string_view body) {
  auto parsed = util::json::read_whole<OidcDiscoveryResponse>(body, [](util::json::ValueReader& r) {
    OidcDiscoveryResponse d;
    r.begin_object("struct OidcDiscoveryResponse");
    util::json::FieldTracker seen(r);
    while (auto key = r.next_key()) {
      if (*key == "authorization_endpoint") {
        seen.mark(0, "authorization_endpoint");
        d.authorization_endpoint = r.read_string();
      } else if (*key == "token_endpoint") {
        seen.mark(1, "token_endpoint");
        d.token_endpoint = r.read_string();
      } else {
        r.skip_value();
      }
    }
    seen.require(0, "authorization_endpoint");
    seen.require(1, "token_endpoint");
    return d;
  });
  if (!parsed.ok()) return Error::internal().context(parsed.error());
  return std::move(parsed).value();
}

util::runtime::Awaitable<Result<OidcDiscoveryResponse>> discover(std::string host, SharedHttpClient http) {
  std::string url(trim_trailing_slashes(host));
  url += "/oidc/.well-known/oauth-authorization-server";
  auto request = HttpRequestBuilder(HttpMethod::Get, url).build();
  if (!request) {
    co_return Error::internal().with_retryable(false).format("Failed to build OIDC discovery request: {}",
                                                             request.error().message);
  }
  auto sending = http->execute_impl(std::move(*request), false, client::http::RequestType::AuthDiscovery);
  auto response = co_await std::move(sending);
  if (!response) co_return std::move(response).error();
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
