/*
 * Turns session settings into what the HTTP client needs and moves client-side knobs out of
 * session_conf. The two build functions only read the settings, while
 * apply_client_result_overrides edits them in place and must run before anyone uses the client
 * result options or sends session_conf. Questionable tuning values are corrected or skipped with a
 * warning; an mTLS identity on a base URL that is not https is an error.
 */
#include "session/settings_derivation.h"

#include <algorithm>

#include "auth/oauth/federation.h"
#include "config/client_result.h"
#include "util/text/text_rules.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::session {

using client::retry::RequestCategory;
using client::retry::RetryConfig;
using client::retry::RetryConfigOverrides;
using client::retry::retry_duration;

client::http::HttpClientConfig build_http_client_config(const SessionSettings& settings,
                                                        std::optional<std::string> org_id) {
  const HttpSettings http = settings.http_or_default();
  client::http::HttpClientConfig out;
  out.user_agent = client::http::kDefaultUserAgent;
  out.custom_headers = http.custom_headers;
  // Without a proxy, out.proxy keeps its default state.
  if (settings.proxy) {
    out.proxy.url = settings.proxy->url;
    out.proxy.username = settings.proxy->username;
    out.proxy.password = settings.proxy->password;
    out.proxy.bypass_hosts = settings.proxy->bypass_hosts;
  }
  out.tls = client::http::TlsConfig::from_public(settings.tls);
  out.org_id = std::move(org_id);
  // A base URL from which no host can be read gives an empty workspace host, not an error.
  out.workspace_host = auth::oauth::federation::host_of(settings.target.base_url).value_or("");
  out.connect_timeout = std::chrono::seconds(30);
  out.request_timeout = http.request_timeout;
  // max_connections ends up as the limit on idle connections kept per host.
  out.max_idle_per_host = http.max_connections;
  out.response_compression = http.response_compression;
  return out;
}

client::retry::RetryTable build_retry_configs_for_session(const SessionSettings& settings) {
  const HttpSettings http = settings.http_or_default();
  auto max_wait = http.retry_max_wait;
  // Keeps the lower bound from exceeding the upper one. With a minimum of 5 s and a maximum of 2
  // s, both become 5 s.
  if (max_wait < http.retry_min_wait) {
    logging::warn(
        "retry_max_wait is below retry_min_wait; raising retry_max_wait to retry_min_wait (a backoff bound is a "
        "tuning hint, not a hard failure)",
        {logging::field("retry_min_wait", std::to_string(http.retry_min_wait.count()) + "ms"),
         logging::field("retry_max_wait", std::to_string(http.retry_max_wait.count()) + "ms")});
    max_wait = http.retry_min_wait;
  }
  RetryConfig base;
  base.min_wait = retry_duration(http.retry_min_wait);
  base.max_wait = retry_duration(max_wait);
  base.overall_timeout = retry_duration(http.retry_overall_timeout);
  base.retryable_statuses.reset();
  base.max_retries = http.max_retries;

  std::map<RequestCategory, RetryConfigOverrides> overrides;
  RetryConfigOverrides auth;
  auth.max_retries = 3;
  auth.overall_timeout = std::chrono::seconds(30);
  overrides.emplace(RequestCategory::Auth, auth);
  RetryConfigOverrides download;
  // No HTTP-level retries for downloads; the reader factory's options carry their own
  // max_attempts.
  download.max_retries = 0;
  download.overall_timeout = std::chrono::seconds(20);
  overrides.emplace(RequestCategory::ResultDownload, download);
  RetryConfigOverrides telemetry;
  telemetry.max_retries = settings.telemetry.max_retries;
  // Both bounds are the same delay, so the wait between telemetry retries does not grow.
  telemetry.min_wait = retry_duration(settings.telemetry.retry_delay);
  telemetry.max_wait = retry_duration(settings.telemetry.retry_delay);
  telemetry.overall_timeout = retry_duration(settings.telemetry.close_flush_timeout);
  overrides.emplace(RequestCategory::Telemetry, telemetry);
  return client::retry::build_retry_configs(base, overrides);
}

void apply_client_result_overrides(SessionSettings& settings) {
  const bool client_larvoni = settings.client_result.larvoni_enabled;
  // The keys are collected first because extracting a node inside the loop over the map would
  // invalidate its iterator.
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.session_conf) {
    if (config::is_client_conf_key(key)) keys.push_back(key);
  }
  if (keys.empty()) return;
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    // The entry leaves the map before its value is checked, so even an invalid knob is not sent to
    // the server.
    auto node = settings.session_conf.extract(key);
    const std::string value = std::move(node.mapped());
    auto applied = config::apply_client_conf(settings.client_result, key, value);
    if (!applied) {
      logging::warn("ignoring invalid client-side result knob in session_conf; keeping current value",
                    {logging::field("key", key), logging::field("value", value),
                     logging::field("error", applied.error())});
    }
  }
  // session_conf may switch this off but not on. With the client option false and the knob true,
  // the flag goes back to false; with the option true and the knob false, it stays false.
  if (!client_larvoni && settings.client_result.larvoni_enabled) {
    logging::warn(
        "Ignoring larvoni_enabled=true in session configuration because the client option disables Larvoni");
    settings.client_result.larvoni_enabled = false;
  }
}

kernel_error::Result<void> validate_mtls_endpoint_scheme(const SessionSettings& settings) {
  // The check applies only when certificate and key are both set; otherwise any scheme passes
  // here.
  if (!settings.tls.client_cert_pem || !settings.tls.client_key_pem) return {};
  const std::string& host = settings.target.base_url;
  const auto marker = host.find("://");
  std::string scheme = "<missing>";
  if (marker != std::string::npos) {
    if (marker == 5 && util::equals_ignore_ascii_case(host.substr(0, 5), "https")) return {};
    if (marker > 0) scheme = host.substr(0, marker);
  }
  return kernel_error::Error::invalid_argument().format(
      "mTLS client identity requires an HTTPS endpoint; got scheme '{}'", scheme);
}

}  // namespace quorvantel_sql_kernel::session
