#pragma once
// What a statement observer hands to its session's telemetry once the statement is over, and the
// session context that every log of the session carries.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/models.h"
#include "telemetry/statement_observer.h"
#include "telemetry/wire_records.h"

namespace quorvantel_sql_kernel::telemetry {

struct StatementOperationRecord {
  std::optional<std::int64_t> retry_count;  // nothing sets it
  std::optional<std::string> statement_id;
  std::optional<statement::ChunkMetrics> chunk_metrics;
  std::chrono::nanoseconds poll_latency_total{0};
  std::optional<std::chrono::nanoseconds> result_ready_latency;
  std::optional<std::chrono::nanoseconds> result_consumption_latency;
  std::int32_t poll_count = 0;
  std::optional<bool> is_internal_call;
  std::optional<bool> is_compressed;
  models::StatementType statement_type = models::StatementType::TYPE_UNSPECIFIED;
  std::optional<models::ExecutionResultFormat> result_format;
  models::OperationType operation_type = models::OperationType::TYPE_UNSPECIFIED;
};

// Immutable once built; shared by the session's connection telemetry and its observers.
struct TelemetrySessionContext {
  std::string session_id;
  std::string auth_type;
  models::DriverSystemConfiguration system_configuration;
  models::DriverConnectionParameters driver_connection_params;
  std::int64_t workspace_id = 0;
};

}  // namespace quorvantel_sql_kernel::telemetry
