/*
 * Holds what a session is opened with, as plain values without checks. SessionBuilder::open fills
 * SessionSettings, Session::open adjusts it and keeps it in the session, and the derivation
 * functions read it to configure the HTTP client and its retries. Fields left optional let those
 * steps tell "not given" from a chosen value.
 */
#pragma once
// The settings a session is opened with (built from the C configuration record, or by SessionBuilder).

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/auth_config.h"
#include "config/client_result.h"
#include "config/connection_target.h"
#include "config/settings.h"

namespace quorvantel_sql_kernel::session {

struct HttpSettings {
  std::vector<std::pair<std::string, std::string>> custom_headers;
  config::Duration request_timeout = std::chrono::seconds(120);
  config::Duration retry_overall_timeout = std::chrono::seconds(900);
  config::Duration retry_min_wait = std::chrono::seconds(1);
  config::Duration retry_max_wait = std::chrono::seconds(60);
  std::uint64_t max_connections = 100;
  std::uint32_t max_retries = 5;
  bool response_compression = false;
};

struct LoggingSettings {
  std::optional<std::string> level;  // a filter text, used unchanged
  std::optional<std::string> log_file_path;
};

struct SessionDefaults {
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  // When true, commit, rollback and set_autocommit on the session succeed at once without sending
  // SQL.
  bool ignore_transactions = true;
};

struct SessionSettings {
  config::AuthConfig auth;
  config::ConnectionTarget target;
  std::optional<HttpSettings> http;  // absent: the defaults above
  config::TlsConfig tls;
  std::optional<config::ProxyConfig> proxy;
  std::optional<LoggingSettings> logging;
  std::optional<SessionDefaults> defaults;
  std::optional<config::DriverSystemConfiguration> driver_system_configuration;
  config::TelemetryConfig telemetry;
  config::ClientResultConfig client_result;
  std::map<std::string, std::string> session_conf;
  std::optional<bool> enable_geospatial_support;  // absent counts as on

  // Returns a fresh copy, so changing the result does not change the settings.
  HttpSettings http_or_default() const { return http.value_or(HttpSettings{}); }
  bool geospatial_enabled() const { return enable_geospatial_support.value_or(true); }
};

}  // namespace quorvantel_sql_kernel::session
