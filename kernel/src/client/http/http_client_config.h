#pragma once
// Settings of the kernel's HTTP client: filled from the session configuration, owned by the client.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvantel_sql_kernel::client::http {

inline constexpr const char* kDefaultUserAgent = "QuorvantelSQLKernel/1.5.0";

// An explicit proxy for every scheme. Without `url` the process environment's proxy applies.
struct ProxyConfig {
  std::optional<std::string> url;
  std::optional<std::string> username;  // HTTP basic authentication at the proxy
  std::optional<std::string> password;
  std::optional<std::string> bypass_hosts;  // comma-separated hosts reached directly

  // "ProxyConfig { url: <set>, username: ..., password: [REDACTED], bypass_hosts: ... }"
  std::string debug_string() const;
};

struct TlsConfig {
  std::optional<bool> allow_self_signed;        // true: no certificate validation at all
  std::optional<bool> allow_hostname_mismatch;  // true: no host-name verification
  std::optional<std::string> trusted_certificate_path;  // PEM file of extra trust roots
  std::optional<std::string> trusted_certificate_pem;   // PEM bytes of extra trust roots
  std::optional<std::string> client_cert_pem;  // mTLS identity: certificate (leaf first)
  std::optional<std::string> client_key_pem;   // mTLS identity: PKCS#8 private key

  // Certificates print as "<N bytes>", the key as "<redacted>".
  std::string debug_string() const;

  // From the session's public TLS record: custom_ca_cert, client_cert_pem, client_key_pem,
  // accept_self_signed and skip_hostname_verification (both booleans always set). Trust roots are
  // never read from a file on this path.
  template <class PublicTls>
  static TlsConfig from_public(const PublicTls& tls) {
    TlsConfig out;
    if (tls.custom_ca_cert) out.trusted_certificate_pem = std::string(tls.custom_ca_cert->begin(), tls.custom_ca_cert->end());
    if (tls.client_cert_pem) out.client_cert_pem = std::string(tls.client_cert_pem->begin(), tls.client_cert_pem->end());
    if (tls.client_key_pem) out.client_key_pem = std::string(tls.client_key_pem->begin(), tls.client_key_pem->end());
    out.allow_self_signed = static_cast<bool>(tls.accept_self_signed);
    out.allow_hostname_mismatch = static_cast<bool>(tls.skip_hostname_verification);
    return out;
  }
};

struct HttpClientConfig {
  std::string user_agent = kDefaultUserAgent;
  // Added to every request, in order; repeats kept.
  std::vector<std::pair<std::string, std::string>> custom_headers;
  ProxyConfig proxy;
  TlsConfig tls;
  // Sent as "x-quorvantel-org-id" on requests to the workspace host, except identity-provider ones.
  std::optional<std::string> org_id;
  // The connection's own host (lower case). When set, the org id and the custom headers go only to
  // URLs on it: an external identity provider or cloud storage on another host never sees them.
  // Unset: every host counts as the connection's own.
  std::optional<std::string> workspace_host;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // From the start of connecting until the whole body arrived; a request's own time-out replaces it.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
  // Idle connections kept per host; not a cap on concurrent connections.
  std::uint64_t max_idle_per_host = 100;
  // Whether responses of the warehouse's own API may arrive compressed.
  bool response_compression = false;
};

// FollowUpTo(n): at most n redirects, a longer chain fails; Never: the redirect response itself
// is returned to the caller.
struct RedirectPolicy {
  bool follow = true;
  std::uint32_t max_redirects = 10;
  static RedirectPolicy follow_up_to(std::uint32_t n) { return RedirectPolicy{true, n}; }
  static RedirectPolicy never() { return RedirectPolicy{false, 0}; }
};

}  // namespace quorvantel_sql_kernel::client::http
