#pragma once
// Telemetry of a session: the real connection telemetry, and the factory that session open calls.
// All telemetry work of the process runs on one task runtime with a single worker thread, built on
// first need and kept until the process ends.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/auth_config.h"
#include "config/connection_target.h"
#include "config/settings.h"
#include "kernel_error/result.h"
#include "telemetry/client_manager.h"
#include "telemetry/connection_telemetry.h"
#include "telemetry/kernel_http.h"
#include "telemetry/statement_record.h"
#include "util/runtime/runtime.h"


namespace quorvantel_sql_kernel::telemetry::runtime {

inline constexpr const char* kTelemetryThreadName = "zph-sql-telemetry";

class RealConnectionTelemetry final : public ConnectionTelemetry {
 public:
  RealConnectionTelemetry(std::unique_ptr<manager::TelemetryClientLease> lease,
                          std::shared_ptr<TelemetrySessionContext> context)
      : lease_(std::move(lease)), context_(std::move(context)) {}

  std::shared_ptr<TelemetrySessionContext> session_context() const override { return context_; }
  void emit_operation(models::OperationType operation, Latency latency, const kernel_error::Error* error) override;
  void emit_statement_operation(std::unique_ptr<StatementOperationRecord> record, Latency latency,
                                const kernel_error::Error* error) override;
  // The last session on the host flushes the queue within the client's close-flush time-out.
  asio::awaitable<void> finish() override;

 private:
  void emit(std::optional<std::string> statement_id, models::SqlExecutionEvent event, Latency latency,
            const kernel_error::Error* error);

  std::unique_ptr<manager::TelemetryClientLease> lease_;  // disposed of with this object
  std::shared_ptr<TelemetrySessionContext> context_;
  std::atomic<std::uint64_t> next_event_number_{1};
};

class TelemetryRuntime {
 public:
  // The process's telemetry runtime, built on first call (one worker named after
  // kTelemetryThreadName, cut to the platform's limit). A failed build is not remembered.
  static kernel_error::Result<util::runtime::RuntimeHandle> get();

  // A session's connection telemetry. Never fails: with telemetry off (`enabled` not true, a zero
  // batch size, flush interval or close-flush time-out) or when the runtime cannot be built, the
  // no-op form.
  static std::shared_ptr<ConnectionTelemetry> from_config(
      const config::TelemetryConfig& config, const config::ConnectionTarget& target, const config::AuthConfig& auth,
      const std::optional<config::DriverSystemConfiguration>& system_configuration,
      std::shared_ptr<http::QuorvantelHttpClient> http_client, std::string session_id);
};

// The manager's key of a session's client: the host, and what decides where and how the client's
// uploads travel (TLS policy, proxy, organisation id). Sessions share a client, and so the first
// session's credentials and connection, only when all of these agree.
std::string client_key(const std::string& host, const http::QuorvantelHttpClient& http_client);

}  // namespace quorvantel_sql_kernel::telemetry::runtime
