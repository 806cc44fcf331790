#include <gtest/gtest.h>

#include "client/http/curl_failure.h"
#include "client/retry/retry_config.h"
#include "client/retry/retry_strategy.h"

namespace quorvantel_sql_kernel::client::http {
namespace {

using retry::RequestCategory;
using retry::RetryConfig;
using retry::RetryStrategy;

struct Case {
  const char* name;
  CurlFailure failure;
  TransportErrorKind kind;
  bool persistent;
  bool retried_rest;  // a REST call tries again
  bool retried_auth;  // a token request tries again
  const char* reason = "";  // part of the text the error carries when it is persistent
};

CurlFailure failure(CURLcode code, std::string_view detail) {
  CurlFailure f;
  f.code = code;
  f.detail = detail;
  f.url = "https://warehouse.example/api/2.0/sql/sessions?x=1";
  return f;
}

CurlFailure with_proxy(CurlFailure f, std::string proxy) {
  f.proxy = std::move(proxy);
  return f;
}

CurlFailure with_connect_status(CurlFailure f, long status) {
  f.proxy_connect_status = status;
  return f;
}

CurlFailure with_header_bytes(CurlFailure f, std::size_t bytes) {
  f.header_bytes = bytes;
  return f;
}

CurlFailure after_head(CurlFailure f) {
  f.head_done = true;
  return f;
}

TEST(CurlFailureTest, WhatIsRetriedAndWhatFailsAtOnce) {
  const std::string refused_here = "Failed to connect to warehouse.example port 443 after 3 ms: Couldn't connect to server";
  const std::string refused_proxy = "Failed to connect to 127.0.0.1 port 3128 after 0 ms: Couldn't connect to server";
  const Case cases[] = {
      {"refused by the server", failure(CURLE_COULDNT_CONNECT, refused_here), TransportErrorKind::Connect, false, true,
       true},
      {"refused by the proxy", with_proxy(failure(CURLE_COULDNT_CONNECT, refused_proxy), "http://127.0.0.1:3128"),
       TransportErrorKind::Connect, true, false, false, "the proxy refused the connection"},
      {"proxy without a port listens on 1080",
       with_proxy(failure(CURLE_COULDNT_CONNECT, "Failed to connect to proxy.example port 1080 after 1 ms: x"),
                  "http://user:pw@proxy.example"),
       TransportErrorKind::Connect, true, false, false, "the proxy refused the connection"},
      {"target refused while a bypassed proxy is configured",
       with_proxy(failure(CURLE_COULDNT_CONNECT, refused_here), "http://127.0.0.1:3128"), TransportErrorKind::Connect,
       false, true, true},
      {"proxy refuses the tunnel", with_connect_status(failure(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 403"), 403),
       TransportErrorKind::Request, true, false, false, "the proxy refused the tunnel with HTTP 403"},
      {"proxy cannot reach the server", with_connect_status(failure(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 502"), 502),
       TransportErrorKind::Request, false, true, false},
      {"TLS against a plain-HTTP server",
       failure(CURLE_SSL_CONNECT_ERROR, "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number"),
       TransportErrorKind::Connect, true, false, false, "did not answer in TLS"},
      {"TLS handshake refused",
       failure(CURLE_SSL_CONNECT_ERROR, "OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure"),
       TransportErrorKind::Connect, true, false, false, "TLS handshake failed"},
      {"certificate not trusted",
       failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate"),
       TransportErrorKind::Connect, true, false, false},
      {"connection reset during the handshake",
       failure(CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer in connection to h:443"),
       TransportErrorKind::Connect, false, true, true},
      {"peer closed during the handshake",
       failure(CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to h:443"),
       TransportErrorKind::Connect, false, true, true},
      {"not HTTP", failure(CURLE_WEIRD_SERVER_REPLY, "Unsupported HTTP version in response"),
       TransportErrorKind::Request, true, false, false, "did not answer in HTTP"},
      {"reset on a request too large for the server",
       with_header_bytes(failure(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer"), 1'000'200),
       TransportErrorKind::Request, true, false, false, "header section of 1000200 bytes"},
      {"reset on an ordinary request",
       with_header_bytes(failure(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer"), 2'000),
       TransportErrorKind::Request, false, true, false},
      {"empty reply", failure(CURLE_GOT_NOTHING, "Empty reply from server"), TransportErrorKind::Request, false, true,
       false},
      {"connect time-out", failure(CURLE_OPERATION_TIMEDOUT, "Connection timed out after 30001 milliseconds"),
       TransportErrorKind::Timeout, false, true, true},
      {"name that does not resolve", failure(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nowhere.invalid"),
       TransportErrorKind::Connect, false, false, false},
      {"body broken after the head", after_head(failure(CURLE_RECV_ERROR, "Recv failure: Connection reset by peer")),
       TransportErrorKind::Body, false, false, false},
  };
  const auto rest = RetryStrategy::for_request(RequestCategory::Rest, RetryConfig{});
  const auto auth = RetryStrategy::for_request(RequestCategory::Auth, RetryConfig{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TransportError error = classify_curl_failure(c.failure);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.persistent, c.persistent);
    EXPECT_EQ(rest.is_retryable_error(error), c.retried_rest);
    EXPECT_EQ(auth.is_retryable_error(error), c.retried_auth);
    EXPECT_NE(error.full_text().find(c.reason), std::string::npos) << error.full_text();
    EXPECT_EQ(error.full_text().find("x=1"), std::string::npos) << "no query string in an error text";
  }
}

TEST(CurlFailureTest, ProxyEndpoints) {
  struct Endpoint {
    const char* url;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Endpoint cases[] = {
      {"http://127.0.0.1:3128", std::pair<std::string, std::string>{"127.0.0.1", "3128"}},
      {"http://proxy.example", std::pair<std::string, std::string>{"proxy.example", "1080"}},
      {"https://proxy.example/", std::pair<std::string, std::string>{"proxy.example", "443"}},
      {"http://u:p@[::1]:8080", std::pair<std::string, std::string>{"::1", "8080"}},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto endpoint = proxy_endpoint(c.url);
    ASSERT_EQ(endpoint.has_value(), c.expected.has_value()) << c.url;
    if (endpoint) {
      EXPECT_EQ(endpoint->host, c.expected->first) << c.url;
      EXPECT_EQ(endpoint->port, c.expected->second) << c.url;
    }
  }
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
