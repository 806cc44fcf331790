#pragma once
// A scripted in-memory Transport for statement tests: records cancels and closes, answers execute
// and status calls from queues, and lets a test hold an execute until it releases it.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/transport/transport.h"
#include "eventually.h"
#include "columnar/array/builder_primitive.h"
#include "types/result_reader.h"
#include "session/session_inner.h"
#include "session/timeout_cleanup.h"
#include "telemetry/connection_telemetry.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::statement::testing {

using client::transport::ChunkLinksPage;
using client::transport::DirectOutcome;
using client::transport::ExecuteOptions;
using client::transport::ExecuteResponse;
using client::transport::ExecuteResult;
using client::transport::ExecutionTimeout;
using client::transport::InlineChunkPage;
using client::transport::Task;
using client::transport::TransferPass;
using client::transport::TransportConfig;
using kernel_error::Error;
using kernel_error::Result;

inline reader::RecordBatchPtr int64_batch(const std::string& name, std::vector<std::int64_t> values) {
  columnar::Int64Builder builder;
  for (auto v : values) EXPECT_TRUE(builder.Append(v).ok());
  auto schema = columnar::schema({columnar::field(name, columnar::int64())});
  return *columnar::RecordBatch::Make(schema, static_cast<std::int64_t>(values.size()), {*builder.Finish()});
}

class FakeTransport final : public client::transport::Transport {
 public:
  std::mutex mutex;
  std::vector<std::string> cancels;
  std::vector<std::string> closes;
  std::vector<std::string> sent;  // "cancel <id>" and "close <id>", in the order they went out
  std::vector<ExecuteOptions> executed_options;
  std::atomic<int> next_id{1};
  std::deque<types::sea::StatementState> status_script;  // answers of statement_status
  std::atomic<int> status_calls{0};
  bool fail_execute = false;
  bool fail_close = false;
  // When set, statement_status fails with it, as a transport failure after the retries does.
  std::optional<Error> status_error;
  types::sea::StatementState execute_state = types::sea::StatementState::Succeeded;
  std::function<reader::RecordBatchPtr()> batch = [] { return int64_batch("x", {1, 2}); };
  // When set, execute_statement publishes its id and then waits for it (or the deadline).
  std::optional<util::runtime::CancelSignal> hold_execute;
  // When set, execute and submit wait for it before their id is known, as a slow first response
  // does; the wait goes on when the caller stops waiting.
  std::optional<util::runtime::CancelSignal> hold_first_response;
  std::chrono::milliseconds close_delay{0};
  std::atomic<int> closes_started{0};  // DELETEs gone out, answered or not
  // When set, close_statement waits for it before it records the close, as an unanswered DELETE.
  std::optional<util::runtime::CancelSignal> hold_close;
  bool hang_cancels = false;  // a cancel is never answered; only its caller giving up ends it

  // A result of one batch, or of none (an empty Utf8 column) when `batch` gives null.
  static reader::ResultReaderPtr reader_of(reader::RecordBatchPtr b) {
    if (!b) {
      return std::make_unique<reader::InMemoryReader>(columnar::schema({columnar::field("x", columnar::utf8())}),
                                                      std::vector<reader::RecordBatchPtr>{});
    }
    return std::make_unique<reader::InMemoryReader>(b->schema(), std::vector<reader::RecordBatchPtr>{b});
  }

  std::vector<std::string> closed_ids() {
    std::lock_guard lock(mutex);
    return closes;
  }
  std::vector<std::string> cancelled_ids() {
    std::lock_guard lock(mutex);
    return cancels;
  }
  std::vector<std::string> sent_requests() {
    std::lock_guard lock(mutex);
    return sent;
  }

  // What the real transport does when an id arrives: a cancel asked for before it is sent, a
  // caller that gave up waiting gets the id.
  void settle_arrival(client::transport::InFlightStatementId& in_flight, const std::string& id) {
    auto arrival = in_flight.observe(id);
    if (arrival.abandoned) {
      arrival.abandoned(id);
    } else if (arrival.cancel) {
      std::lock_guard lock(mutex);
      cancels.push_back(id);
    }
  }

