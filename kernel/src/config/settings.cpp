/*
 * Converts a millisecond count to a Duration and renders the TLS, proxy and telemetry settings as
 * diagnostic text through DebugStruct. Sensitive values are reduced to a size, a marker or None,
 * so the output tells whether they are set but not what they hold.
 */
#include "config/settings.h"

#include <limits>

#include "config/debug_text.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::config {

// Caps the count at the largest value Duration can hold; without the cap, the cast of a larger one
// could come out negative with a signed count type.
Duration duration_from_ms(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max());
  return Duration(static_cast<Duration::rep>(ms > kMax ? kMax : ms));
}

namespace {
std::string size_marker(const std::optional<std::vector<std::uint8_t>>& bytes) {
  // Absent and empty stay distinct: no value gives None, an empty one gives <0 bytes>.
  if (!bytes) return "None";
  std::string marker = "<";  // appended: GCC 12 at -O3 misreads "literal" + std::string as overlapping
  return marker.append(std::to_string(bytes->size())).append(" bytes>");
}
std::string ms_text(Duration d) { return std::to_string(d.count()) + "ms"; }
}  // namespace

std::string TlsConfig::debug_string() const {
  return DebugStruct("TlsConfig")
      .raw("custom_ca_cert", size_marker(custom_ca_cert))
      .flag("accept_self_signed", accept_self_signed)
      .flag("skip_hostname_verification", skip_hostname_verification)
      .raw("client_cert_pem", size_marker(client_cert_pem))
      .raw("client_key_pem", client_key_pem ? "<redacted>" : "None")
      .finish();
}

std::string ProxyConfig::debug_string() const {
  // The url gets a fixed marker because a proxy URL can itself carry a user name and password. The
  // separate username is printed.
  return DebugStruct("ProxyConfig")
      .raw("url", "<set>")
      .text("username", username)
      .raw("password", password ? "<redacted>" : "None")
      .text("bypass_hosts", bypass_hosts)
      .finish();
}

// The intervals pass through ms_text and raw, so 250 milliseconds appear as 250ms without quotes.
std::string TelemetryConfig::debug_string() const {
  return DebugStruct("TelemetryConfig")
      .flag("enabled", enabled)
      .number("batch_size", batch_size)
      .raw("flush_interval", ms_text(flush_interval))
      .number("max_retries", max_retries)
      .raw("retry_delay", ms_text(retry_delay))
      .raw("close_flush_timeout", ms_text(close_flush_timeout))
      .flag("circuit_breaker_enabled", circuit_breaker_enabled)
      .number("circuit_breaker_threshold", circuit_breaker_threshold)
      .raw("circuit_breaker_timeout", ms_text(circuit_breaker_timeout))
      .finish();
}

bool TokenCacheConfig::is_blank(const std::string& text) { return util::is_blank(text); }

}  // namespace quorvantel_sql_kernel::config
