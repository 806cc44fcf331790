// The small rules of the OAuth flows that decide what reaches the user: how a token endpoint's
// answer is judged, how failed grants are reworded, the Azure helpers, the federation checks and the
// authorization URL.

#include <gtest/gtest.h>

#include "auth/oauth/azure.h"
#include "auth/oauth/federation.h"
#include "auth/oauth/m2m.h"
#include "auth/oauth/oidc.h"
#include "auth/oauth/token_endpoint.h"
#include "auth/oauth/u2m.h"
#include "client/http/http_request.h"
#include "util/codec/base64.h"
#include "util/url/url_segment.h"

namespace quorvantel_sql_kernel::auth::oauth {
namespace {

using kernel_error::Error;
using kernel_error::ErrorKind;

// Passing std::nullopt leaves the Content-Type header out altogether, which the rules treat
// differently from a wrong one.
client::http::HttpResponse response(std::uint16_t status, std::string body,
                                    std::optional<std::string> content_type = "application/json") {
  client::http::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  if (content_type) r.headers.emplace_back("Content-Type", *content_type);
  return r;
}

// Folds both outcomes into one string, so a single table can hold grants and failures. If the
// outcome held neither type, std::get would throw and fail the test.
std::string judged(const client::http::HttpResponse& r) {
  auto outcome = judge_token_response(r);
  if (auto* token = std::get_if<TokenResponse>(&outcome)) return "token " + token->access_token + " " + token->token_type;
  return std::get<TokenFailure>(outcome).display();
}

TEST(TokenEndpointTest, JudgesAnswers) {
  const std::string token = R"({"access_token":"at","token_type":"Bearer","expires_in":60})";
  struct Case {
    client::http::HttpResponse response;
    std::string expected;
  };
  // The media type is compared without regard to case or parameters, and a missing one is
  // accepted, but text/plain is refused even around a good token. The token type comes back in
  // lower case. An error body is reworded only if it parses: HTML under status 500 ends as a parse
  // failure.
  const Case cases[] = {
      {response(200, token), "token at bearer"},
      {response(200, token, "Application/JSON; charset=utf-8"), "token at bearer"},
      {response(200, token, std::nullopt), "token at bearer"},
      {response(200, token, "text/plain"),
       "Other error: unexpected response Content-Type: \"text/plain\", should be `application/json`"},
      {response(200, ""), "Other error: server returned empty response body"},
      {response(200, R"({"token_type":"bearer"})"), "Failed to parse server response"},
      {response(400, R"({"error":"invalid_client","error_description":"bad","error_uri":"https://x"})"),
       "Server returned error response: invalid_client: bad (see https://x)"},
      {response(401, ""), "Other error: server returned empty error response"},
      {response(500, "<html>"), "Failed to parse server response"},
  };
  for (const auto& c : cases) EXPECT_EQ(judged(c.response), c.expected);

  // The lifetime is absent, while a refresh token and a scope are present, so each fallback can be
  // checked separately.
  TokenResponse granted{"at", "bearer", std::nullopt, std::string("rt"), std::string("x y")};
  const OAuthToken from = token_from_response(granted, {"asked"});
  // The scopes the server granted replace the requested ones, split at the blank.
  EXPECT_EQ(from.scopes, (std::vector<std::string>{"x", "y"}));
  // The refresh token in the answer is dropped by this conversion, so code that needs it has to
  // take it from the response.
  EXPECT_FALSE(from.refresh_token);
  EXPECT_EQ(from.stale_threshold_seconds, 1200);  // 3600 s when expires_in is absent
  granted.scope.reset();
  // Without a scope in the answer, the requested scopes are taken as granted.
  EXPECT_EQ(token_from_response(granted, {"asked"}).scopes, std::vector<std::string>{"asked"});
}

TEST(TokenEndpointTest, FailedGrantsAreReworded) {
  auto client_fault = token_exchange_error(Error::permission_denied().context("HTTP 403").with_http_status(403), "M2M token exchange");
  // A 403 from the token endpoint becomes Unauthenticated, while the HTTP status is kept for the
  // caller.
  EXPECT_EQ(client_fault.kind, ErrorKind::Unauthenticated);
  EXPECT_EQ(client_fault.http_status, 403);
  EXPECT_EQ(client_fault.message, "could not client credentials grant: M2M token exchange failed: HTTP 403");
  auto busy = token_exchange_error(Error::unavailable().context("HTTP 503").with_http_status(503), "JWT M2M token exchange");
  // A 503 keeps its kind and stays retryable, because it says nothing about the credentials.
  EXPECT_EQ(busy.kind, ErrorKind::Unavailable);
  EXPECT_TRUE(busy.retryable);
  auto transport = token_exchange_error(Error::network_error().context("refused"), "M2M token exchange");
  // An error without an HTTP status also keeps its kind; only the message gains the prefix.
  EXPECT_EQ(transport.kind, ErrorKind::NetworkError);
  EXPECT_EQ(transport.message, "could not client credentials grant: M2M token exchange failed: refused");

  EXPECT_EQ(quorvantel_sql_kernel::util::url::trim_trailing_slashes("https://h//"), "https://h");
  // This document fails on two counts: issuer is missing and token_endpoint is a number.
  EXPECT_FALSE(oidc::parse_discovery_document(R"({"authorization_endpoint":"a","token_endpoint":3})"));
  EXPECT_TRUE(oidc::parse_discovery_document(R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t"})"));
}

TEST(AzureTest, HelpersAndTenantDiscovery) {
  struct Lifetime {
    const char* body;
    std::int64_t seconds;
  };
  // Plain numbers (one optional sign) are taken; any other text means the default hour.
  const Lifetime lifetimes[] = {
      {R"({"expires_in":"3599"})", 3599},  {R"({"expires_in":"+3599"})", 3599},
      {R"({"expires_in":"-5"})", -5},      {R"({"expires_in":3599})", 3599},
      {R"({"expires_in":-5})", -5},        {R"({"expires_in":"+-5"})", 3600},
      {R"({"expires_in":"-+5"})", 3600},   {R"({"expires_in":"--5"})", 3600},
      {R"({"expires_in":"++1"})", 3600},   {R"({"expires_in":"+"})", 3600},
      {R"({"expires_in":"-"})", 3600},     {R"({"expires_in":" 5"})", 3600},
      {R"({"expires_in":"5 "})", 3600},    {R"({"expires_in":"0x10"})", 3600},
      {R"({"expires_in":3599.5})", 3600},  {R"({"expires_in":"abc"})", 3600},
      {R"({"expires_in":""})", 3600},      {R"({})", 3600},
      {R"({"expires_in":"9223372036854775808"})", 3600},
      {R"({"expires_in":18446744073709551615})", 3600},
  };
  // Negative lifetimes pass through as they are. Values beyond a signed 64-bit integer give 3600
  // instead of wrapping: 9223372036854775808 is one more than the largest.
  for (const Lifetime& l : lifetimes) EXPECT_EQ(m2m::azure_expires_in(l.body), l.seconds) << l.body;

  const azure::AzureCloud cloud = azure::AzureCloud::from_environment();
  const std::string plain = azure::sp_m2m_scope(cloud, "adb-1.dev.azurequorvantel.net");
  // The expected value is built from the cloud object, so the check does not depend on a literal
  // id. The dev host must get a different scope from the default one.
  EXPECT_NE(plain, cloud.default_resource_app_id + "/.default");
  // Scheme, letter case, the trailing dot of the host, path and query make no difference to the
  // choice.
  EXPECT_EQ(azure::sp_m2m_scope(cloud, "HTTPS://ADB-1.DEV.AzureQuorvantel.net./path?x"), plain);
  // A port on a bare host does make a difference: the name is no longer recognised as a dev host
  // and gets the default scope.
  EXPECT_EQ(azure::sp_m2m_scope(cloud, "adb-1.dev.azurequorvantel.net:443"), cloud.default_resource_app_id + "/.default");
  // The management URL is the same address with the v2.0 segment removed.
  EXPECT_EQ(azure::management_token_url_from("https://login/t/oauth2/v2.0/token"), "https://login/t/oauth2/token");

  // Returns either the tenant or the error text behind a marker, so both can be compared with one
  // string.
  const auto tenant = [&](const std::string& text) {
    auto url = util::url::parse(text);
    EXPECT_TRUE(url) << text;
    auto t = azure::tenant_from_login_url(cloud, *url, text);
    return t ? *t : "error: " + t.error().message;
  };
  // The tenant is the first path segment. The host is matched without regard to case, and the
  // later segments and the query are ignored.
  EXPECT_EQ(tenant("https://LOGIN.microsoftonline.com/tenant-1/oauth2/authorize?x=1"), "tenant-1");
  EXPECT_EQ(tenant("https://login.microsoftonline.us/t2"), "t2");
  // The domain alone is not enough: without the login host in front, the redirect is refused and
  // the message names the host received.
  EXPECT_EQ(tenant("https://microsoftonline.com/t"),
            "error: Azure tenant discovery: /aad/auth did not redirect to a Microsoft login host (got "
            "\"microsoftonline.com\"); pass azure_tenant_id explicitly");
  // The host is accepted here, but the path holds no segment to take a tenant from.
  EXPECT_EQ(tenant("https://login.microsoftonline.com/"),
            "error: Azure tenant discovery: could not parse a tenant id from https://login.microsoftonline.com/; pass "
            "azure_tenant_id explicitly");
}

// The payload must already be encoded. That lets the tests below pass one that is wrongly encoded
// or is not an object.
std::string jwt_with(const std::string& payload) {
  return util::base64url_encode("{\"alg\":\"none\"}") + "." + payload + ".sig";
}

TEST(FederationTest, ForeignIssuerChecks) {
  EXPECT_EQ(federation::jwt_issuer(jwt_with(util::base64url_encode(R"({"iss":"https://idp.example"})"))),
            "https://idp.example");
  // No issuer is reported for text that is not a JWT, a missing or empty iss, a payload with
  // base64 padding, or a payload that is JSON but not an object.
  for (const std::string& token :
       {std::string("opaque-token"), jwt_with(util::base64url_encode(R"({"sub":"x"})")),
        jwt_with(util::base64url_encode(R"({"iss":""})")), jwt_with(util::base64_encode(R"({"iss":"https://a"})") + "="),
        jwt_with(util::base64url_encode("[1]"))}) {
    EXPECT_FALSE(federation::jwt_issuer(token)) << token;
  }
  // The result is lower-cased and loses its port, so hosts can be compared as plain strings.
  EXPECT_EQ(federation::host_of("HTTPS://Host.Example:8443/x"), "host.example");
  EXPECT_EQ(federation::host_of("bare.example"), "bare.example");
  // A URL without a host gives no value rather than an empty name.
  EXPECT_FALSE(federation::host_of("https://"));
}

TEST(AuthorizationUrlTest, ParametersInOrderFormEncoded) {
  // The endpoint already has a query, so the parameters are joined with an ampersand and
  // prompt=login survives. In form encoding the blank between scopes becomes a plus sign, and the
  // colon and slashes of the redirect become %3A and %2F.
  EXPECT_EQ(u2m::authorization_url("https://h/oidc/v1/authorize?prompt=login", "client", "st", "ch",
                                   "http://localhost:8030", {"sql", "offline_access"}),
            "https://h/oidc/v1/authorize?prompt=login&response_type=code&client_id=client&state=st&code_challenge=ch&"
            "code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A8030&scope=sql+offline_access");
  // Without a query the first separator is a question mark, and an empty scope list leaves the
  // scope parameter out.
  EXPECT_EQ(u2m::authorization_url("https://h/a", "c", "s", "x", "http://localhost:1", {}),
            "https://h/a?response_type=code&client_id=c&state=s&code_challenge=x&code_challenge_method=S256&"
            "redirect_uri=http%3A%2F%2Flocalhost%3A1");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth::oauth
