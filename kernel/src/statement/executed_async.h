#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/transport/transport.h"
#include "result_stream/result_stream.h"
#include "session/session_inner.h"
#include "statement/executed.h"
#include "client/transport/statement_status.h"
#include "statement/validity.h"
#include "telemetry/statement_observer.h"

namespace quorvantel_sql_kernel::statement {

using telemetry::statement::StatementOperationObserver;

class AsyncStatementReader;

// While an await_result waits, the statement belongs to that wait: if the wait is abandoned (its
// task dropped) the server statement is cancelled in the background. Defused when the wait ends.
class AwaitResultCancelGuard {
 public:
  AwaitResultCancelGuard(std::string statement_id, session::SharedSessionInner session,
                         client::transport::SharedCloseGate close_gate)
      : statement_id_(std::move(statement_id)), session_(std::move(session)), close_gate_(std::move(close_gate)) {}
  ~AwaitResultCancelGuard();
  AwaitResultCancelGuard(const AwaitResultCancelGuard&) = delete;
  AwaitResultCancelGuard& operator=(const AwaitResultCancelGuard&) = delete;

  void defuse() { defused_ = true; }

 private:
  std::string statement_id_;
  session::SharedSessionInner session_;
  client::transport::SharedCloseGate close_gate_;
  bool defused_ = false;
};

// Cancels a submitted statement from any thread; usable after its handle is gone. Once the service
// has ended the statement, a cancel sends nothing: it ends the wait for the statement's result
// instead, which closes the statement. Once the statement's close has begun it sends nothing either.
class ExecutedAsyncCanceller {
 public:
  ExecutedAsyncCanceller(std::string statement_id, session::SharedSessionInner session, ValidityFlag validity,
                         bool owned, client::transport::SharedInFlightStatementId in_flight)
      : statement_id_(std::move(statement_id)),
        session_(std::move(session)),
        validity_(std::move(validity)),
        owned_(owned),
        in_flight_(std::move(in_flight)) {}
  Task<void> cancel() const;

 private:
  std::string statement_id_;
  session::SharedSessionInner session_;
  ValidityFlag validity_;
  bool owned_;
  client::transport::SharedInFlightStatementId in_flight_;
};

// The handle of a statement submitted without waiting: status polls (one request each, enforcing
// the client deadline), the result once terminal, cancel and close. The server statement is closed
// in the background, as a synchronous execution's is: by close, or when the handle goes away
// unclosed.
class ExecutedAsyncStatement final : public ExecutedStatementHandle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kStatusGrace{5};
  static constexpr std::chrono::milliseconds kAwaitPollInterval{100};

  // The submitter's (owned) handle; `close_gate` is the server statement's (a new one when null).
  static std::unique_ptr<ExecutedAsyncStatement> create(session::SharedSessionInner session, std::string statement_id,
                                                        ValidityFlag validity, SharedFlag closed,
                                                        types::sea::StatementStatus initial_status,
                                                        std::shared_ptr<StatementOperationObserver> observer,
                                                        const client::transport::ExecutionTimeout& timeout,
                                                        client::transport::SharedCloseGate close_gate = nullptr);
  // A read-only view of a statement submitted elsewhere.
  static std::unique_ptr<ExecutedAsyncStatement> create_attached(session::SharedSessionInner session,
                                                                 std::string statement_id,
                                                                 types::sea::StatementStatus status);
  ~ExecutedAsyncStatement() override;
  ExecutedAsyncStatement(const ExecutedAsyncStatement&) = delete;
  ExecutedAsyncStatement& operator=(const ExecutedAsyncStatement&) = delete;

  Task<StatementStatus> status();
  // The result of a terminal statement. Opening it may wait (for a result of links, on its first
  // chunk); the client deadline and a cancel through the canceller bound that wait, and a result
  // given up on is released, and its statement's close begun, before this returns.
  Task<std::unique_ptr<result_stream::ResultStream>> fetch_result();
  // Blocks until the statement is terminal (one status poll every `poll_interval`), then hands
  // over the result as fetch_result does. A failed or cancelled statement gives its error.
  Task<std::unique_ptr<result_stream::ResultStream>> await_result(
      std::chrono::milliseconds poll_interval = kAwaitPollInterval);
  // Of the owned handle: its views end, and the server statement's close starts in the background
  // unless it is closed, or closing (the clean-up of an expired time-out is its close).
  void close() override;
  Task<void> cancel() override;
  ExecutedAsyncCanceller canceller() const;
  Result<std::unique_ptr<AsyncStatementReader>> reader() const;

  Result<void> check_read_validity() const;
  std::optional<std::int64_t> num_modified_rows() const;
  Result<std::optional<std::int64_t>> try_num_modified_rows() const;
  std::optional<std::string> display_message() const;
  std::optional<std::string> diagnostic_info() const;
  std::optional<std::string> error_details_json() const;

  Error cancelled_error(const types::sea::StatementStatus& status) const;
  Error expire_client_query_timeout();
  void record_latest_status(types::sea::StatementStatus status, std::optional<client::transport::ExecuteResponse> response);
  std::optional<client::transport::ExecuteResponse> take_pending_result();
  void clear_pending_result();

  const std::string& statement_id() const { return statement_id_; }
  bool owned() const { return owned_; }
  const std::shared_ptr<StatementOperationObserver>& observer() const { return observer_; }

 private:
  ExecutedAsyncStatement() = default;
  void mark_owner_closed();
  void spawn_close_if_open();
  // Builds the reader of a response and opens the result stream over it.
  Task<std::unique_ptr<result_stream::ResultStream>> open_result(client::transport::ExecuteResponse response);
  // The service has ended the statement: a cancel from now on ends the wait for its result.
  void note_ended();
  // The owned handle's server statement is closed, or its close has begun (also by the clean-up of
  // an expired time-out): nothing more of it is asked for. The error a read then gives.
  std::optional<Error> closed_refusal();
  client::transport::SharedCloseGate close_gate() const;

  std::string statement_id_;
  std::optional<Clock::time_point> deadline_;
  session::SharedSessionInner session_;
  ValidityFlag validity_;
  SharedFlag closed_;
  SharedFlag owner_closed_;
  mutable std::mutex status_mutex_;
  types::sea::StatementStatus latest_status_;
  std::shared_ptr<StatementOperationObserver> observer_;
  mutable std::mutex pending_mutex_;
  std::optional<client::transport::ExecuteResponse> pending_result_;
  bool owned_ = false;
  bool attached_ = false;
  bool result_taken_ = false;
  std::atomic<bool> timeout_fired_{false};
  bool terminal_seen_ = false;
  // Of the owned handle only: shared with its cancellers, so that a cancel reaches the wait for the
  // result once there is nothing left to cancel on the server.
  client::transport::SharedInFlightStatementId in_flight_;

  friend class AsyncStatementReader;
};

// A read-only view handed out by ExecutedAsyncStatement::reader.
class AsyncStatementReader {
 public:
  explicit AsyncStatementReader(std::unique_ptr<ExecutedAsyncStatement> view) : view_(std::move(view)) {}
  ExecutedAsyncStatement& statement() { return *view_; }
  Result<std::optional<std::int64_t>> num_modified_rows() const { return view_->try_num_modified_rows(); }

 private:
  std::unique_ptr<ExecutedAsyncStatement> view_;
};

}  // namespace quorvantel_sql_kernel::statement
