#pragma once
// The configuration record behind a kernel_session_config_t: filled by the setters, read once by
// session open. It owns copies of everything it was given.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/auth_config.h"
#include "config/client_result.h"
#include "config/settings.h"

namespace quorvantel_sql_kernel::config {

struct WarehouseConnection {
  std::string host;
  std::string warehouse_id;
};
struct HttpPathConnection {
  std::string host;
  std::string http_path;
};
using ConnectionSetting = std::variant<std::monostate, WarehouseConnection, HttpPathConnection>;

struct SessionConfig {
  ConnectionSetting connection;
  AuthSlot auth;
  std::optional<std::string> identity_federation_client_id;
  std::optional<std::string> oauth_token_endpoint;
  std::optional<std::string> oauth_scopes;
  TokenCacheConfig token_cache;
  TlsConfig tls;
  std::optional<ProxyConfig> proxy;
  std::optional<DriverSystemConfiguration> driver_system_configuration;
  TelemetryConfig telemetry;
  std::optional<Duration> request_timeout;  // absent: 120 s at open
  // Bounds the whole open (token requests, retries and waits included); absent: no bound.
  std::optional<Duration> open_timeout;
  std::optional<SessionRetryOverrides> retry;
  std::optional<std::uint64_t> max_connections;  // absent: 100 at open
  ClientResultConfig client_result;
  std::map<std::string, std::string> session_conf;  // exact (case-sensitive) keys
  std::vector<std::pair<std::string, std::string>> custom_headers;
  bool sea_response_compression_enabled = false;
  bool ignore_transactions = true;
  std::optional<bool> enable_geospatial_support;
};

}  // namespace quorvantel_sql_kernel::config
