/*
 * Turns a failed libcurl transfer into a TransportError that tells the kind of failure, whether
 * TLS or a certificate was involved, and whether the cause is persistent. classify_curl_failure
 * maps the code to a kind, then builds a chain that runs from a general phrase with the URL,
 * through libcurl's detail text, to the code's own description, with a persistent reason last if
 * one is found. A code alone is often too coarse, so that reason also draws on phrases in the
 * detail, the proxy's tunnel status and the header section's size. No state is kept between calls.
 */
#include "client/http/curl_failure.h"

#include <algorithm>
#include <array>
#include <memory>

#include "client/http/http_request.h"
#include "client/http/proxy_settings.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

// Covers local set-up problems, such as an unreadable CA file, as well as failed handshakes. A
// code listed here makes kind_of answer Connect, unless the head was in, and lets
// persistent_reason treat the failure as a TLS one.
bool is_tls_code(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR: case CURLE_SSL_ENGINE_NOTFOUND: case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM: case CURLE_SSL_CIPHER: case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED: case CURLE_SSL_ENGINE_INITFAILED: case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED: case CURLE_SSL_CRL_BADFILE: case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: case CURLE_SSL_INVALIDCERTSTATUS: case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// The peer answered with something that is not the HTTP it was asked for.
bool is_protocol_code(CURLcode code) {
  switch (code) {
    case CURLE_WEIRD_SERVER_REPLY: case CURLE_HTTP2: case CURLE_HTTP2_STREAM: case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// Only the text is lowered, so the phrases must be written in lower case: "ssl_error_syscall"
// finds "SSL_ERROR_SYSCALL", but a phrase with a capital would never match.
bool contains_any(std::string_view text, const auto& phrases) {
  const std::string lower = util::to_ascii_lower(text);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

// The server refused the handshake because of a certificate: OpenSSL reports the peer's alert.
bool mentions_certificate_alert(std::string_view text) {
  // The array size must equal the number of phrases. A spare slot would hold an empty view, which
  // is found in every text, and so every failure would match.
  static constexpr std::array<std::string_view, 7> kAlerts = {
      "alert bad certificate",     "alert unknown ca",          "alert certificate required",
      "alert certificate unknown", "alert certificate expired", "alert certificate revoked",
      "alert unsupported certificate"};
  return contains_any(text, kAlerts);
}

// The connection itself broke during the TLS handshake (a reset, an early close): a network
// failure that may pass, unlike a handshake the peer answered wrongly.
bool mentions_broken_connection(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kBreaks = {
      "ssl_error_syscall", "connection reset", "unexpected eof", "broken pipe", "connection timed out"};
  return contains_any(text, kBreaks);
}

// The same code can give different kinds: CURLE_OPERATION_TIMEDOUT is Timeout before the head is
// in and Body after it. An abort stays Cancelled in both cases.
TransportErrorKind kind_of(CURLcode code, bool head_done) {
  // Once the head is in, any failure (a time-out too) is a failure of the body.
  if (head_done && code != CURLE_ABORTED_BY_CALLBACK) return TransportErrorKind::Body;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: case CURLE_URL_MALFORMAT: case CURLE_BAD_FUNCTION_ARGUMENT:
      return TransportErrorKind::Builder;
    case CURLE_COULDNT_RESOLVE_PROXY: case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return TransportErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportErrorKind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportErrorKind::Cancelled;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransportErrorKind::Redirect;
    case CURLE_WRITE_ERROR: case CURLE_BAD_CONTENT_ENCODING:
      return TransportErrorKind::Body;
    default:
      break;
  }
  // Protocol codes are not in this list, so they end as Request along with the send and receive
  // errors.
  if (is_tls_code(code)) return TransportErrorKind::Connect;
  return TransportErrorKind::Request;
}

std::string_view kind_phrase(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::Builder: return "builder error";
    case TransportErrorKind::Redirect: return "error following redirect";
    case TransportErrorKind::Body: return "error reading a body from connection";
    case TransportErrorKind::Cancelled: return "request abandoned";
    // Connect, Timeout and Request share this phrase; the later links of the chain tell them
    // apart.
    default: return "error sending request";
  }
}

// libcurl names the proxy in its connect failure: "Failed to connect to <host> port <port> ...".
bool names_proxy(std::string_view detail, const std::optional<std::string>& proxy) {
  if (!proxy) return false;
  const auto endpoint = proxy_endpoint(*proxy);
  if (!endpoint) return false;
  // The closing space ends the port number, so a proxy on port 80 does not match a failure that
  // names port 8080.
  const std::string expected = "Failed to connect to " + endpoint->host + " port " + endpoint->port + " ";
  return detail.substr(0, expected.size()) == expected;
}

// Why the failure is persistent, as a text for the error chain; none when it may pass.
std::optional<std::string> persistent_reason(const CurlFailure& f, TransportErrorKind kind, bool tls) {
  // The first reason that fits wins. A TLS code whose detail tells of a broken connection is not
  // persistent by itself, but falls through to the checks below.
  if (tls && !mentions_broken_connection(f.detail)) {
    if (util::to_ascii_lower(f.detail).find("wrong version number") != std::string::npos) {
      return std::string("TLS handshake failed: the server did not answer in TLS (a plain-HTTP endpoint?)");
    }
    return std::string("TLS handshake failed");
  }
  if (is_protocol_code(f.code)) return std::string("the server did not answer in HTTP");
  if (f.code == CURLE_COULDNT_CONNECT && names_proxy(f.detail, f.proxy)) {
    return std::string("the proxy refused the connection");
  }
  // A 407 is persistent, since the proxy will refuse the same tunnel again; a 502 is not, as it
  // may pass.
  if (f.proxy_connect_status >= 400 && f.proxy_connect_status <= 499) {
    return "the proxy refused the tunnel with HTTP " + std::to_string(f.proxy_connect_status);
  }
  // A server may drop the connection instead of answering an oversized header section, so the
  // failure looks like a passing network fault. Only the size sets it apart, and a section of
  // exactly the limit does not count.
  if (kind == TransportErrorKind::Request && f.header_bytes > kLargestAcceptedHeaderSection) {
    return "the connection broke on a request with a header section of " + std::to_string(f.header_bytes) +
           " bytes, more than servers accept";
  }
  return std::nullopt;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

// Returns nothing when the URL does not parse. With no flags set, libcurl wants a scheme, and one
// that it supports.
std::optional<ProxyEndpoint> proxy_endpoint(std::string_view proxy_url) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string text(proxy_url);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  std::optional<ProxyEndpoint> out;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    ProxyEndpoint endpoint;
    endpoint.host = host;
    // An IPv6 host comes back in brackets, "[::1]", and is stored as "::1", the form names_proxy
    // puts into the text it compares.
    if (endpoint.host.size() > 2 && endpoint.host.front() == '[' && endpoint.host.back() == ']') {
      endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    }
    // Without a port libcurl takes 1080 for an http:// proxy, as it does for a bare host.
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) {
      endpoint.port = port;
    } else {
      endpoint.port = util::to_ascii_lower(scheme) == "https" ? "443" : "1080";
    }
    out = std::move(endpoint);
  }
  // The strings were allocated by libcurl and copied into the endpoint above. Those never fetched
  // are still null, which is fine to free.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return out;
}

