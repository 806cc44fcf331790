/*
 * Supplies the do-nothing sink and observer, and decides whether a statement gets a real observer.
 * The shared no-op instances are made on first use, which C++ guarantees to be thread-safe for
 * function-local statics.
 */
#include "telemetry/connection_telemetry.h"
#include "telemetry/statement_observer.h"
#include "telemetry/telemetry_observer.h"

namespace quorvantel_sql_kernel::telemetry {

namespace runtime {

void NoOpConnectionTelemetry::emit_statement_operation(std::unique_ptr<StatementOperationRecord>, Latency,
                                                       const kernel_error::Error*) {
  // Only releases the record (the unique_ptr parameter does).
}

// The co_return makes this a coroutine that completes without ever suspending for other work.
asio::awaitable<void> NoOpConnectionTelemetry::finish() { co_return; }

std::shared_ptr<ConnectionTelemetry> noop_connection_telemetry() {
  static const std::shared_ptr<ConnectionTelemetry> instance = std::make_shared<NoOpConnectionTelemetry>();
  return instance;
}

}  // namespace runtime

namespace statement {

const std::shared_ptr<StatementOperationObserver>& noop_statement_observer() {
  static const std::shared_ptr<StatementOperationObserver> instance = std::make_shared<NoOpStatementObserver>();
  return instance;
}

std::shared_ptr<StatementOperationObserver> new_statement_observer(
    const std::shared_ptr<runtime::ConnectionTelemetry>& connection, models::StatementType statement_type,
    models::OperationType operation_type) {
  // A null connection and one without a session context are treated alike: both get the shared
  // no-op observer, so callers always receive a non-null observer and no allocation is made per
  // statement.
  if (connection && connection->session_context()) {
    return std::make_shared<TelemetryObserver>(connection, statement_type, operation_type);
  }
  return noop_statement_observer();
}

}  // namespace statement

}  // namespace quorvantel_sql_kernel::telemetry
