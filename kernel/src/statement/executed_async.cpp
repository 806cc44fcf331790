/*
 * Drives a statement that was submitted to run on the server: polls its state, opens its result,
 * and cancels or closes it. status() stores the newest state and, once there is a result, the
 * whole response, which fetch_result() takes instead of asking again; await_result() loops over
 * the first and ends with the second. The submitter's handle owns the statement, while views made
 * for other readers may only read it. Handle and views share a flag that stops the views once the
 * owner has closed, and an atomic exchange on closed_ lets a single close start. An expired
 * deadline leads to one clean-up that takes the place of that close.
 */
#include "statement/executed_async.h"

#include "logging/log.h"
#include "client/transport/result_opening.h"
#include "client/transport/timeout.h"

namespace quorvantel_sql_kernel::statement {

using client::transport::ExecuteResponse;
using kernel_error::format_text;
using logging::field;
using types::sea::StatementState;

namespace {

constexpr const char* kOwnerClosedMessage = "the owning asynchronous statement has been closed or dropped";

bool is_terminal_state(StatementState state) { return types::sea::is_terminal(state); }

// The cancel request of a submitted statement; none once the service has ended the statement
// before its result was handed out (the fetch waiting for it ends and closes the statement, so a
// cancel sent now could reach the service after the close), and none once its close has begun.
Task<void> send_cancel(std::string statement_id, session::SharedSessionInner session,
                       client::transport::SharedInFlightStatementId in_flight) {
  // Stays null for a handle without in-flight state; otherwise it is the gate the statement's
  // close also uses, which is how a cancel learns that the close has begun.
  client::transport::SharedCloseGate gate;
  if (in_flight) {
    bool ends_wait = false;
    if (!in_flight->request_cancel(nullptr, &ends_wait)) {
      KERNEL_LOG_DEBUG("cancel of a submitted statement that has ended on the server: its result's opening ends",
                       field("statement_id", statement_id));
      co_return Result<void>();
    }
    gate = in_flight->close_gate();
  }
  auto cancelling = session->cancel_statement(statement_id, std::move(gate));
  Result<bool> cancelled = co_await std::move(cancelling);
  if (!cancelled) co_return std::move(cancelled).error();
  // False means that the close came first. The statement is going away anyway, so the caller sees
  // success.
  if (!*cancelled) {
    KERNEL_LOG_DEBUG("cancel of a submitted statement whose close has begun: nothing sent",
                     field("statement_id", statement_id));
  }
  co_return Result<void>();
}

}  // namespace

// Runs undefused when the waiting coroutine is destroyed while suspended. A destructor cannot
// await, so the cancel is handed to the session to run in the background.
AwaitResultCancelGuard::~AwaitResultCancelGuard() {
  if (defused_ || !session_) return;
  session_->spawn_statement_cancel(statement_id_, close_gate_, "fire-and-forget cancel_statement on await_result drop failed",
                                   "await_result cancel");
}

Task<void> ExecutedAsyncCanceller::cancel() const {
  if (auto valid = validity_.check(); !valid) co_return std::move(valid).error();
  if (!owned_) {
    co_return Error::invalid_argument().context(
        "cancel() is not permitted on a canceller derived from an attached (read-only) ExecutedAsyncStatement; the "
        "statement is owned by whoever submitted it");
  }
  // send_cancel takes its arguments by value, so the request keeps its own copies of the id, the
  // session and the in-flight state while it is suspended.
  auto cancelling = send_cancel(statement_id_, session_, in_flight_);
  co_return co_await std::move(cancelling);
}

std::unique_ptr<ExecutedAsyncStatement> ExecutedAsyncStatement::create(
    session::SharedSessionInner session, std::string statement_id, ValidityFlag validity, SharedFlag closed,
    types::sea::StatementStatus initial_status, std::shared_ptr<StatementOperationObserver> observer,
    const client::transport::ExecutionTimeout& timeout, client::transport::SharedCloseGate close_gate) {
  std::unique_ptr<ExecutedAsyncStatement> handle(new ExecutedAsyncStatement());
  handle->statement_id_ = std::move(statement_id);
  // Fixed once here, so that every later poll and the opening of the result are measured against
  // the same instant.
  handle->deadline_ = timeout.deadline();
  handle->session_ = std::move(session);
  handle->validity_ = std::move(validity);
  handle->closed_ = std::move(closed);
  // reader() hands this same flag to its views, so closing the owner ends their reads too.
  handle->owner_closed_ = std::make_shared<std::atomic<bool>>(false);
  // Must be read before the status is moved into the handle just below.
  handle->terminal_seen_ = is_terminal_state(initial_status.state);
  handle->latest_status_ = std::move(initial_status);
  handle->observer_ = observer ? std::move(observer) : telemetry::statement::noop_statement_observer();
  handle->owned_ = true;
  // Reuses the caller's gate when there is one, so that this handle's cancels and close are
  // ordered with whatever else goes through it.
  handle->in_flight_ = close_gate ? std::make_shared<client::transport::InFlightStatementId>(std::move(close_gate))
                                  : std::make_shared<client::transport::InFlightStatementId>();
  handle->in_flight_->observe(handle->statement_id_);
  // A statement that is already terminal on submission is marked at once, as no poll may follow to
  // do it.
  if (handle->terminal_seen_) handle->note_ended();
  return handle;
}

// The view gets no in-flight state and no deadline: it has no gate to pass on, and its polls are
// not raced against a limit. Its owner_closed_ is a flag of its own, so a close by the submitter
// is not seen through it.
std::unique_ptr<ExecutedAsyncStatement> ExecutedAsyncStatement::create_attached(session::SharedSessionInner session,
                                                                               std::string statement_id,
                                                                               types::sea::StatementStatus status) {
  std::unique_ptr<ExecutedAsyncStatement> view(new ExecutedAsyncStatement());
  view->statement_id_ = std::move(statement_id);
  view->session_ = std::move(session);
  view->closed_ = std::make_shared<std::atomic<bool>>(true);  // a view never closes the statement
  view->owner_closed_ = std::make_shared<std::atomic<bool>>(false);
  view->terminal_seen_ = is_terminal_state(status.state);
  view->latest_status_ = std::move(status);
  view->observer_ = telemetry::statement::noop_statement_observer();
  view->attached_ = true;
  return view;
}

ExecutedAsyncStatement::~ExecutedAsyncStatement() {
  // The flag goes up before the close is started, so that views refuse further reads first.
  if (owned_) mark_owner_closed();
  // Once the result has been handed out, the stream carries the observer, and ending the telemetry
  // is no longer this handle's task.
  if (!result_taken_) observer_->finalize(nullptr);
  spawn_close_if_open();
}

void ExecutedAsyncStatement::spawn_close_if_open() {
  // The exchange lets one caller through, whichever of close(), the destructor or another holder
  // of the shared flag comes first. Views start with the flag set and so never pass.
  if (!closed_ || closed_->exchange(true)) return;
  session_->spawn_statement_close(statement_id_,
                                  "fire-and-forget close_statement on ExecutedAsyncStatement::Drop failed; "
                                  "server-side resource reclaimed when the session closes",
                                  "async statement close", close_gate());
}

void ExecutedAsyncStatement::note_ended() {
  if (in_flight_) in_flight_->mark_ended();
}

client::transport::SharedCloseGate ExecutedAsyncStatement::close_gate() const {
  return in_flight_ ? in_flight_->close_gate() : nullptr;
}

// Refuses further reads through the owner once its statement is closed. Views are exempt because
// their closed_ is true from the start and would refuse everything.
std::optional<Error> ExecutedAsyncStatement::closed_refusal() {
  if (!owned_) return std::nullopt;
  const auto gate = close_gate();
  // The gate is asked as well because a close can begin through it without this handle's flag
  // having been set.
  if (!closed_->load() && !(gate && gate->closing())) return std::nullopt;
  // After a time-out the caller keeps getting the time-out error, not a message about a closed
  // handle.
  if (timeout_fired_.load()) return expire_client_query_timeout();
  return Error::invalid_statement_handle()
      .format("statement {} has been closed; nothing more of it can be read", statement_id_)
      .with_query_id(statement_id_);
}

void ExecutedAsyncStatement::mark_owner_closed() {
  // The flag must be set before the clearing. A response stored earlier is then removed by the
  // clearing, and one arriving later finds the flag set under pending_mutex_ and is not stored;
  // the other order would leave a gap between the two.
  owner_closed_->store(true);
  clear_pending_result();
}

Result<void> ExecutedAsyncStatement::check_read_validity() const {
  KERNEL_TRY(validity_.check());
  // Tests the views only; the owner's own closed state is covered by closed_refusal().
  if (!owned_ && owner_closed_->load()) {
    return Error::invalid_statement_handle().context(kOwnerClosedMessage).with_query_id(statement_id_);
  }
  return {};
}

std::optional<std::int64_t> ExecutedAsyncStatement::num_modified_rows() const {
  std::lock_guard lock(status_mutex_);
  return latest_status_.num_modified_rows;
}

Result<std::optional<std::int64_t>> ExecutedAsyncStatement::try_num_modified_rows() const {
  KERNEL_TRY(check_read_validity());
  std::optional<std::int64_t> rows = num_modified_rows();
  // Checked again so that a close which came in while the count was read is reported instead of
  // the count.
  KERNEL_TRY(check_read_validity());
  return rows;
}

std::optional<std::string> ExecutedAsyncStatement::display_message() const {
  std::lock_guard lock(status_mutex_);
  return latest_status_.display_message;
}
std::optional<std::string> ExecutedAsyncStatement::diagnostic_info() const {
  std::lock_guard lock(status_mutex_);
  return latest_status_.diagnostic_info;
}
std::optional<std::string> ExecutedAsyncStatement::error_details_json() const {
  std::lock_guard lock(status_mutex_);
  return latest_status_.error_details_json;
}

Error ExecutedAsyncStatement::cancelled_error(const types::sea::StatementStatus& status) const {
  return Error::cancelled()
      .format("Statement {} was cancelled", statement_id_)
      .with_query_id(statement_id_)
      .with_service_details(status);
}

// Ends the statement on the client's side and may be called repeatedly: each call returns the
// time-out error, but only the first can dispatch the clean-up, and only if no close has started.
// Setting closed_ here is what keeps the destructor from sending a second close.
Error ExecutedAsyncStatement::expire_client_query_timeout() {
  mark_owner_closed();
  // The clean-up's DELETE is the statement's close: the handle sends none of its own.
  if (!timeout_fired_.exchange(true) && !closed_->exchange(true)) {
    session_->dispatch_timeout_cleanup(statement_id_, close_gate());
  }
  Error error = timeout::client_query_timeout_error(statement_id_);
  observer_->finalize(&error);
  return error;
}

void ExecutedAsyncStatement::record_latest_status(types::sea::StatementStatus status,
                                                  std::optional<ExecuteResponse> response) {
  // Takes pending_mutex_ first and status_mutex_ inside it; code that ever needs both must keep
  // this order to avoid a deadlock.
  std::lock_guard pending_lock(pending_mutex_);
  {
    std::lock_guard status_lock(status_mutex_);
    latest_status_ = std::move(status);
  }
  // Only these two states come with a result worth keeping. Any other answer drops the stored
  // response, so fetch_result() cannot open one older than the latest status.
  if (response && (response->status.state == StatementState::Succeeded || response->status.state == StatementState::Closed) &&
      !owner_closed_->load()) {
    pending_result_ = std::move(response);
  } else {
    pending_result_.reset();
  }
}

std::optional<ExecuteResponse> ExecutedAsyncStatement::take_pending_result() {
  std::lock_guard lock(pending_mutex_);
  if (owner_closed_->load()) {
    pending_result_.reset();
    return std::nullopt;
  }
  std::optional<ExecuteResponse> taken = std::move(pending_result_);
  // A moved-from optional still holds a value, so without the reset a second fetch would take an
  // emptied response instead of polling.
  pending_result_.reset();
  return taken;
}

void ExecutedAsyncStatement::clear_pending_result() {
  std::lock_guard lock(pending_mutex_);
  pending_result_.reset();
}

Task<StatementStatus> ExecutedAsyncStatement::status() {
  if (auto valid = check_read_validity(); !valid) co_return std::move(valid).error();
  // Dropped before the new poll, so that a poll that fails leaves no older response behind.
  clear_pending_result();
  if (std::optional<Error> refused = closed_refusal()) co_return std::move(*refused);
  const bool terminal_before = terminal_seen_;
  // The deadline bounds the execution, not the handle: a statement already seen as terminal can
  // still be polled after it.
  if (!terminal_before) {
    if (timeout_fired_.load()) co_return expire_client_query_timeout();
    if (deadline_ && Clock::now() >= *deadline_) co_return expire_client_query_timeout();
  }
  const Clock::time_point poll_start = Clock::now();
  Result<ExecuteResponse> response = Error::internal();
  if (deadline_ && !terminal_before) {
    // The request may run for a grace period past the deadline, so that an answer already on its
    // way is not lost. A deadline too close to the clock's maximum is used as it is, because
    // adding the grace would overflow.
    const Clock::time_point limit =
        *deadline_ > Clock::time_point::max() - kStatusGrace ? *deadline_ : *deadline_ + kStatusGrace;
    // Named locals: GCC 12 mishandles class temporaries inside co_await operands.
    auto request = session_->transport()->statement_status(statement_id_, attached_);
    auto race = util::runtime::race_deadline(std::move(request), limit);
    auto raced = co_await std::move(race);
    if (!raced) co_return expire_client_query_timeout();
    response = std::move(*raced);
  } else {
    response = co_await session_->transport()->statement_status(statement_id_, attached_);
  }
  if (!response) co_return std::move(response).error();
  // The owner may have closed, or the handle become invalid, while the request was suspended.
  if (auto valid = check_read_validity(); !valid) co_return std::move(valid).error();
  observer_->record_poll(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - poll_start));
  if (is_terminal_state(response->status.state)) {
    terminal_seen_ = true;
    note_ended();
  }
  StatementStatus mapped = StatementStatus::from_sea_status(response->statement_id.empty() ? statement_id_ : response->statement_id,
                                                            response->status);
  // A terminal answer that arrives during the grace still counts; one that says Running after the
  // deadline is a time-out. The status is recorded without its response, since there is no result
  // to fetch.
  if (!terminal_before && !mapped.is_terminal() && deadline_ && Clock::now() >= *deadline_) {
    record_latest_status(response->status, std::nullopt);
    co_return expire_client_query_timeout();
  }
  // Failure and cancellation end the telemetry here. A success does not, because its result is
  // still to be opened and read.
  if (mapped.kind() == StatementStatus::Kind::Failed) {
    observer_->finalize(&*mapped.error());
  } else if (mapped.kind() == StatementStatus::Kind::Canceled) {
    Error cancelled = cancelled_error(response->status);
    observer_->finalize(&cancelled);
  }
  // Copied first because the next call moves the whole response, and the order in which its
  // arguments are evaluated is not fixed.
  types::sea::StatementStatus latest = response->status;
  record_latest_status(std::move(latest), std::move(response).value());
  co_return mapped;
}

