#pragma once
// One observer per statement execution or catalog call; statements, readers, result streams and the
// C interface's handles report its life to it. Every operation may be called from any thread and
// never fails.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "kernel_error/error.h"
#include "telemetry/connection_telemetry.h"
#include "telemetry/models.h"
#include "types/chunk_metrics.h"

namespace quorvantel_sql_kernel::telemetry::statement {

using ChunkMetrics = reader::ChunkMetrics;

class StatementOperationObserver {
 public:
  virtual ~StatementOperationObserver() = default;
  virtual void on_statement_submitted(std::string_view statement_id) = 0;
  virtual void on_result_metadata(models::ExecutionResultFormat format, std::optional<bool> compressed) = 0;
  virtual void record_poll(std::chrono::nanoseconds latency) = 0;
  virtual void record_result_batch() = 0;
  virtual void record_result_consumed() = 0;
  virtual void record_chunk_metrics(const ChunkMetrics& metrics) = 0;
  virtual void finalize(const kernel_error::Error* error) = 0;
};

class NoOpStatementObserver final : public StatementOperationObserver {
 public:
  void on_statement_submitted(std::string_view) override {}
  void on_result_metadata(models::ExecutionResultFormat, std::optional<bool>) override {}
  void record_poll(std::chrono::nanoseconds) override {}
  void record_result_batch() override {}
  void record_result_consumed() override {}
  void record_chunk_metrics(const ChunkMetrics&) override {}
  void finalize(const kernel_error::Error*) override {}
};

// The one no-op observer of the process, for views, inner lookups and sessions without telemetry.
const std::shared_ptr<StatementOperationObserver>& noop_statement_observer();

// A real observer when the connection telemetry has a session context, else the no-op one.
// `connection` may be null (treated as telemetry off).
std::shared_ptr<StatementOperationObserver> new_statement_observer(
    const std::shared_ptr<runtime::ConnectionTelemetry>& connection, models::StatementType statement_type,
    models::OperationType operation_type);

}  // namespace quorvantel_sql_kernel::telemetry::statement
