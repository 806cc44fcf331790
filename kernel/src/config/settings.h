#pragma once
// The setting groups of a session configuration: TLS, proxy, telemetry, token cache, retry
// overrides and the host description. Durations given in milliseconds are kept as milliseconds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvantel_sql_kernel::config {

using Duration = std::chrono::milliseconds;

// Milliseconds from the C interface; values beyond the representable range saturate.
Duration duration_from_ms(std::uint64_t ms);

struct TlsConfig {
  std::optional<std::vector<std::uint8_t>> custom_ca_cert;  // PEM bundle of extra trusted CAs
  bool accept_self_signed = false;
  bool skip_hostname_verification = false;
  std::optional<std::vector<std::uint8_t>> client_cert_pem;  // mTLS certificate
  std::optional<std::vector<std::uint8_t>> client_key_pem;   // mTLS private key (secret)

  // Certificates show only their size, the key only "<redacted>".
  std::string debug_string() const;
};

struct ProxyConfig {
  std::string url;  // may carry credentials: never shown
  std::optional<std::string> username;
  std::optional<std::string> password;  // secret
  std::optional<std::string> bypass_hosts;

  std::string debug_string() const;
};

struct TelemetryConfig {
  std::optional<bool> enabled;  // absent: the remote feature flag decides
  std::uint64_t batch_size = 100;
  Duration flush_interval = std::chrono::seconds(5);
  std::uint32_t max_retries = 3;
  Duration retry_delay = std::chrono::milliseconds(100);
  Duration close_flush_timeout = std::chrono::seconds(5);
  bool circuit_breaker_enabled = true;
  std::uint32_t circuit_breaker_threshold = 5;
  Duration circuit_breaker_timeout = std::chrono::seconds(60);

  std::string debug_string() const;
};

struct TokenCacheConfig {
  bool enabled = true;
  std::optional<std::string> passphrase;  // secret

  // The passphrase the token cache is to use: none when disabled; the configured one when it is not
  // blank; else `default_passphrase()` (built at run time by the token cache, never stored here).
  template <class DefaultFn>
  std::optional<std::string> resolve(DefaultFn&& default_passphrase) const {
    if (!enabled) return std::nullopt;
    if (passphrase && !is_blank(*passphrase)) return *passphrase;
    return default_passphrase();
  }

  static bool is_blank(const std::string& text);
};

struct SessionRetryOverrides {
  Duration min_wait{0};
  Duration max_wait{0};  // never below min_wait
  std::optional<Duration> overall_timeout;
  std::uint32_t max_retries = 0;  // at most 4294967294
};

// How the host describes itself to telemetry and the feature-flag service.
struct DriverSystemConfiguration {
  std::optional<std::string> driver_version;
  std::optional<std::string> runtime_name;
  std::optional<std::string> runtime_version;
  std::optional<std::string> runtime_vendor;
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::string> os_arch;
  std::optional<std::string> driver_name;
  std::optional<std::string> client_app_name;
  std::optional<std::string> locale_name;
  std::optional<std::string> char_set_encoding;
  std::optional<std::string> process_name;
};

}  // namespace quorvantel_sql_kernel::config
