/*
 * Builds the wire form of one telemetry log. operation_event or statement_event first makes the
 * execution event; build_log then takes that event over and wraps it with the session's identity
 * and settings, the latency and any error. Nothing here keeps state: the caller supplies the event
 * number, and ids are unique within a session only if it never reuses one.
 */
#include "telemetry/log_builder.h"

namespace quorvantel_sql_kernel::telemetry::runtime {

namespace {

// An absent duration stays absent, so a latency that was not measured can be told apart from one
// of 0 ms.
std::optional<std::int64_t> optional_millis(const std::optional<std::chrono::nanoseconds>& duration) {
  if (!duration) return std::nullopt;
  return models::whole_millis(*duration);
}

std::optional<std::int32_t> optional_count(const std::optional<std::uint32_t>& count) {
  if (!count) return std::nullopt;
  return static_cast<std::int32_t>(*count);
}

// A SQLSTATE is five letters or digits; anything else in that field is not sent.
bool is_sqlstate(const std::string& text) {
  // The size is in bytes, and the ranges below are plain ASCII, so the result does not depend on
  // the locale. "42S02" passes; "HY00" is too short and "42-02" has a character outside the
  // ranges.
  if (text.size() != 5) return false;
  for (char c : text) {
    const bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter_or_digit) return false;
  }
  return true;
}

}  // namespace

models::SqlExecutionEvent operation_event(models::OperationType operation) {
  models::SqlExecutionEvent event;
  event.operation_detail = models::OperationDetail{};
  event.operation_detail->operation_type = operation;
  event.operation_detail->is_internal_call = false;
  return event;
}

models::SqlExecutionEvent statement_event(const StatementOperationRecord& record) {
  models::SqlExecutionEvent event;
  event.statement_type = record.statement_type;
  event.is_compressed = record.is_compressed;
  event.execution_result = record.result_format;
  event.retry_count = record.retry_count;
  // Without chunk metrics the whole chunk section stays unset, rather than being sent with empty
  // fields.
  if (record.chunk_metrics) {
    const auto& m = *record.chunk_metrics;
    models::ChunkDetails details;
    details.initial_chunk_latency_millis = optional_millis(m.initial_chunk_latency);
    details.slowest_chunk_latency_millis = optional_millis(m.slowest_chunk_latency);
    details.sum_chunks_download_time_millis = optional_millis(m.sum_chunks_download_time);
    details.total_chunks_present = optional_count(m.total_chunks_present);
    details.total_chunks_iterated = optional_count(m.total_chunks_iterated);
    event.chunk_details = details;
  }
  // One of the two latencies is enough to create the section; the other then stays unset inside
  // it.
  if (record.result_ready_latency || record.result_consumption_latency) {
    models::ResultLatency latency;
    latency.result_set_ready_latency_millis = optional_millis(record.result_ready_latency);
    latency.result_set_consumption_latency_millis = optional_millis(record.result_consumption_latency);
    event.result_latency = latency;
  }
  models::OperationDetail detail;
  // The polling figures are written for every statement, even when no poll took place. An
  // internal-call flag that was never set counts as false.
  detail.n_operation_status_calls = record.poll_count;
  detail.operation_status_latency_millis = models::whole_millis(record.poll_latency_total);
  detail.operation_type = record.operation_type;
  detail.is_internal_call = record.is_internal_call.value_or(false);
  event.operation_detail = detail;
  return event;
}

models::TelemetryFrontendLog build_log(const TelemetrySessionContext& context, std::uint64_t event_number,
                                       std::optional<std::string> statement_id, models::SqlExecutionEvent event,
                                       Latency latency, const kernel_error::Error* error,
                                       std::chrono::system_clock::time_point now) {
  models::TelemetryFrontendLog log;
  log.workspace_id = context.workspace_id;
  // Session "abc" and event number 3 give the id "abc-3".
  log.frontend_log_event_id = context.session_id + "-" + std::to_string(event_number);
  // The timestamp is `now`, which by default is the moment build_log is called, not the moment the
  // operation began.
  log.context = models::FrontendLogContext{models::TelemetryClientContext{kTelemetryUserAgent}, models::unix_millis(now)};

  models::OssSqlDriverTelemetryLog driver_log;
  driver_log.session_id = context.session_id;
  driver_log.sql_statement_id = std::move(statement_id);
  driver_log.system_configuration = context.system_configuration;
  driver_log.driver_connection_params = context.driver_connection_params;
  driver_log.auth_type = context.auth_type;
  driver_log.sql_operation = std::move(event);
  driver_log.operation_latency_ms = models::whole_millis(latency);
  if (error != nullptr) {
    models::DriverErrorInfo info;
    info.error_name = std::string(kernel_error::kind_name(error->kind));
    // The SQLSTATE travels in the stack_trace field. One that fails the check is dropped, and the
    // error's kind name is still sent.
    if (error->sql_state && is_sqlstate(*error->sql_state)) info.stack_trace = *error->sql_state;
    driver_log.error_info = info;
  }
  log.entry = models::FrontendLogEntry{std::move(driver_log)};
  return log;
}

}  // namespace quorvantel_sql_kernel::telemetry::runtime