  // The first answer of an execution: at once, or once hold_first_response fires. As with the real
  // transport, the id reaches the in-flight cell also after the caller stopped waiting; false when
  // `deadline` passed first.
  asio::awaitable<bool> first_response(client::transport::SharedInFlightStatementId in_flight, std::string id,
                                       std::optional<client::transport::MonotonicClock::time_point> deadline) {
    if (!hold_first_response) {
      if (in_flight) settle_arrival(*in_flight, id);
      co_return true;
    }
    util::runtime::CancelSignal answered;
    util::runtime::spawn_detached(co_await asio::this_coro::executor,
                                  answer_later(this, *hold_first_response, answered, in_flight, id), "fake answer");
    auto waiting = answered.wait();
    if (!deadline) {
      co_await std::move(waiting);
      co_return true;
    }
    auto race = util::runtime::race_deadline(std::move(waiting), *deadline);
    auto raced = co_await std::move(race);
    co_return raced.has_value();
  }
  static asio::awaitable<void> answer_later(FakeTransport* self, util::runtime::CancelSignal hold,
                                            util::runtime::CancelSignal answered,
                                            client::transport::SharedInFlightStatementId in_flight, std::string id) {
    auto waiting = hold.wait();
    co_await std::move(waiting);
    if (in_flight) self->settle_arrival(*in_flight, id);
    answered.cancel();
  }

  std::string debug_string() const override { return "FakeTransport"; }
  Task<std::string> create_session(std::optional<std::string>, std::optional<std::string>,
                                   std::map<std::string, std::string>) override {
    co_return std::string("session");
  }
  Task<void> delete_session() override { co_return Result<void>(); }

  Task<ExecuteResult> execute_statement(std::string, std::string, ExecuteOptions options,
                                        ExecutionTimeout timeout) override {
    const std::string id = "stmt-" + std::to_string(next_id++);
    auto first = first_response(options.in_flight_statement_id, id, timeout.deadline());
    if (!co_await std::move(first)) {
      co_return Error::timeout().context("Client query timeout expired").with_sql_state("HYT00");
    }
    {
      std::lock_guard lock(mutex);
      executed_options.push_back(options);
    }
    if (hold_execute) {
      // Named locals: GCC 12 mishandles class temporaries inside co_await operands.
      auto waiting = hold_execute->wait();
      if (auto deadline = timeout.deadline()) {
        auto race = util::runtime::race_deadline(std::move(waiting), *deadline);
        auto waited = co_await std::move(race);
        if (!waited) {
          co_return Error::timeout().context("Client query timeout expired").with_sql_state("HYT00").with_query_id(id);
        }
      } else {
        co_await std::move(waiting);
      }
    }
    if (fail_execute) co_return Error::sql_error().context("syntax error").with_query_id(id);
    ExecuteResult result;
    result.statement_id = id;
    result.status.state = execute_state;
    result.reader = reader_of(batch());
    co_return result;
  }
  Task<DirectOutcome> execute_statement_direct(std::string, std::string, ExecuteOptions) override {
    co_return Error::not_implemented();
  }
  Task<ExecuteResponse> submit_statement(std::string, std::string, ExecuteOptions options) override {
    ExecuteResponse response;
    response.statement_id = "stmt-" + std::to_string(next_id++);
    auto first = first_response(options.in_flight_statement_id, response.statement_id, std::nullopt);
    co_await std::move(first);
    response.status.state = types::sea::StatementState::Pending;
    {
      std::lock_guard lock(mutex);
      executed_options.push_back(options);
    }
    co_return response;
  }
  Task<std::optional<ExecuteResult>> completed_result(ExecuteResponse response, bool, client::transport::SharedCloseGate) override {
    if (!types::sea::is_terminal(response.status.state)) co_return std::optional<ExecuteResult>();
    ExecuteResult result;
    result.statement_id = response.statement_id;
    result.status = response.status;
    result.reader = reader_of(batch());
    co_return std::optional<ExecuteResult>(std::move(result));
  }
  Task<ExecuteResponse> statement_status(std::string statement_id, bool) override {
    ++status_calls;
    if (status_error) co_return *status_error;
    ExecuteResponse response;
    response.statement_id = statement_id;
    std::lock_guard lock(mutex);
    if (!status_script.empty()) {
      response.status.state = status_script.front();
      if (status_script.size() > 1) status_script.pop_front();
    }
    co_return response;
  }
  Task<ChunkLinksPage> get_result_chunks(std::string, std::int64_t, std::int64_t, bool, TransferPass,
                                         client::transport::UnansweredDrop) override {
    co_return Error::not_implemented();
  }
  Task<InlineChunkPage> get_inline_chunk(std::string, std::int64_t, std::int64_t, bool) override {
    co_return Error::not_implemented();
  }
  TransportConfig config() const override { return {}; }
  Task<void> cancel_statement(std::string statement_id, TransferPass) override {
    {
      std::lock_guard lock(mutex);
      cancels.push_back(statement_id);
      sent.push_back("cancel " + statement_id);
    }
    if (hang_cancels) {
      util::runtime::CancelSignal never;
      auto waiting = never.wait();
      co_await std::move(waiting);
    }
    co_return Result<void>();
  }
  // Catalog queries are not used by these tests.
  Task<ExecuteResult> list_catalogs(std::string) override { co_return Error::not_implemented(); }
  Task<ExecuteResult> list_schemas(std::string, Text, Text) override { co_return Error::not_implemented(); }
  Task<ExecuteResult> list_tables(std::string, Text, Text, Text, std::optional<std::vector<std::string>>) override {
    co_return Error::not_implemented();
  }
  Task<ExecuteResult> list_columns(std::string, Text, Text, Text, Text) override { co_return Error::not_implemented(); }
  Task<ExecuteResult> list_functions(std::string, Text, Text, Text) override { co_return Error::not_implemented(); }
  Task<ExecuteResult> list_procedures(std::string, Text, Text, Text) override { co_return Error::not_implemented(); }
  Task<ExecuteResult> list_procedure_columns(std::string, Text, Text, Text, Text) override { co_return Error::not_implemented(); }
  Task<ExecuteResult> list_primary_keys(std::string, std::string, std::string, std::string) override {
    co_return Error::not_implemented();
  }
  Task<ExecuteResult> list_foreign_keys(std::string, Text, Text, Text, std::string, std::string,
                                        std::string) override {
    co_return Error::not_implemented();
  }
  Task<void> close_statement(std::string statement_id, TransferPass) override {
    ++closes_started;
    if (close_delay.count() > 0) co_await util::runtime::sleep_for(close_delay);
    if (hold_close) {
      auto waiting = hold_close->wait();
      co_await std::move(waiting);
    }
    std::lock_guard lock(mutex);
    closes.push_back(statement_id);
    sent.push_back("close " + statement_id);
    if (fail_close) co_return Error::network_error().context("close failed");
    co_return Result<void>();
  }
};

