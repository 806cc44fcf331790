#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "client/transport/transport.h"
#include "session/session_inner.h"
#include "statement/executed.h"
#include "statement/executed_async.h"
#include "statement/statement_spec.h"
#include "statement/validity.h"
#include "telemetry/models.h"
#include "telemetry/statement_observer.h"

namespace quorvantel_sql_kernel::statement {

using client::transport::ExecuteOptions;
using client::transport::ExecutionTimeout;
using client::transport::SharedInFlightStatementId;

// Which execution a statement's cancellers reach: the in-flight id cell of its latest one.
class InFlightSlot {
 public:
  SharedInFlightStatementId current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  // The cell of the execution about to start. A cell that no execution has used yet is kept, so a
  // cancel that reached it between begin() calls for the same start is not lost.
  SharedInFlightStatementId begin() {
    std::lock_guard lock(mutex_);
    if (!current_->unused()) current_ = std::make_shared<client::transport::InFlightStatementId>();
    return current_;
  }

 private:
  mutable std::mutex mutex_;
  SharedInFlightStatementId current_ = client::transport::InFlightStatementId::idle();
};

using SharedInFlightSlot = std::shared_ptr<InFlightSlot>;

// Lets another thread cancel the execution in flight on a statement; outlives the statement.
class StatementCanceller {
 public:
  StatementCanceller(session::SharedSessionInner session, SharedInFlightSlot slot)
      : session_(std::move(session)), slot_(std::move(slot)) {}

  std::optional<std::string> statement_id() const { return slot_->current()->get(); }
  // true when a cancel was sent and accepted; false when no server statement id is known yet (a
  // cancel of an execution still waiting for its id is then sent as soon as the id arrives), when
  // the statement has ended on the server and the execute waits for its result to open (that wait
  // ends, and the execute closes the statement), or when the statement's close has begun (nothing
  // of a statement is sent after its close).
  Task<bool> cancel() const;

 private:
  session::SharedSessionInner session_;
  SharedInFlightSlot slot_;
};

// The state one dispatch shares with its guard.
struct MidExecuteCancelState {
  MidExecuteCancelState(session::SharedSessionInner s, SharedInFlightStatementId in_flight)
      : session(std::move(s)), slot(std::move(in_flight)) {}

  session::SharedSessionInner session;
  SharedInFlightStatementId slot;
  bool defused = false;

  void observe(std::string statement_id) { (void)slot->observe(std::move(statement_id)); }
};

// Sends a best-effort cancel for the id in the slot when a dispatch ends (or is abandoned) without
// being defused.
class MidExecuteCancelGuard {
 public:
  explicit MidExecuteCancelGuard(std::shared_ptr<MidExecuteCancelState> state) : state_(std::move(state)) {}
  ~MidExecuteCancelGuard();
  MidExecuteCancelGuard(const MidExecuteCancelGuard&) = delete;
  MidExecuteCancelGuard& operator=(const MidExecuteCancelGuard&) = delete;

  void defuse() {
    state_->defused = true;
    state_.reset();
  }

 private:
  std::shared_ptr<MidExecuteCancelState> state_;
};

// The mutable statement of a session: what to run, how to run it, and the handles of its latest
// execution. Used by one thread at a time; only the in-flight slot is shared with other threads.
class Statement {
 public:
  explicit Statement(session::SharedSessionInner session);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Replaces the SQL and clears every bound parameter (query tags and row limit stay).
  void set_sql(std::string sql);
  // Stores query-tag text; an empty text removes it.
  void set_query_tags(std::string text);
  // Positional bind of a typed value (1-based).
  Result<void> bind(std::uint64_t ordinal, TypedValue value) { return spec_.param(ordinal, std::move(value)); }
  // A parameter exactly as the caller gives it: name (empty = none), service type, text (none = NULL).
  void bind_raw(std::optional<std::string> name, std::string sql_type, std::optional<std::string> value);

  StatementSpec& spec() { return spec_; }
  const StatementSpec& spec() const { return spec_; }

  Result<std::pair<std::string, ExecuteOptions>> prepare_for_dispatch(std::optional<std::string> wait_timeout) const;
  // Announces the next execution to the cancellers from the caller's thread, before the execution
  // task starts; execute_with and submit start on the cell this prepares.
  void begin_execution() { (void)inflight_slot_->begin(); }
  // An announced execution that never started (its arguments were refused).
  void drop_begun_execution() { inflight_slot_->current()->finish(); }
  std::shared_ptr<telemetry::statement::StatementOperationObserver> statement_telemetry(
      telemetry::models::OperationType operation) const;

  // Synchronous execution with the transport's default wait limit.
  Task<std::unique_ptr<ExecutedStatement>> execute() { return execute_with(ExecutionTimeout::transport_default()); }
  // The C interface's execute: TransportDefault for no time-out, a deadline otherwise.
  Task<std::unique_ptr<ExecutedStatement>> execute_with(ExecutionTimeout timeout);
  // Submission without waiting for the result.
  Task<std::unique_ptr<ExecutedAsyncStatement>> submit(ExecutionTimeout timeout);

  StatementCanceller canceller() const { return StatementCanceller(session_, inflight_slot_); }
  void invalidate_prior();

  const std::optional<std::string>& last_statement_id() const { return last_statement_id_; }
  const session::SharedSessionInner& session() const { return session_; }

 private:
  using Observer = std::shared_ptr<telemetry::statement::StatementOperationObserver>;
  Task<std::unique_ptr<ExecutedStatement>> dispatch_execute(ExecutionTimeout timeout, Observer observer,
                                                            SharedInFlightStatementId in_flight);
  Task<std::unique_ptr<ExecutedAsyncStatement>> dispatch_submit(ExecutionTimeout timeout, Observer observer,
                                                                SharedInFlightStatementId in_flight);
  // A caller that stopped waiting before the server statement id was known: the statement is
  // cancelled and closed once the id arrives.
  void clean_up_when_known(const SharedInFlightStatementId& in_flight);

  StatementSpec spec_;
  std::optional<std::string> last_statement_id_;
  session::SharedSessionInner session_;
  SharedInFlightSlot inflight_slot_;
  std::optional<ValidityFlag> validity_;
  SharedFlag closed_;
  client::transport::SharedCloseGate close_gate_;  // of the latest execution's server statement
};

}  // namespace quorvantel_sql_kernel::statement
