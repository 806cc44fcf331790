#pragma once
// A failed libcurl transfer as a TransportError: its kind, its chain of texts, and the marks the
// retry policy reads. Failures that the same request would meet again (a TLS handshake or protocol
// failure, a proxy that refuses us, a request too large for the server) are marked persistent, so
// that they are reported at once instead of after the whole retry budget.

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/http/transport_error.h"

namespace quorvantel_sql_kernel::client::http {

// Header sections above this size are refused by common servers and proxies (most stop at 8 to
// 64 KiB), usually by closing the connection before the status can be read.
inline constexpr std::size_t kLargestAcceptedHeaderSection = 64 * 1024;

// What is known about a failed transfer.
struct CurlFailure {
  CURLcode code = CURLE_OK;
  std::string_view detail;  // libcurl's error buffer
  std::string_view url;
  bool head_done = false;  // a final response head had arrived
  bool connected = false;  // the connection to the server or proxy was established
  // The proxy URL this request went through (explicit or from the environment), if any.
  std::optional<std::string> proxy;
  // The proxy's answer to CONNECT (0: no answer).
  long proxy_connect_status = 0;
  // Bytes of the request line and header fields.
  std::size_t header_bytes = 0;
};

TransportError classify_curl_failure(const CurlFailure& failure);

// The host (brackets removed) and port libcurl connects to for this proxy URL, or none when it does
// not parse.
struct ProxyEndpoint {
  std::string host;
  std::string port;
};
std::optional<ProxyEndpoint> proxy_endpoint(std::string_view proxy_url);

}  // namespace quorvantel_sql_kernel::client::http