Task<std::unique_ptr<result_stream::ResultStream>> ExecutedAsyncStatement::fetch_result() {
  if (auto valid = check_read_validity(); !valid) co_return std::move(valid).error();
  if (std::optional<Error> refused = closed_refusal()) co_return std::move(*refused);
  std::optional<ExecuteResponse> response = take_pending_result();
  if (!response) {
    clear_pending_result();
    Result<ExecuteResponse> polled = co_await session_->transport()->statement_status(statement_id_, attached_);
    if (!polled) co_return std::move(polled).error();
    if (auto valid = check_read_validity(); !valid) co_return std::move(valid).error();
    // A concurrent status() may have stored a response during the wait; the one just polled
    // replaces it.
    clear_pending_result();
    response = std::move(polled).value();
  }
  // Marked before the opening starts, so that a cancel arriving from now on ends the opening
  // rather than sending a request.
  if (is_terminal_state(response->status.state)) note_ended();

  // Opening the result is part of the wait for it, as it is for a synchronous execute: the deadline
  // and a cancel bound it, and a reader given up on is closed, its transfers ended, before the
  // statement is closed.
  std::optional<util::runtime::CancelSignal> cancelled;
  if (in_flight_) cancelled = in_flight_->opening_cancelled();
  auto opening = open_result(std::move(*response));
  auto bounded = client::transport::open_within(std::move(opening), deadline_, std::move(cancelled));
  auto opened = co_await std::move(bounded);
  // Index 1 means that the opening was stopped, by the deadline or by a cancel; index 0 holds its
  // own outcome, which may still be an error.
  if (opened.index() == 1) {
    if (std::get<1>(opened) == client::transport::OpenStop::Deadline) {
      // The time-out clean-up cancels and closes the statement; this handle sends nothing more.
      co_return expire_client_query_timeout();
    }
    // As for a synchronous execute whose result fails to open: the call ends without waiting for
    // the DELETE.
    close();
    co_return client::transport::opening_cancelled_error(statement_id_);
  }
  Result<std::unique_ptr<result_stream::ResultStream>> stream = std::move(std::get<0>(opened));
  if (!stream) co_return std::move(stream).error();
  if (auto valid = check_read_validity(); !valid) co_return std::move(valid).error();
  // Set only when the stream is really handed over. After a failed opening it stays false, and the
  // destructor still ends the telemetry.
  result_taken_ = true;
  if (in_flight_) in_flight_->finish();
  co_return std::move(stream).value();
}