TransportError classify_curl_failure(const CurlFailure& f) {
  TransportError error;
  error.kind = kind_of(f.code, f.head_done);
  // Tells a time-out while connecting from one spent waiting on an open connection; both have the
  // code CURLE_OPERATION_TIMEDOUT.
  error.connect_phase = f.code == CURLE_OPERATION_TIMEDOUT && !f.connected;
  error.name_resolution = f.code == CURLE_COULDNT_RESOLVE_HOST || f.code == CURLE_COULDNT_RESOLVE_PROXY;
  // The URL goes into error texts, so its query and credentials are taken out first.
  std::string top =
      std::string(kind_phrase(error.kind)) + " for url (" + redact_url_credentials(strip_query(f.url)) + ")";
  error.chain.push_back(TransportErrorLink{top, top, false, false});
  // Wider than the code test: a receive error whose detail mentions "SSL" marks its links as TLS
  // too. The persistence check below goes by the code alone, so such a failure is not reported as
  // a failed handshake.
  const bool tls = is_tls_code(f.code) || f.detail.find("SSL") != std::string_view::npos;
  const bool certificate = f.code == CURLE_PEER_FAILED_VERIFICATION || f.code == CURLE_SSL_ISSUER_ERROR ||
                           f.code == CURLE_SSL_PINNEDPUBKEYNOTMATCH || f.code == CURLE_SSL_INVALIDCERTSTATUS ||
                           (tls && mentions_certificate_alert(f.detail));
  if (!f.detail.empty()) {
    std::string text(f.detail);
    error.chain.push_back(TransportErrorLink{text, "curl: " + text, tls, certificate});
  }
  error.chain.push_back(TransportErrorLink{curl_easy_strerror(f.code),
                                           "CURLcode(" + std::to_string(static_cast<int>(f.code)) + ")", tls,
                                           certificate});
  // An abandoned request says nothing about the server, and once the head is in the server has
  // shown that it can be reached and answers, so neither kind is tested for a persistent reason.
  if (error.kind != TransportErrorKind::Cancelled && error.kind != TransportErrorKind::Body) {
    if (auto reason = persistent_reason(f, error.kind, is_tls_code(f.code))) {
      error.persistent = true;
      error.chain.push_back(TransportErrorLink{*reason, *reason, false, false});
    }
  }
  return error;
}

}  // namespace quorvantel_sql_kernel::client::http
