// The statement observer's summary and how a session writes it into its log.

#include <gtest/gtest.h>

#include <thread>

#include "telemetry/log_builder.h"
#include "telemetry/statement_observer.h"
#include "telemetry/telemetry_observer.h"
#include "telemetry_test_support.h"

namespace kernel_error = quorvantel_sql_kernel::kernel_error;
using namespace telemetry_testing;
using namespace std::chrono_literals;
using tel::models::ExecutionResultFormat;
using tel::models::OperationType;
using tel::models::StatementType;

namespace {

// Each call makes a new observer with its own state, while the sink collects the reports of all
// observers created on it.
std::shared_ptr<tel::statement::StatementOperationObserver> observer_on(const std::shared_ptr<RecordingTelemetry>& sink) {
  return tel::statement::new_statement_observer(sink, StatementType::SQL, OperationType::EXECUTE_STATEMENT);
}

}  // namespace

// The calls follow the order of a real execution: submission, metadata, polls, batches,
// consumption and finalize. The test first checks the raw record with its durations, then the
// event made from it, which holds whole milliseconds.
TEST(StatementObserver, SummarisesPollsBatchesAndMetricsOnce) {
  auto sink = std::make_shared<RecordingTelemetry>();
  auto observer = observer_on(sink);
  observer->on_statement_submitted("st-1");
  observer->on_result_metadata(ExecutionResultFormat::EXTERNAL_LINKS, true);
  // The caller passes in the time of each poll and the observer adds them up: 200 + 300 + 500
  // gives 1000 ms over 3 polls.
  observer->record_poll(200ms);
  observer->record_poll(300ms);
  observer->record_poll(500ms);
  observer->record_result_batch();
  // The pause lies between the first and the second batch. The consumption latency must include
  // it, so it is at least 5 ms; a measurement restarted at the second batch could come out
  // shorter.
  std::this_thread::sleep_for(5ms);
  observer->record_result_batch();  // does not move the ready latency
  // The initial chunk latency is left unset on purpose: it has to stay absent in the event and not
  // turn into 0.
  tel::statement::ChunkMetrics metrics;
  metrics.total_chunks_present = 4;
  metrics.total_chunks_iterated = 4;
  metrics.slowest_chunk_latency = 7ms;
  observer->record_chunk_metrics(metrics);
  observer->record_result_consumed();
  observer->finalize(nullptr);
  observer->finalize(nullptr);  // the end of the stream, then its disposal: one report

  const auto emitted = sink->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  const auto& r = emitted[0].record;
  EXPECT_EQ(r.statement_id, "st-1");
  EXPECT_EQ(r.poll_count, 3);
  EXPECT_EQ(r.poll_latency_total, 1000ms);
  // Both values depend on the clock, so only their presence is checked here, which also makes the
  // dereference below valid.
  ASSERT_TRUE(r.result_ready_latency && r.result_consumption_latency);
  EXPECT_GE(*r.result_consumption_latency, 5ms);
  EXPECT_FALSE(emitted[0].error);

  const auto event = tel::runtime::statement_event(r);
  EXPECT_EQ(event.statement_type, StatementType::SQL);
  EXPECT_EQ(event.execution_result, ExecutionResultFormat::EXTERNAL_LINKS);
  EXPECT_EQ(event.is_compressed, true);
  ASSERT_TRUE(event.operation_detail);
  EXPECT_EQ(event.operation_detail->n_operation_status_calls, 3);
  EXPECT_EQ(event.operation_detail->operation_status_latency_millis, 1000);
  EXPECT_EQ(event.operation_detail->operation_type, OperationType::EXECUTE_STATEMENT);
  EXPECT_EQ(event.operation_detail->is_internal_call, false);
  ASSERT_TRUE(event.chunk_details);
  EXPECT_EQ(event.chunk_details->slowest_chunk_latency_millis, 7);
  EXPECT_EQ(event.chunk_details->total_chunks_present, 4);
  EXPECT_FALSE(event.chunk_details->initial_chunk_latency_millis);
  EXPECT_FALSE(event.chunk_id);
  EXPECT_FALSE(event.retry_count);
}