Task<std::unique_ptr<result_stream::ResultStream>> ExecutedAsyncStatement::open_result(ExecuteResponse response) {
  // Read now because the response is moved away in the next statement, while the message below
  // still needs its state.
  const char* state_name = response.status.state == StatementState::Pending   ? "Pending"
                           : response.status.state == StatementState::Running ? "Running"
                                                                              : "non-terminal";
  Result<std::optional<client::transport::ExecuteResult>> completed =
      co_await session_->transport()->completed_result(std::move(response), attached_, close_gate());
  if (!completed) co_return std::move(completed).error();
  if (auto valid = check_read_validity(); !valid) co_return std::move(valid).error();
  if (!completed->has_value()) {
    co_return Error::invalid_argument().format(
        "Statement {} is not terminal yet (status: {}); call await_result() to block until done, or poll status() and "
        "re-call fetch_result() once it reports Succeeded / Closed",
        statement_id_, state_name);
  }
  client::transport::ExecuteResult result = std::move(**completed);
  observer_->on_result_metadata(result.telemetry_result_format, result.telemetry_is_compressed);
  // The service has already closed the statement, so no DELETE is needed. On the owner this also
  // makes later calls of status() and fetch_result() refuse.
  if (result.status.state == StatementState::Closed) closed_->store(true);
  Result<std::unique_ptr<result_stream::ResultStream>> stream =
      co_await result_stream::ResultStream::open_reader(std::move(result.reader));
  if (!stream) co_return std::move(stream).error();
  (*stream)->attach_telemetry(observer_);
  // When the status carries no count, it is taken from the stream before the caller gets it, so
  // that num_modified_rows() can answer as soon as the fetch returns.
  if (!num_modified_rows()) {
    Result<std::optional<std::int64_t>> count = co_await (*stream)->take_dml_count();
    if (!count) co_return std::move(count).error();
    if (*count) {
      // Locked only for the write, after the wait has ended: the mutex is never held across a
      // suspension.
      std::lock_guard lock(status_mutex_);
      latest_status_.num_modified_rows = **count;
    }
  }
  co_return std::move(stream).value();
}

