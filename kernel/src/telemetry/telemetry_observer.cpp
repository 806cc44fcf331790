/*
 * Gathers one statement's timings and result facts in record_ under mutex_, then passes a copy to
 * the connection telemetry once. Latencies run on the steady clock from the observer's creation:
 * the first batch ends the ready phase and starts the consumption phase. Reports that never arrive
 * leave their fields unset or zero.
 */
#include "telemetry/telemetry_observer.h"

#include <limits>

namespace quorvantel_sql_kernel::telemetry::statement {

TelemetryObserver::TelemetryObserver(std::shared_ptr<runtime::ConnectionTelemetry> telemetry,
                                     models::StatementType statement_type, models::OperationType operation_type)
    : telemetry_(std::move(telemetry)) {
  record_.statement_type = statement_type;
  record_.operation_type = operation_type;
  record_.is_internal_call = false;
}

void TelemetryObserver::on_statement_submitted(std::string_view statement_id) {
  std::lock_guard lock(mutex_);
  record_.statement_id = std::string(statement_id);
}

void TelemetryObserver::on_result_metadata(models::ExecutionResultFormat format, std::optional<bool> compressed) {
  std::lock_guard lock(mutex_);
  record_.result_format = format;
  record_.is_compressed = compressed;
}

void TelemetryObserver::record_poll(std::chrono::nanoseconds latency) {
  std::lock_guard lock(mutex_);
  // The count stops at the int32 maximum instead of overflowing.
  if (record_.poll_count < std::numeric_limits<std::int32_t>::max()) ++record_.poll_count;
  record_.poll_latency_total += latency;
}

void TelemetryObserver::record_result_batch() {
  std::lock_guard lock(mutex_);
  if (record_.result_ready_latency) return;
  const auto ready = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_at_);
  record_.result_ready_latency = ready;
  // Built from the same reading as the ready latency, so the phases meet without a gap: a first
  // batch at 30 ms and consumption at 50 ms give 30 and 20.
  first_batch_at_ = started_at_ + ready;
}

void TelemetryObserver::record_result_consumed() {
  std::lock_guard lock(mutex_);
  // A later call overwrites the earlier value.
  record_.result_consumption_latency =
      first_batch_at_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *first_batch_at_)
                      : std::chrono::nanoseconds(0);
}

void TelemetryObserver::record_chunk_metrics(const ChunkMetrics& metrics) {
  std::lock_guard lock(mutex_);
  record_.chunk_metrics = metrics;
}

void TelemetryObserver::finalize(const kernel_error::Error* error) {
  // The exchange lets one caller through even when several threads finalize together.
  if (finalized_.exchange(true)) return;
  auto record = std::make_unique<StatementOperationRecord>();
  std::chrono::nanoseconds latency{0};
  {
    std::lock_guard lock(mutex_);
    *record = record_;
    latency = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_at_);
  }
  // A statement that failed before the server named it is known by the query id of its error.
  if (!record->statement_id && error != nullptr && error->query_id) record->statement_id = *error->query_id;
  // Runs after the lock is released; the record is a copy, so late reports no longer change it.
  telemetry_->emit_statement_operation(std::move(record), latency, error);
}

}  // namespace quorvantel_sql_kernel::telemetry::statement
