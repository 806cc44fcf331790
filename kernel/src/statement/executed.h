#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "result_stream/result_stream.h"
#include "session/session_inner.h"
#include "statement/validity.h"
#include "types/sea/statement_response.h"

namespace quorvantel_sql_kernel::statement {

using kernel_error::Error;
using kernel_error::Result;
using reader::BatchPoll;
using reader::RecordBatchPtr;
template <class T>
using Task = asio::awaitable<Result<T>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What executed handles have in common. A close never waits for the service: it begins the server
// statement's close in the background (once), counted among the session's statement requests, whose
// delete waits for it; a DELETE left unanswered must never hold up the caller.
class ExecutedStatementHandle {
 public:
  virtual ~ExecutedStatementHandle() = default;
  virtual void close() = 0;
  virtual Task<void> cancel() = 0;
};

// The handle of a synchronous execution: its status, the result stream over its rows, and the
// guarantee that the server statement is closed once, in the background, when the rows are
// exhausted or the handle goes away, and that none of its cancels reaches the service after that
// close (its close gate).
class ExecutedStatement final : public ExecutedStatementHandle {
 public:
  ExecutedStatement(types::sea::StatementStatus status, std::string statement_id,
                    std::unique_ptr<result_stream::ResultStream> stream, session::SharedSessionInner session,
                    ValidityFlag validity, SharedFlag closed, client::transport::SharedCloseGate close_gate)
      : status_(std::move(status)),
        statement_id_(std::move(statement_id)),
        stream_(std::move(stream)),
        session_(std::move(session)),
        validity_(std::move(validity)),
        closed_(std::move(closed)),
        close_gate_(close_gate ? std::move(close_gate) : std::make_shared<client::transport::StatementCloseGate>()) {}
  ~ExecutedStatement() override;
  ExecutedStatement(const ExecutedStatement&) = delete;
  ExecutedStatement& operator=(const ExecutedStatement&) = delete;

  bool is_valid() const { return validity_.is_valid(); }
  const ValidityFlag& validity() const { return validity_; }
  const types::sea::StatementStatus& status() const { return status_; }
  const std::string& statement_id() const { return statement_id_; }
  // Null once the result has ended (end_result).
  result_stream::ResultStream* stream() { return stream_.get(); }
  bool closed() const { return closed_->load(); }

  // The next batch (owned by the stream until the next read); null at the end, which also starts
  // the background close.
  Task<RecordBatchPtr> next_batch();
  Result<BatchPoll> try_next_batch();
  // Nobody reads the rows any more: the result stream goes now, with its reader, its downloads and
  // the chunks they hold. The server statement stays open until the handle goes.
  void end_result() { stream_.reset(); }

  // Starts a background close unless one was made or started.
  void spawn_close_if_open();

  // Ends the result (its telemetry too), then starts the background close.
  void close() override;
  Task<void> cancel() override;

 private:
  types::sea::StatementStatus status_;
  std::string statement_id_;
  std::unique_ptr<result_stream::ResultStream> stream_;
  session::SharedSessionInner session_;
  ValidityFlag validity_;
  SharedFlag closed_;
  client::transport::SharedCloseGate close_gate_;
};

}  // namespace quorvantel_sql_kernel::statement