Task<std::unique_ptr<result_stream::ResultStream>> ExecutedAsyncStatement::await_result(
    std::chrono::milliseconds poll_interval) {
  // Only the submitter may cancel; a view that stops waiting leaves the statement alone.
  std::optional<AwaitResultCancelGuard> guard;
  // Armed for as long as the polling lasts. If the caller drops the wait, the guard cancels the
  // statement; each return path defuses it first.
  if (owned_) guard.emplace(statement_id_, session_, close_gate());
  auto defuse = [&guard] {
    if (guard) guard->defuse();
  };
  while (true) {
    Result<StatementStatus> polled = co_await status();
    if (!polled) {
      // An error sends no cancel from here: after a time-out the clean-up does that, and after a
      // failed poll the statement may still be running and can be polled again.
      defuse();
      co_return std::move(polled).error();
    }
    switch (polled->kind()) {
      case StatementStatus::Kind::Pending:
      case StatementStatus::Kind::Running: {
        // The deadline is tested by status(), not during the pause, so a time-out can be noticed
        // up to one interval late.
        auto pause = util::runtime::sleep_for(poll_interval);
        co_await std::move(pause);
        continue;
      }
      case StatementStatus::Kind::Failed:
        defuse();
        co_return *polled->error();
      case StatementStatus::Kind::Canceled: {
        defuse();
        types::sea::StatementStatus latest;
        {
          // Copies the status under the lock and builds the error after releasing it.
          std::lock_guard lock(status_mutex_);
          latest = latest_status_;
        }
        co_return cancelled_error(latest);
      }
      case StatementStatus::Kind::Succeeded:
      case StatementStatus::Kind::Closed:
        break;
    }
    // The statement is finished, so there is nothing left to cancel; fetch_result() sets its own
    // bounds on the opening.
    defuse();
    auto fetching = fetch_result();
    co_return co_await std::move(fetching);
  }
}

