// Synchronous execution: one execute request, fixed-rate status polls to a terminal state, the
// client deadline with its grace for a poll in flight, the result reader and the clean-up.
#include <asio/experimental/awaitable_operators.hpp>

#include "client/sea/sea_rest_transport.h"
#include "logging/log.h"
#include "types/result_reader.h"
#include "client/transport/result_opening.h"
#include "client/transport/timeout.h"

namespace quorvantel_sql_kernel::client::sea {

namespace {

// The caller's deadline passing here is worth another attempt, unlike the statement layer's own time-out,
// so the same HYT00 error goes out marked retryable.
kernel_error::Error rest_deadline_error(const std::optional<std::string>& statement_id) {
  return statement::timeout::client_query_timeout_error(statement_id).with_retryable(true);
}

}  // namespace

// State of one execution, shared between the execution task and its deadline timer.
struct SeaRestTransport::Execution {
  enum class FailedAt { Nowhere, Execute, Wait, Terminal };

  Execution(ExecutionTimeout t, std::string sid, std::string sql, ExecuteOptions opts,
            std::optional<MetadataOperationType> op, http::RequestType kind)
      : timeout(t),
        session_id(std::move(sid)),
        statement(std::move(sql)),
        options(std::move(opts)),
        metadata_operation(op),
        request_kind(kind) {}

  ExecutionTimeout timeout;
  std::string session_id;
  std::string statement;
  ExecuteOptions options;
  std::optional<MetadataOperationType> metadata_operation;
  http::RequestType request_kind;

  std::atomic<bool> status_poll_in_flight{false};

