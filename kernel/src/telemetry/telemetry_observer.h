#pragma once
// The observer of one statement execution or catalog call while its session reports telemetry: it
// collects what the statement, its reader and its result stream report, and on the first finalize
// hands one summary to the session's connection telemetry.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "telemetry/connection_telemetry.h"
#include "telemetry/statement_observer.h"
#include "telemetry/statement_record.h"

namespace quorvantel_sql_kernel::telemetry::statement {

class TelemetryObserver final : public StatementOperationObserver {
 public:
  TelemetryObserver(std::shared_ptr<runtime::ConnectionTelemetry> telemetry, models::StatementType statement_type,
                    models::OperationType operation_type);

  void on_statement_submitted(std::string_view statement_id) override;
  void on_result_metadata(models::ExecutionResultFormat format, std::optional<bool> compressed) override;
  void record_poll(std::chrono::nanoseconds latency) override;
  void record_result_batch() override;
  void record_result_consumed() override;
  void record_chunk_metrics(const ChunkMetrics& metrics) override;
  void finalize(const kernel_error::Error* error) override;

 private:
  using Clock = std::chrono::steady_clock;

  const std::shared_ptr<runtime::ConnectionTelemetry> telemetry_;
  const Clock::time_point started_at_ = Clock::now();
  std::atomic<bool> finalized_{false};

  std::mutex mutex_;
  StatementOperationRecord record_;  // statement and operation types fixed at creation
  std::optional<Clock::time_point> first_batch_at_;
};

}  // namespace quorvantel_sql_kernel::telemetry::statement