// Returns without waiting for the service. A second call, or the destructor afterwards, finds
// closed_ set and starts nothing. On a view it has no effect.
void ExecutedAsyncStatement::close() {
  if (owned_) mark_owner_closed();
  spawn_close_if_open();
}

Task<void> ExecutedAsyncStatement::cancel() {
  if (auto valid = validity_.check(); !valid) co_return std::move(valid).error();
  if (!owned_) {
    co_return Error::invalid_argument().context(
        "cancel() is not permitted on an attached (read-only) ExecutedAsyncStatement; the statement is owned by "
        "whoever submitted it");
  }
  auto cancelling = send_cancel(statement_id_, session_, in_flight_);
  co_return co_await std::move(cancelling);
}

// The canceller shares the in-flight state, so its cancel can also stop an opening under way in
// fetch_result(). It holds its own copies and does not refer back to this handle.
ExecutedAsyncCanceller ExecutedAsyncStatement::canceller() const {
  return ExecutedAsyncCanceller(statement_id_, session_, validity_, owned_, in_flight_);
}

Result<std::unique_ptr<AsyncStatementReader>> ExecutedAsyncStatement::reader() const {
  KERNEL_TRY(validity_.check());
  // Tested directly because check_read_validity() skips this flag for the owner, and a closed
  // owner must not give out new views.
  if (owner_closed_->load()) {
    return Error::invalid_statement_handle().context(kOwnerClosedMessage).with_query_id(statement_id_);
  }
  types::sea::StatementStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    copy = latest_status_;
  }
  std::unique_ptr<ExecutedAsyncStatement> view(new ExecutedAsyncStatement());
  view->statement_id_ = statement_id_;
  view->session_ = session_;
  view->validity_ = validity_;
  // Shared, unlike closed_ below: the view stops when the submitter closes, yet can never start a
  // close itself. As it is not marked as owner, its cancel() is refused as well.
  view->owner_closed_ = owner_closed_;
  view->attached_ = attached_;
  view->closed_ = std::make_shared<std::atomic<bool>>(true);
  view->terminal_seen_ = is_terminal_state(copy.state);
  view->latest_status_ = std::move(copy);
  view->observer_ = telemetry::statement::noop_statement_observer();
  return std::make_unique<AsyncStatementReader>(std::move(view));
}

}  // namespace quorvantel_sql_kernel::statement