// A session over a FakeTransport on a small private runtime; its background closes go through
// `lane` when given, else through the process's.
struct SessionFixture {
  std::shared_ptr<util::runtime::Runtime> runtime;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<timeout::TimeoutCleanupManager> cleanup = timeout::TimeoutCleanupManager::make_default();
  session::SharedSessionInner session;

  explicit SessionFixture(client::transport::SharedCloseLane lane = nullptr) {
    util::runtime::RuntimeOptions options;
    options.worker_threads = 2;
    runtime = *util::runtime::Runtime::build(options);
    // Every member named: -Wextra asks for those left at their defaults too.
    session::SessionSettings settings{.auth = *config::AuthConfig::pat("token", std::nullopt),
                                      .target = config::ConnectionTarget{"https://example.invalid", "wh", std::nullopt},
                                      .http = {},
                                      .tls = {},
                                      .proxy = {},
                                      .logging = {},
                                      .defaults = {},
                                      .driver_system_configuration = {},
                                      .telemetry = {},
                                      .client_result = {},
                                      .session_conf = {},
                                      .enable_geospatial_support = {}};
    session = std::make_shared<session::SessionInner>(runtime, logging::Span{}, nullptr, std::move(settings),
                                                      "session", transport, cleanup,
                                                      telemetry::runtime::noop_connection_telemetry(), false,
                                                      std::move(lane));
    session->closed().store(true);  // no server session to delete at the end
    idle_holders_ = transport.use_count();
  }

  template <class T>
  T run(util::runtime::Awaitable<T> op) {
    return util::runtime::block_on(*runtime, std::move(op));
  }

  // Waits until background tasks have recorded `count` closes.
  bool wait_for_closes(std::size_t count) {
    return quorvantel::testing::eventually([&] { return transport->closed_ids().size() >= count; });
  }
  bool wait_for_cancels(std::size_t count) {
    return quorvantel::testing::eventually([&] { return transport->cancelled_ids().size() >= count; });
  }
  // Waits until no background task (a close, a cancel, a clean-up) still holds the transport: all
  // it was going to record is recorded, so what the transport shows afterwards is final.
  bool settled() {
    return quorvantel::testing::eventually([&] { return transport.use_count() == idle_holders_; });
  }

 private:
  long idle_holders_ = 0;
};

}  // namespace quorvantel_sql_kernel::statement::testing
