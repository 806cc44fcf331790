#pragma once
// A session's telemetry sink. Sessions hold it shared; statement observers hold further references.
// With telemetry off every session gets NoOpConnectionTelemetry, and every observer made from it is
// the no-op observer.

// A standard header first: Asio decides between aligned_alloc and operator new from a libstdc++
// macro, and every translation unit must decide the same way.
#include <cstddef>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "kernel_error/error.h"
#include "telemetry/models.h"

namespace quorvantel_sql_kernel::telemetry {

// The session's telemetry context and the observer's summary record belong to the telemetry
// runtime; callers here only pass them along.
struct TelemetrySessionContext;
struct StatementOperationRecord;

using Latency = std::chrono::nanoseconds;

}  // namespace quorvantel_sql_kernel::telemetry

namespace quorvantel_sql_kernel::telemetry::runtime {

class ConnectionTelemetry {
 public:
  virtual ~ConnectionTelemetry() = default;

  // The session's context, or nullptr when telemetry has no session (observers are then no-ops).
  virtual std::shared_ptr<TelemetrySessionContext> session_context() const = 0;
  // A session-level operation (CREATE_SESSION, DELETE_SESSION); error is null on success.
  virtual void emit_operation(models::OperationType operation, Latency latency,
                              const kernel_error::Error* error) = 0;
  // A finished statement, summarised by its observer.
  virtual void emit_statement_operation(std::unique_ptr<StatementOperationRecord> record, Latency latency,
                                        const kernel_error::Error* error) = 0;
  // Ends the session's use of telemetry (a later call completes at once). Never fails.
  virtual asio::awaitable<void> finish() = 0;
};

class NoOpConnectionTelemetry final : public ConnectionTelemetry {
 public:
  std::shared_ptr<TelemetrySessionContext> session_context() const override { return nullptr; }
  void emit_operation(models::OperationType, Latency, const kernel_error::Error*) override {}
  void emit_statement_operation(std::unique_ptr<StatementOperationRecord> record, Latency,
                                const kernel_error::Error*) override;
  asio::awaitable<void> finish() override;
};

// A shared no-op sink (it has no state, so one serves every session).
std::shared_ptr<ConnectionTelemetry> noop_connection_telemetry();

}  // namespace quorvantel_sql_kernel::telemetry::runtime
