#pragma once
// A kernel session: one shared reference to the session's shared state. Opened by Session::open
// (inside the kernel runtime) from SessionSettings, by SessionBuilder, or by open_from_config from a
// C configuration record.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "config/session_config.h"
#include "kernel_error/result.h"
#include "session/session_inner.h"
#include "session/session_settings.h"

namespace quorvantel_sql_kernel::statement {
class Statement;
}

namespace quorvantel_sql_kernel::session {

template <class T>
using Task = asio::awaitable<kernel_error::Result<T>>;

class SessionBuilder;

class Session {
 public:
  explicit Session(SharedSessionInner inner) : inner_(std::move(inner)) {}

  static SessionBuilder builder();
  // Must run on a thread of the kernel runtime.
  static Task<Session> open(SessionSettings settings);

  const SharedSessionInner& inner() const { return inner_; }
  const std::string& session_id() const { return inner_->session_id(); }
  bool autocommit() const { return inner_->autocommit().load(); }
  bool is_open() const { return inner_->is_open(); }

  Task<void> close() const;
  Task<void> commit() const;
  Task<void> rollback() const;
  Task<void> set_autocommit(bool enabled) const;
  // A new statement sharing this session's state.
  std::unique_ptr<statement::Statement> statement() const;
  // Runs one SQL text and discards its result.
  Task<void> run_sql(std::string sql) const;
  // Runs "SELECT 1", against `timeout` when given.
  Task<void> test(std::optional<std::chrono::seconds> timeout) const;

  // "Session { session_id: \"...\", .. }"
  std::string debug_string() const;

 private:
  SharedSessionInner inner_;
};

class SessionBuilder {
 public:
  SessionBuilder() = default;

  SessionBuilder auth(config::AuthConfig value) &&;
  SessionBuilder connection(config::ConnectionTarget value) &&;
  SessionBuilder http_path(std::string value) &&;
  SessionBuilder http(HttpSettings value) &&;
  SessionBuilder tls(config::TlsConfig value) &&;
  SessionBuilder proxy(config::ProxyConfig value) &&;
  SessionBuilder logging(LoggingSettings value) &&;
  SessionBuilder defaults(SessionDefaults value) &&;
  SessionBuilder driver_system_configuration(config::DriverSystemConfiguration value) &&;
  SessionBuilder session_conf(std::map<std::string, std::string> value) &&;
  SessionBuilder ignore_transactions(bool value) &&;
  SessionBuilder telemetry(config::TelemetryConfig value) &&;
  SessionBuilder client_result(config::ClientResultConfig value) &&;
  SessionBuilder enable_geospatial_support(std::optional<bool> value) &&;

  // Checks the builder and runs Session::open.
  Task<Session> open() &&;

 private:
  std::optional<config::AuthConfig> auth_;
  std::optional<config::ConnectionTarget> connection_;
  std::optional<std::string> http_path_;
  std::optional<HttpSettings> http_;
  std::optional<config::TlsConfig> tls_;
  std::optional<config::ProxyConfig> proxy_;
  std::optional<LoggingSettings> logging_;
  std::optional<SessionDefaults> defaults_;
  std::optional<config::DriverSystemConfiguration> driver_system_configuration_;
  std::map<std::string, std::string> session_conf_;
  std::optional<config::TelemetryConfig> telemetry_;
  std::optional<config::ClientResultConfig> client_result_;
  std::optional<bool> enable_geospatial_support_;
};

// The open task of kernel_session_open: checks the record, resolves the target and the
// authentication, fills a builder and opens.
Task<Session> open_from_config(config::SessionConfig config);

}  // namespace quorvantel_sql_kernel::session