  // Outcome of the task.
  std::string statement_id;
  bool polled = false;
  std::optional<ExecuteResponse> terminal;
  std::optional<Error> error;
  FailedAt failed_at = FailedAt::Nowhere;
};

Task<ExecuteResult> SeaRestTransport::execute_statement(std::string session_id, std::string statement,
                                                        ExecuteOptions options, ExecutionTimeout timeout) {
  auto task = execute_and_read(timeout, std::move(session_id), std::move(statement), std::move(options), std::nullopt,
                               http::RequestType::ExecuteStatement);
  co_return co_await std::move(task);
}

asio::awaitable<void> SeaRestTransport::run_execution(std::shared_ptr<Execution> execution) {
  // The request publishes the id to the in-flight cell as soon as it answers, so a concurrent
  // cancel or the deadline clean-up can find the statement.
  auto request = send_execute_request(execution->session_id, execution->statement, execution->options,
                                      execution->metadata_operation, execution->request_kind);
  auto answer = co_await std::move(request);
  if (!answer) {
    execution->error = std::move(answer).error();
    execution->failed_at = Execution::FailedAt::Execute;
    co_return;
  }
  execution->statement_id = answer->statement_id;

  auto waiting = wait_for_terminal(std::move(*answer), execution);
  auto terminal = co_await std::move(waiting);
  if (!terminal) {
    execution->error = std::move(terminal).error();
    execution->failed_at = Execution::FailedAt::Wait;
    co_return;
  }
  if (const auto& in_flight = execution->options.in_flight_statement_id) in_flight->mark_ended();
  TerminalOutcome outcome = terminal_outcome(std::move(*terminal));
  if (outcome.kind == TerminalOutcome::Kind::Failed) {
    execution->error = std::move(outcome.error);
    execution->failed_at = Execution::FailedAt::Terminal;
    co_return;
  }
  execution->terminal = std::move(outcome.response);
}

Task<ExecuteResponse> SeaRestTransport::wait_for_terminal(ExecuteResponse current,
                                                          std::shared_ptr<Execution> execution) {
  const auto start = transport::MonotonicClock::now();
  if (types::sea::is_terminal(current.status.state)) co_return std::move(current);

  const std::string statement_id = current.statement_id;
  const auto deadline = execution->timeout.deadline();
  auto deadline_passed = [&] { return deadline && transport::MonotonicClock::now() >= *deadline; };
  auto deadline_error = [&] { return rest_deadline_error(statement_id.empty() ? std::nullopt : std::optional<std::string>(statement_id)); };

  while (true) {
    if (execution->timeout.is_transport_default() && transport::MonotonicClock::now() - start > config_.poll_timeout) {
      co_return Error::timeout().with_retryable(true).context("Statement execution timed out");
    }
    if (deadline_passed()) co_return deadline_error();
    auto pause = util::runtime::sleep_for(config_.poll_interval);
    co_await std::move(pause);
    if (deadline_passed()) co_return deadline_error();

    KERNEL_LOG_DEBUG("Polling statement status", logging::field("statement_id", statement_id),
                     logging::field("state", types::sea::state_name(current.status.state)));
    execution->status_poll_in_flight = true;
    auto poll = get_statement_status_raw(statement_id, false);
    auto polled = co_await std::move(poll);
    execution->status_poll_in_flight = false;
    if (!polled) co_return std::move(polled).error();

    current = std::move(*polled);
    execution->polled = true;
    if (types::sea::is_terminal(current.status.state)) co_return std::move(current);
  }
}

namespace {

// Fires at the deadline, or at the deadline plus the grace when a status poll is in flight then.
// `poll_in_flight` belongs to the execution, which outlives the race.
asio::awaitable<void> deadline_timer(transport::MonotonicClock::time_point deadline, std::chrono::milliseconds grace,
                                     const std::atomic<bool>& poll_in_flight) {
  auto until_deadline = util::runtime::sleep_until(deadline);
  co_await std::move(until_deadline);
  if (!poll_in_flight) co_return;
  auto grace_end = deadline;
  if (deadline <= transport::MonotonicClock::time_point::max() - grace) grace_end = deadline + grace;
  auto until_grace_end = util::runtime::sleep_until(grace_end);
  co_await std::move(until_grace_end);
}

}  // namespace

Task<ExecuteResult> SeaRestTransport::execute_and_read(ExecutionTimeout timeout, std::string session_id,
                                                       std::string statement, ExecuteOptions options,
                                                       std::optional<MetadataOperationType> metadata_operation,
                                                       http::RequestType request_kind) {
  using namespace asio::experimental::awaitable_operators;
  auto execution = std::make_shared<Execution>(timeout, std::move(session_id), std::move(statement),
                                               std::move(options), metadata_operation, request_kind);
  if (auto deadline = timeout.deadline()) {
    auto task = run_execution(execution);
    auto timer = deadline_timer(*deadline, deadline_grace_, execution->status_poll_in_flight);
    auto raced = co_await (std::move(task) || std::move(timer));
    if (raced.index() == 1) {
      co_return rest_deadline_error(timeout_query_id(execution->options));
    }
  } else {
    auto task = run_execution(execution);
    co_await std::move(task);
  }

  const std::string& statement_id = execution->statement_id;
  const auto& in_flight = execution->options.in_flight_statement_id;
  const transport::SharedCloseGate gate = in_flight ? in_flight->close_gate() : nullptr;
  switch (execution->failed_at) {
    case Execution::FailedAt::Execute:
      co_return std::move(*execution->error);
    case Execution::FailedAt::Wait: {
      if (!statement::timeout::is_client_query_timeout(*execution->error)) {
        auto close = close_orphaned_statement(statement_id, "wait_for_terminal", gate);
        co_await std::move(close);
      }
      co_return std::move(*execution->error);
    }
    case Execution::FailedAt::Terminal: {
      auto close = close_orphaned_statement(statement_id, "terminal_outcome", gate);
      co_await std::move(close);
      co_return std::move(*execution->error);
    }
    case Execution::FailedAt::Nowhere:
      break;
  }

  // Opening the result is part of the wait: for a result of links it downloads the first chunk,
  // whose link may itself have to be asked for. The deadline and a cancel bound it as they bound the
  // wait for the statement; a reader given up on is closed, its transfers ended, before this returns.
  auto factory = reader_factory();
  if (!factory) co_return std::move(factory).error();
  auto opening = open_result(execution, std::move(*factory));
  std::optional<util::runtime::CancelSignal> cancelled;
  if (in_flight) cancelled = in_flight->opening_cancelled();
  auto bounded = transport::open_within(std::move(opening), timeout.deadline(), std::move(cancelled));
  auto opened = co_await std::move(bounded);
  if (opened.index() == 1) {
    // Past the deadline the statement layer cancels and closes the statement in the background.
    if (std::get<1>(opened) == transport::OpenStop::Deadline) co_return rest_deadline_error(statement_id);
    auto close = close_orphaned_statement(statement_id, "open_result", gate);
    co_await std::move(close);
    co_return transport::opening_cancelled_error(statement_id);
  }
  Result<std::unique_ptr<reader::ResultReader>> reader = std::move(std::get<0>(opened));
  if (!reader) {
    auto close = close_orphaned_statement(statement_id, "create_reader", gate);
    co_await std::move(close);
    co_return std::move(reader).error();
  }
  co_return assemble_result(std::move(*execution->terminal), std::move(*reader));
}

Task<std::unique_ptr<reader::ResultReader>> SeaRestTransport::open_result(
    std::shared_ptr<Execution> execution, std::shared_ptr<ReaderFactory> factory) {
  ExecuteResponse& response = *execution->terminal;
  if (execution->polled) {
    auto count = read_dml_count(response, false);
    co_await std::move(count);
  }
  const auto& in_flight = execution->options.in_flight_statement_id;
  auto create = factory->create_reader(execution->statement_id, response, false,
                                       in_flight ? in_flight->close_gate() : nullptr);
  co_return co_await std::move(create);
}

namespace {

constexpr const char* kOrphanCloseFailed =
    "execute_and_read: orphan-close failed; statement may linger until SQL Gateway CommandInactivityTimeout";

}  // namespace

const char* SeaRestTransport::orphan_close_failed_warning() { return kOrphanCloseFailed; }

asio::awaitable<void> SeaRestTransport::close_orphaned_statement(std::string statement_id, std::string_view phase,
                                                                 transport::SharedCloseGate gate) {
  if (statement_id.empty()) co_return;
  KERNEL_LOG_DEBUG("execute_and_read: closing orphaned statement after failure",
                   logging::field("statement_id", statement_id), logging::field("phase", phase));
  if (gate) gate->begin_close();
  OrphanCloser closer;
  {
    std::lock_guard lock(cells_mutex_);
    closer = orphan_closer_;
  }
  if (closer) {
    closer(std::move(statement_id), std::move(gate));
    co_return;
  }
  // A transport used without a session: through the process's lane all the same, on the runtime
  // running this task (none: nothing is sent, and the service's expiry ends the statement).
  auto runtime = util::runtime::Runtime::current_or_global();
  transport::BackgroundClose close{.runtime = runtime ? *runtime : util::runtime::RuntimeHandle(),
                                   .transport = shared_from_this(),
                                   .statement_id = std::move(statement_id),
                                   .counted = nullptr,
                                   .abandoned = {},
                                   .failure_warning = kOrphanCloseFailed};
  transport::close_through_gate(std::move(close), std::move(gate), transport::BackgroundCloseLane::process(),
                                "orphaned statement close");
}

}  // namespace quorvantel_sql_kernel::client::sea
