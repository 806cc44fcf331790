/*
 * Runs a session's SQL statements, waiting for the result or only submitting, and cancels them.
 * Both paths take an in-flight cell from the slot, retire the previous execution's handles, turn
 * the spec into request options, and send the request under a guard that cancels the server
 * statement if the dispatch ends early. Once the response brings an id, the guard is defused and
 * the id, validity flag, closed flag and close gate are stored, so that the next execution can
 * retire them in turn. Cancellers on other threads reach an execution through the slot's current
 * cell.
 */
#include "statement/statement.h"

#include "logging/log.h"
#include "client/transport/timeout.h"

namespace quorvantel_sql_kernel::statement {

using logging::field;
using telemetry::models::OperationType;
using telemetry::models::StatementType;

Task<bool> StatementCanceller::cancel() const {
  bool remembered = false;
  bool ends_wait = false;
  // Taken once and used throughout: a later begin() may put a new cell in the slot, and the id and
  // the close gate must belong to the same execution.
  SharedInFlightStatementId execution = slot_->current();
  std::optional<std::string> id = execution->request_cancel(&remembered, &ends_wait);
  {
    // The span is thread-local: entered only around code that does not suspend.
    logging::SpanScope in_session(session_->span());
    if (!id) {
      // Without an id the two flags tell three cases apart, and ends_wait is tested first because
      // it is the more specific one.
      if (ends_wait) {
        KERNEL_LOG_DEBUG(
            "statement cancel requested after the server statement ended, while its result is opened; the execute "
            "ends and closes the statement");
      } else if (remembered) {
        KERNEL_LOG_DEBUG(
            "statement cancel requested before the server statement id is known; it is sent as soon as the id "
            "arrives");
      } else {
        KERNEL_LOG_DEBUG(
            "statement cancel requested, but no server statement id observed yet; no-op (nothing executed, or still "
            "in the initial submit round-trip)");
      }
      co_return false;
    }
    KERNEL_LOG_DEBUG("dispatching statement cancel RPC", field("statement_id", *id));
  }
  // The execution's own gate goes along, so the cancel can be held back once that statement's
  // close has begun; the result is then false rather than an error.
  auto cancelling = session_->cancel_statement(*id, execution->close_gate());
  Result<bool> cancelled = co_await std::move(cancelling);
  if (!cancelled) co_return std::move(cancelled).error();
  if (!*cancelled) {
    logging::SpanScope in_session(session_->span());
    KERNEL_LOG_DEBUG("statement cancel requested after the statement's close began; nothing sent",
                     field("statement_id", *id));
  }
  co_return *cancelled;
}

// Runs on an early co_return of a dispatch and also when its suspended coroutine frame is
// destroyed. defuse() leaves state_ null, so a defused guard stops at the first test.
MidExecuteCancelGuard::~MidExecuteCancelGuard() {
  if (!state_ || state_->defused) return;
  std::optional<std::string> id = state_->slot->get();
  if (!id) return;
  // Best effort, not reported.
  state_->session->spawn_statement_cancel(std::move(*id), state_->slot->close_gate(), nullptr, "mid-execute cancel");
}

Statement::Statement(session::SharedSessionInner session)
    : session_(std::move(session)), inflight_slot_(std::make_shared<InFlightSlot>()) {}

// Only marks the latest result handle invalid. No close is sent from here, unlike in
// invalidate_prior().
Statement::~Statement() {
  if (validity_) validity_->invalidate();
}

void Statement::set_sql(std::string sql) {
  spec_.sql = std::move(sql);
  spec_.positional.clear();
  spec_.named.clear();
  spec_.raw_parameters.clear();
}

void Statement::set_query_tags(std::string text) {
  if (text.empty()) {
    spec_.statement_conf.erase(std::string(kQueryTagsConfKey));
  } else {
    spec_.statement_conf[std::string(kQueryTagsConfKey)] = std::move(text);
  }
}

// An empty name becomes no name, so the parameter counts as positional when prepare_for_dispatch()
// checks for a mix. The ordinal stays unset until then.
void Statement::bind_raw(std::optional<std::string> name, std::string sql_type, std::optional<std::string> value) {
  if (name && name->empty()) name.reset();
  spec_.raw_parameters.push_back(StatementParameter{std::move(name), std::nullopt, std::move(sql_type), std::move(value)});
}

// Validates the spec and copies it into request options. The spec is left as it was, so the same
// statement can be executed again with the same parameters.
Result<std::pair<std::string, ExecuteOptions>> Statement::prepare_for_dispatch(std::optional<std::string> wait_timeout) const {
  if (!spec_.sql) return Error::invalid_argument().context("StatementSpec.sql must be set before execute()");
  if (!spec_.positional.empty() && !spec_.named.empty()) {
    return Error::invalid_argument().context("positional and named parameters are mutually exclusive; pass only one");
  }
  if (!spec_.raw_parameters.empty() && (!spec_.positional.empty() || !spec_.named.empty())) {
    return Error::invalid_argument().context("raw parameters cannot be mixed with positional/named TypedValue params");
  }
  ExecuteOptions options;
  options.row_limit = spec_.row_limit;
  // Only submit() passes a wait time. execute_with() passes none and leaves both wait options at
  // their defaults.
  if (wait_timeout) {
    options.wait_timeout = std::move(wait_timeout);
    options.on_wait_timeout = "CONTINUE";
  }
  // Ordinals are 1-based: the value at index 0 is sent as parameter 1.
  for (std::size_t i = 0; i < spec_.positional.size(); ++i) {
    KERNEL_TRY_ASSIGN(StatementParameter parameter,
                      positional_parameter(static_cast<std::int32_t>(i + 1), spec_.positional[i]));
    options.parameters.push_back(std::move(parameter));
  }
  for (const auto& [name, value] : spec_.named) {
    KERNEL_TRY_ASSIGN(StatementParameter parameter, named_parameter(name, value));
    options.parameters.push_back(std::move(parameter));
  }
  bool any_named = false;
  bool any_unnamed = false;
  // The conditional picks which of the two flags is set, so after the loop both are true only if
  // named and unnamed parameters were mixed.
  for (const auto& raw : spec_.raw_parameters) (raw.name ? any_named : any_unnamed) = true;
  if (any_named && any_unnamed) {
    return Error::invalid_argument().context(
        "positional and named raw parameters are mutually exclusive; pass only one");
  }
  std::int32_t ordinal = 0;
  // Iterates by value, so ordinals are written to the copies only. Three unnamed parameters get 1,
  // 2 and 3 in bind order, and get the same numbers at the next execution.
  for (StatementParameter raw : spec_.raw_parameters) {
    if (!raw.name) raw.ordinal = ++ordinal;
    options.parameters.push_back(std::move(raw));
  }
  if (auto tags = spec_.statement_conf.find(std::string(kQueryTagsConfKey)); tags != spec_.statement_conf.end()) {
    options.query_tags = parse_query_tags(tags->second);
  }
  return std::make_pair(*spec_.sql, std::move(options));
}

std::shared_ptr<telemetry::statement::StatementOperationObserver> Statement::statement_telemetry(
    OperationType operation) const {
  return telemetry::statement::new_statement_observer(session_->telemetry(), StatementType::SQL, operation);
}

// Retires the previous execution: its result handle becomes invalid and its server statement is
// closed in the background. With no previous execution it does nothing, so a repeated call is
// harmless.
void Statement::invalidate_prior() {
  if (validity_) {
    validity_->invalidate();
    validity_.reset();
  }
  bool was_closed = false;
  if (closed_) {
    // The flag is shared with the result handle. The exchange claims the close in one step: if the
    // flag was already set, no second close is sent.
    was_closed = closed_->exchange(true);
    closed_.reset();
  }
  client::transport::SharedCloseGate gate = std::move(close_gate_);
  close_gate_.reset();
  std::optional<std::string> previous = std::move(last_statement_id_);
  // A moved-from optional still holds a value, so without this reset the next call would find an
  // id and try to close it.
  last_statement_id_.reset();
  if (!previous || was_closed) return;
  session_->spawn_statement_close(std::move(*previous),
                                  "auto-close of prior statement failed; will be reclaimed by session close",
                                  "prior statement close", std::move(gate));
}

// Wraps the dispatch so that the cell is finished on success and on failure alike. The observer is
// finalized here only for an error; on success it has been attached to the result stream.
Task<std::unique_ptr<ExecutedStatement>> Statement::execute_with(ExecutionTimeout timeout) {
  // Returns the cell that begin_execution() announced if nothing has used it yet, so a cancel made
  // before this task started still counts.
  SharedInFlightStatementId in_flight = inflight_slot_->begin();
  Observer observer = statement_telemetry(OperationType::EXECUTE_STATEMENT);
  Result<std::unique_ptr<ExecutedStatement>> executed = co_await dispatch_execute(timeout, observer, in_flight);
  in_flight->finish();
  if (!executed) observer->finalize(&executed.error());
  co_return executed;
}

// Either the id is already in the cell and the clean-up starts now, or a callback is left there
// for its arrival. The callback owns the session, the gate and the request count and does not
// touch this Statement, which may be gone by then.
void Statement::clean_up_when_known(const SharedInFlightStatementId& in_flight) {
  auto session = session_;
  auto gate = in_flight->close_gate();
  // Counted while the id is awaited: the session's delete waits for the clean-up it leads to.
  auto counted = session_->count_statement_request();
  std::optional<std::string> known = in_flight->abandon(
      [session, gate, counted](const std::string& id) { session->dispatch_timeout_cleanup(id, gate); });
  if (known) {
    session_->dispatch_timeout_cleanup(known, gate);
    return;
  }
  logging::SpanScope in_session(session_->span());
  KERNEL_LOG_DEBUG(
      "client query timeout expired before the server statement id was known; the statement is cancelled and "
      "closed once the id arrives");
}

Task<std::unique_ptr<ExecutedStatement>> Statement::dispatch_execute(ExecutionTimeout timeout, Observer observer,
                                                                     SharedInFlightStatementId in_flight) {
  // Comes before the spec is checked, so a refused execution also invalidates the previous result.
  invalidate_prior();
  auto prepared = prepare_for_dispatch(std::nullopt);
  if (!prepared) co_return std::move(prepared).error();
  auto [sql, options] = std::move(prepared).value();
  auto cancel_state = std::make_shared<MidExecuteCancelState>(session_, in_flight);
  MidExecuteCancelGuard guard(cancel_state);
  // The request and the guard share this cell, so an id recorded during the request is the one the
  // guard would cancel.
  options.in_flight_statement_id = in_flight;

  Result<client::transport::ExecuteResult> executed =
      co_await session_->transport()->execute_statement(session_->session_id(), std::move(sql), std::move(options), timeout);
  if (!executed) {
    Error error = std::move(executed).error();
    if (timeout::is_client_query_timeout(error)) {
      // The transport gave up waiting; the server statement still runs: cancel and close it in
      // the background, now or once its id arrives.
      guard.defuse();
      // An error that carries the id allows an immediate clean-up; otherwise the cell has to
      // supply it.
      if (error.query_id) {
        session_->dispatch_timeout_cleanup(error.query_id, in_flight->close_gate());
      } else {
        clean_up_when_known(in_flight);
      }
    } else if (in_flight->ended()) {
      // The service ended the statement (it failed or was cancelled there) and the transport has
      // closed it: nothing is left to cancel.
      guard.defuse();
    }
    co_return error;  // an undefused guard sends a cancel for the id in the slot
  }
  client::transport::ExecuteResult result = std::move(executed).value();
  observer->on_statement_submitted(result.statement_id);
  observer->on_result_metadata(result.telemetry_result_format, result.telemetry_is_compressed);
  cancel_state->observe(result.statement_id);
  guard.defuse();

  ValidityFlag validity;
  // Starts true when the server reports the statement as already closed, and invalidate_prior()
  // then sends no close for it.
  auto closed = std::make_shared<std::atomic<bool>>(result.status.state == types::sea::StatementState::Closed);
  // The handles are stored before the result is opened. If opening fails below, the guard is
  // already defused, but the next execution still finds the id here and closes the statement.
  last_statement_id_ = result.statement_id;
  validity_ = validity;
  closed_ = closed;
  close_gate_ = in_flight->close_gate();

  Result<std::unique_ptr<result_stream::ResultStream>> stream =
      co_await result_stream::ResultStream::open_reader(std::move(result.reader));
  if (!stream) co_return std::move(stream).error();
  (*stream)->attach_telemetry(observer);
  types::sea::StatementStatus status = std::move(result.status);
  // When the status has no modified-row count, it is taken from the result stream. It may still be
  // empty afterwards.
  if (!status.num_modified_rows) {
    Result<std::optional<std::int64_t>> count = co_await (*stream)->take_dml_count();
    if (!count) co_return std::move(count).error();
    status.num_modified_rows = *count;
  }
  co_return std::make_unique<ExecutedStatement>(std::move(status), std::move(result.statement_id),
                                                std::move(stream).value(), session_, std::move(validity),
                                                std::move(closed), in_flight->close_gate());
}

Task<std::unique_ptr<ExecutedAsyncStatement>> Statement::submit(ExecutionTimeout timeout) {
  SharedInFlightStatementId in_flight = inflight_slot_->begin();
  Observer observer = statement_telemetry(OperationType::EXECUTE_STATEMENT_ASYNC);
  Result<std::unique_ptr<ExecutedAsyncStatement>> submitted = co_await dispatch_submit(timeout, observer, in_flight);
  in_flight->finish();
  if (!submitted) observer->finalize(&submitted.error());
  co_return submitted;
}

Task<std::unique_ptr<ExecutedAsyncStatement>> Statement::dispatch_submit(ExecutionTimeout timeout, Observer observer,
                                                                         SharedInFlightStatementId in_flight) {
  invalidate_prior();
  // A zero wait together with the CONTINUE that prepare_for_dispatch() adds: the server answers
  // without waiting for completion and keeps the statement running.
  auto prepared = prepare_for_dispatch(std::string("0s"));
  if (!prepared) co_return std::move(prepared).error();
  auto [sql, options] = std::move(prepared).value();
  auto cancel_state = std::make_shared<MidExecuteCancelState>(session_, in_flight);
  MidExecuteCancelGuard guard(cancel_state);
  options.in_flight_statement_id = in_flight;

  // A placeholder, since a Result needs an initial value; both branches below overwrite it or
  // return.
  Result<client::transport::ExecuteResponse> response = Error::internal();
  if (auto deadline = timeout.deadline()) {
    // Already expired: the deadline has won the race before it starts. Sending now could leave a
    // server statement behind whose id the caller never learns.
    if (timeout::Clock::now() >= *deadline) co_return timeout::client_query_timeout_error(std::nullopt);
    // Named locals: GCC 12 mishandles class temporaries inside co_await operands.
    auto request = session_->transport()->submit_statement(session_->session_id(), std::move(sql), std::move(options));
    auto race = util::runtime::race_deadline(std::move(request), *deadline);
    auto raced = co_await std::move(race);
    // An empty outer value means that the deadline won. A failed request arrives as a value
    // holding an error and is handled after the branches.
    if (!raced) {
      // The request itself goes on: the statement it starts is cancelled and closed once its id
      // arrives.
      guard.defuse();
      clean_up_when_known(in_flight);
      co_return timeout::client_query_timeout_error(std::nullopt);
    }
    response = std::move(*raced);
  } else {
    response = co_await session_->transport()->submit_statement(session_->session_id(), std::move(sql), std::move(options));
  }
  // The guard is still armed here, so if the cell already holds an id, a cancel for it is sent on
  // the way out.
  if (!response) co_return std::move(response).error();

  observer->on_statement_submitted(response->statement_id);
  cancel_state->observe(response->statement_id);
  guard.defuse();
  ValidityFlag validity;
  auto closed = std::make_shared<std::atomic<bool>>(false);
  last_statement_id_ = response->statement_id;
  validity_ = validity;
  closed_ = closed;
  close_gate_ = in_flight->close_gate();
  // The observer and the timeout move on to the async handle, which is why submit() finalizes the
  // observer only on failure. The id is copied because last_statement_id_ keeps its own for the
  // later close.
  co_return ExecutedAsyncStatement::create(session_, response->statement_id, std::move(validity), std::move(closed),
                                           std::move(response->status), std::move(observer), timeout, close_gate_);
}

}  // namespace quorvantel_sql_kernel::statement