// "Never happened" and "took no time" are kept apart. Without a batch there is no ready latency at
// all, but the consumption latency is zero. Without polls, the poll count and its latency are
// reported as 0, while the result format and the chunk details stay absent.
TEST(StatementObserver, ResultWithoutBatchesAndExecutionWithoutPolls) {
  auto sink = std::make_shared<RecordingTelemetry>();
  auto observer = observer_on(sink);
  observer->on_statement_submitted("st-2");
  observer->record_result_consumed();
  observer->finalize(nullptr);
  // The record is copied, so it does not depend on how long the list returned by emitted() lives.
  const auto r = sink->emitted().at(0).record;
  EXPECT_FALSE(r.result_ready_latency);
  EXPECT_EQ(r.result_consumption_latency, 0ns);
  const auto event = tel::runtime::statement_event(r);
  ASSERT_TRUE(event.result_latency);
  EXPECT_FALSE(event.result_latency->result_set_ready_latency_millis);
  EXPECT_EQ(event.result_latency->result_set_consumption_latency_millis, 0);
  EXPECT_EQ(event.operation_detail->n_operation_status_calls, 0);
  EXPECT_EQ(event.operation_detail->operation_status_latency_millis, 0);
  EXPECT_FALSE(event.execution_result);  // never reported
  EXPECT_FALSE(event.chunk_details);
}

// Neither observer gets on_statement_submitted, so there is no id from the server. The first takes
// "q-9" from the error given to finalize; the second has no error either, and its id stays absent
// instead of becoming an empty string.
TEST(StatementObserver, FailureBeforeTheServerNamedTheStatementUsesTheQueryId) {
  auto sink = std::make_shared<RecordingTelemetry>();
  const auto with_id = kernel_error::Error::sql_error().context("boom").with_query_id("q-9");
  observer_on(sink)->finalize(&with_id);
  observer_on(sink)->finalize(nullptr);
  const auto emitted = sink->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].record.statement_id, "q-9");
  EXPECT_EQ(emitted[0].error->kind, kernel_error::ErrorKind::SqlError);
  EXPECT_FALSE(emitted[1].record.statement_id);
}

TEST(StatementObserver, NoOpObserverForASinkWithoutContext) {
  // The factory looks at the sink: if it has no session context, the caller gets the observer that
  // does nothing. Callers can therefore use the returned observer without asking whether telemetry
  // is on.
  auto observer = tel::statement::new_statement_observer(tel::runtime::noop_connection_telemetry(), StatementType::SQL,
                                                         OperationType::EXECUTE_STATEMENT);
  EXPECT_NE(dynamic_cast<tel::statement::NoOpStatementObserver*>(observer.get()), nullptr);
}

TEST(SessionLog, CarriesTheContextAndOnlyTheErrorKindAndSqlstate) {
  tel::TelemetrySessionContext context;
  context.session_id = "sess";
  context.auth_type = "pat";
  context.workspace_id = 42;
  // A fixed time makes the timestamp in the log exactly predictable.
  const auto at = std::chrono::system_clock::time_point(1700000000000ms);
  // The message may quote data: only the kind and a well-formed SQLSTATE are sent.
  auto failure = kernel_error::Error::sql_error().context("cannot cast 'secret value'").with_sql_state("22P02");
  // The number 2 is the log's position in the session and is joined to the session id, which gives
  // the event id "sess-2". The 1500 ms become operation_latency_ms.
  const auto log = tel::runtime::build_log(context, 2, std::string("st"), tel::runtime::operation_event(OperationType::DELETE_SESSION),
                                           1500ms, &failure, at);
  EXPECT_EQ(log.workspace_id, 42);
  EXPECT_EQ(log.frontend_log_event_id, "sess-2");
  EXPECT_EQ(log.context->timestamp_millis, 1700000000000);
  EXPECT_EQ(log.context->client_context->user_agent, "quorvantel-sql-kernel/1.5.0");
  const auto& l = *log.entry->sql_driver_log;
  EXPECT_EQ(l.session_id, "sess");
  EXPECT_EQ(l.sql_statement_id, "st");
  EXPECT_EQ(l.auth_type, "pat");
  EXPECT_EQ(l.operation_latency_ms, 1500);
  EXPECT_EQ(l.error_info->error_name, "SqlError");
  // The stack_trace field carries the SQLSTATE, not a call stack.
  EXPECT_EQ(l.error_info->stack_trace, "22P02");
  // Searching the whole JSON text catches the message in any field, including fields added later.
  const std::string json = tel::models::to_json(log);
  EXPECT_EQ(json.find("secret"), std::string::npos);
  // The exact text also pins the member order and shows that unset members are left out rather
  // than written as null.
  EXPECT_NE(json.find(R"("sql_operation":{"operation_detail":{"operation_type":"DELETE_SESSION","is_internal_call":false}})"),
            std::string::npos)
      << json;

  // A SQLSTATE has five characters, digits or upper-case letters. This one has six, with
  // punctuation and a blank among them, so it is left out entirely, not shortened or escaped.
  auto odd_state = kernel_error::Error::sql_error().with_sql_state("x'; --");
  const auto odd = tel::runtime::build_log(context, 3, std::nullopt, {}, 0ms, &odd_state, at);
  EXPECT_FALSE(odd.entry->sql_driver_log->error_info->stack_trace);
  EXPECT_FALSE(odd.entry->sql_driver_log->sql_statement_id);
}
