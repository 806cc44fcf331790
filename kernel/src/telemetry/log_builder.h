#pragma once
// Turns a session-level operation or a statement summary into one telemetry log of the session.

#include <chrono>
#include <cstdint>

#include "kernel_error/error.h"
#include "telemetry/connection_telemetry.h"
#include "telemetry/statement_record.h"
#include "telemetry/wire_records.h"

namespace quorvantel_sql_kernel::telemetry::runtime {

inline constexpr const char* kTelemetryUserAgent = "quorvantel-sql-kernel/1.5.0";

// The execution event of a session-level operation: only the operation detail.
models::SqlExecutionEvent operation_event(models::OperationType operation);
// The execution event of a finished statement, from its observer's summary.
models::SqlExecutionEvent statement_event(const StatementOperationRecord& record);

// Log number `event_number` of the session: id "<session id>-<n>", the session's context, the
// latency and, for a failed operation, the error's kind name and its SQLSTATE. Nothing else of the
// error (its message may quote data) is written.
models::TelemetryFrontendLog build_log(const TelemetrySessionContext& context, std::uint64_t event_number,
                                       std::optional<std::string> statement_id, models::SqlExecutionEvent event,
                                       Latency latency, const kernel_error::Error* error,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quorvantel_sql_kernel::telemetry::runtime
