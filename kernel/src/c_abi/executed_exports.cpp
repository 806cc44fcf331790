// Exports of executed (synchronous) and submitted (asynchronous) statements and the submitted
// statement's canceller.

#include <memory>

#include "c_abi/boundary.h"
#include "c_abi/statement_handles.h"

namespace qk = quorvantel_sql_kernel;
using qk::c_abi::abandon_handle;
using qk::c_abi::block_on_task;
using qk::c_abi::made_before_fork;
using qk::c_abi::made_before_fork_status;
using qk::c_abi::BorrowedStream;
using qk::c_abi::invalid_argument_status;
using qk::c_abi::OwnedStream;
using qk::c_abi::run_export;
using qk::c_abi::task_failure_status;
using qk::c_abi::TaskError;
using qk::c_abi::Unit;
using qk::kernel_error::Error;
using qk::kernel_error::Result;
using qk::statement::ExecutedAsyncStatement;
using qk::statement::StatementStatus;

namespace {

// Ends with a semicolon and a space because invalidated appends the caller's advice directly to
// it.
constexpr const char* kInvalidatedPrefix =
    "executed statement was invalidated by a re-execute or close on its parent statement; ";

// Records the error as the last error and returns its status, so callers can return the result
// directly. The advice tells the host which order of calls would have worked for the export in
// question.
KernelStatusCode invalidated(const char* advice) {
  return qk::c_abi::set_last_error(Error::invalid_statement_handle().context(std::string(kInvalidatedPrefix) + advice));
}

// A failed poll or fetch ends the statement's telemetry with that error (a later close only adds
// "no error"), and leaves no terminal response behind for a later fetch.
void end_after_failure(ExecutedAsyncStatement& e, const Error& error) {
  e.clear_pending_result();
  e.observer()->finalize(&error);
}

// Takes a plain pointer and does not keep the statement alive, so the handle must stay open until
// the task is done. A poll that succeeds but reports a failed statement is not a failure here:
// only an error of the poll itself goes to end_after_failure.
qk::statement::Task<StatementStatus> poll_status(ExecutedAsyncStatement* e) {
  auto polling = e->status();
  Result<StatementStatus> polled = co_await std::move(polling);
  if (!polled) end_after_failure(*e, polled.error());
  co_return polled;
}

// Same shape and lifetime rule as poll_status. On failure the pending result is cleared before the
// error is passed on, so a later attempt does not start from a leftover response.
qk::statement::Task<std::unique_ptr<qk::result_stream::ResultStream>> fetch_result(ExecutedAsyncStatement* e) {
  auto fetching = e->fetch_result();
  Result<std::unique_ptr<qk::result_stream::ResultStream>> fetched = co_await std::move(fetching);
  if (!fetched) end_after_failure(*e, fetched.error());
  co_return fetched;
}

// Takes the canceller by value, so the task works on its own copy in the coroutine frame and not
// on the caller's handle. A failed cancel is only returned; unlike a failed poll, it does not end
// the statement's telemetry.
qk::statement::Task<Unit> cancel_submitted(qk::statement::ExecutedAsyncCanceller c) {
  auto cancelling = c.cancel();
  KERNEL_CO_TRY(co_await std::move(cancelling));
  co_return Unit{};
}

}  // namespace

extern "C" {

// Hands out the one stream this statement allows. The fork check comes before any use of the
// shared state, and the validity check before the stream is claimed. On failure, out is left
// unwritten.
KernelStatusCode kernel_executed_statement_get_result_stream(kernel_executed_statement_t* exec,
                                                             kernel_result_stream_t** out) {
  return run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) return invalid_argument_status("get_result_stream: exec must not be null");
    if (out == nullptr) return invalid_argument_status("get_result_stream: out must not be null");
    if (made_before_fork(*exec)) return made_before_fork_status("executed statement");
    if (!exec->state->executed->is_valid()) {
      return invalidated("drain/close result streams and executed handles before closing the statement");
    }
    // The exchange tests and sets the flag in one step, so of two threads calling together one
    // sees false and goes on while the other sees true and is refused. It comes after the other
    // checks, so a call they reject does not use up the only stream.
    if (exec->state->stream_taken.exchange(true)) {
      return invalid_argument_status(
          "a result stream has already been taken from this executed statement; only one is allowed");
    }
    auto stream = std::make_unique<kernel_result_stream_t>();
    // The stream shares the statement's state and its alive flag. It can therefore outlast the
    // executed handle in memory, yet still learn through the flag that the handle was closed.
    stream->form = BorrowedStream{exec->state, exec->state->alive};
    *out = stream.release();
    return KERNEL_STATUS_SUCCESS;
  });
}

// Returns -1 both when the call fails and when the status carries no count, while 0 is a real
// count of no rows. The status code of run_export is dropped, as the return value has no room for
// it.
int64_t kernel_executed_statement_num_modified_rows(kernel_executed_statement_t* exec) {
  int64_t count = -1;
  run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) {
      return invalid_argument_status("kernel_executed_statement_num_modified_rows: exec must not be null");
    }
    if (made_before_fork(*exec)) return made_before_fork_status("executed statement");
    if (!exec->state->executed->is_valid()) return invalidated("query num_modified_rows before closing the statement");
    count = exec->state->executed->status().num_modified_rows.value_or(-1);
    return KERNEL_STATUS_SUCCESS;
  });
  return count;
}

// Returns null on failure. The text belongs to the shared state, so the host must not free it and
// should copy it if it is needed after the statement is closed.
const char* kernel_executed_statement_query_id(kernel_executed_statement_t* exec) {
  const char* id = nullptr;
  run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) return invalid_argument_status("kernel_executed_statement_query_id: exec must not be null");
    if (made_before_fork(*exec)) return made_before_fork_status("executed statement");
    if (!exec->state->executed->is_valid()) return invalidated("read query_id before closing the statement");
    id = exec->state->query_id.c_str();
    return KERNEL_STATUS_SUCCESS;
  });
  return id;
}

KernelStatusCode kernel_executed_statement_close(kernel_executed_statement_t* exec) {
  return run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) return invalid_argument_status("kernel_executed_statement_close: exec must not be null");
    // Ownership is taken straight after the null check, so the handle is used up on every path
    // from here and must not be closed twice.
    std::unique_ptr<kernel_executed_statement_t> owned(exec);
    // Neither the result nor the server statement is closed: both are the parent's.
    if (made_before_fork(*owned)) return abandon_handle(std::move(owned));
    // Borrowed streams see the close first.
    owned->state->alive->store(false);
    // Releasing the last hold ends the result before the server statement is closed: its
    // downloads stop and end first, so none reaches storage after the close. While a stream still
    // holds the shared state, the server statement is closed now all the same.
    std::weak_ptr<qk::c_abi::ExecutedState> state = owned->state;
    // The weak pointer has to be taken before this line, because owned is empty afterwards and
    // gives no way back to the state.
    owned.reset();
    // If no stream was open, the reset above dropped the last hold, lock gives null and nothing
    // more is done here. If a stream is still open, lock succeeds and the close is started while
    // that stream keeps the state.
    if (auto still_held = state.lock()) still_held->executed->spawn_close_if_open();
    return KERNEL_STATUS_SUCCESS;
  });
}

// Polls once and blocks until the answer is there. A return other than success can mean that the
// poll failed or that the statement itself failed or was cancelled; out tells these apart, since
// it gets the statement's kind only after a poll that worked and is otherwise left at 0.
KernelStatusCode kernel_executed_async_statement_status(kernel_executed_async_statement_t* exec, uint32_t* out) {
  return run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) return invalid_argument_status("kernel_executed_async_statement_status: exec must not be null");
    if (out == nullptr) return invalid_argument_status("kernel_executed_async_statement_status: out must not be null");
    if (made_before_fork(*exec)) return made_before_fork_status("submitted statement");
    *out = 0;
    auto outcome = block_on_task<StatementStatus>(poll_status(exec->executed.get()));
    // Covers a poll that gave no status at all. poll_status has already ended the telemetry if the
    // poll returned an error.
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    const StatementStatus& status = std::get<StatementStatus>(outcome);
    *out = static_cast<uint32_t>(status.kind());
    switch (status.kind()) {
      case StatementStatus::Kind::Failed:
        // Uses the error that came with the status when there is one; the general text is a
        // fallback so that a failed statement still sets a last error.
        return qk::c_abi::set_last_error(status.error() ? *status.error()
                                                        : Error::sql_error().context("Unknown error"));
      case StatementStatus::Kind::Canceled: {
        const std::string& id = exec->executed->statement_id();
        // The status kind alone has no message, so the error is built here from the statement id,
        // and the details held by the statement are added before it becomes the last error.
        Error cancelled = Error::cancelled().format("Statement {} was cancelled", id).with_query_id(id);
        cancelled.display_message = exec->executed->display_message();
        cancelled.diagnostic_info = exec->executed->diagnostic_info();
        cancelled.error_details_json = exec->executed->error_details_json();
        return qk::c_abi::set_last_error(std::move(cancelled));
      }
      // The remaining kinds, a statement still in progress among them, count as a successful poll,
      // so the host must read out and not take success to mean that the statement has finished.
      default:
        return KERNEL_STATUS_SUCCESS;
    }
  });
}

// Fetches the result and blocks until the fetch ends. After the null and fork checks out is
// cleared, so a later failure leaves null there.
KernelStatusCode kernel_executed_async_statement_get_result_stream(kernel_executed_async_statement_t* exec,
                                                                   kernel_result_stream_t** out) {
  return run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) {
      return invalid_argument_status("kernel_executed_async_statement_get_result_stream: exec must not be null");
    }
    if (out == nullptr) {
      return invalid_argument_status("kernel_executed_async_statement_get_result_stream: out must not be null");
    }
    if (made_before_fork(*exec)) return made_before_fork_status("submitted statement");
    *out = nullptr;
    if (exec->stream_taken) {
      return invalid_argument_status("a result stream has already been taken from this async statement");
    }
    auto outcome = block_on_task<std::unique_ptr<qk::result_stream::ResultStream>>(fetch_result(exec->executed.get()));
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    std::shared_ptr<qk::result_stream::ResultStream> stream = std::move(std::get<0>(outcome));
    // The schema is read before the stream pointer is moved into the handle below, as the local
    // pointer is empty after that.
    auto schema = stream->schema();
    // Set only once the fetch has succeeded, so a failed fetch does not use up the stream and the
    // host may call again.
    exec->stream_taken = true;
    auto handle = std::make_unique<kernel_result_stream_t>();
    // The handle holds the stream itself together with its schema, not the statement's state and
    // alive flag as a borrowed stream does.
    handle->form = OwnedStream{std::move(stream), std::move(schema)};
    *out = handle.release();
    return KERNEL_STATUS_SUCCESS;
  });
}

// As for an executed statement, -1 means either a failed call or no known count. There is no
// validity check here, only the null and fork checks.
int64_t kernel_executed_async_statement_num_modified_rows(kernel_executed_async_statement_t* exec) {
  int64_t count = -1;
  run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) {
      return invalid_argument_status("kernel_executed_async_statement_num_modified_rows: exec must not be null");
    }
    if (made_before_fork(*exec)) return made_before_fork_status("submitted statement");
    count = exec->executed->num_modified_rows().value_or(-1);
    return KERNEL_STATUS_SUCCESS;
  });
  return count;
}

// The text lives in the handle, so the pointer is valid only until
// kernel_executed_async_statement_close; null means that the call failed.
const char* kernel_executed_async_statement_query_id(kernel_executed_async_statement_t* exec) {
  const char* id = nullptr;
  run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) return invalid_argument_status("kernel_executed_async_statement_query_id: exec must not be null");
    if (made_before_fork(*exec)) return made_before_fork_status("submitted statement");
    id = exec->query_id.c_str();
    return KERNEL_STATUS_SUCCESS;
  });
  return id;
}

// Creates a handle of its own, which the host must release with
// kernel_executed_async_statement_canceller_free; closing the statement does not free it.
KernelStatusCode kernel_executed_async_statement_canceller_new(kernel_executed_async_statement_t* exec,
                                                               kernel_executed_async_statement_canceller_t** out) {
  return run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) {
      return invalid_argument_status("kernel_executed_async_statement_canceller_new: exec must not be null");
    }
    if (out == nullptr) {
      return invalid_argument_status("kernel_executed_async_statement_canceller_new: out must not be null");
    }
    if (made_before_fork(*exec)) return made_before_fork_status("submitted statement");
    *out = std::make_unique<kernel_executed_async_statement_canceller_t>(
               kernel_executed_async_statement_canceller_t{exec->executed->canceller(), {}})
               .release();
    return KERNEL_STATUS_SUCCESS;
  });
}

// Blocks until the cancel request has ended and reports its failure. The handle is not used up, so
// it still has to be freed.
KernelStatusCode kernel_executed_async_statement_canceller_cancel(kernel_executed_async_statement_canceller_t* canceller) {
  return run_export([&]() -> KernelStatusCode {
    if (canceller == nullptr) {
      return invalid_argument_status("kernel_executed_async_statement_canceller_cancel: handle must not be null");
    }
    if (made_before_fork(*canceller)) return made_before_fork_status("submitted statement canceller");
    auto outcome = block_on_task<Unit>(cancel_submitted(canceller->canceller));
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    return KERNEL_STATUS_SUCCESS;
  });
}

// Only gives up the handle and sends no cancel. Null is an error here, unlike in
// kernel_session_config_free.
KernelStatusCode kernel_executed_async_statement_canceller_free(kernel_executed_async_statement_canceller_t* canceller) {
  return run_export([&]() -> KernelStatusCode {
    if (canceller == nullptr) {
      return invalid_argument_status("kernel_executed_async_statement_canceller_free: handle must not be null");
    }
    std::unique_ptr<kernel_executed_async_statement_canceller_t> owned(canceller);
    if (made_before_fork(*owned)) return abandon_handle(std::move(owned));
    return KERNEL_STATUS_SUCCESS;
  });
}

// Uses up the handle on every path after the null check. Pointers from
// kernel_executed_async_statement_query_id end with it.
KernelStatusCode kernel_executed_async_statement_close(kernel_executed_async_statement_t* exec) {
  return run_export([&]() -> KernelStatusCode {
    if (exec == nullptr) return invalid_argument_status("kernel_executed_async_statement_close: exec must not be null");
    std::unique_ptr<kernel_executed_async_statement_t> owned(exec);
    if (made_before_fork(*owned)) return abandon_handle(std::move(owned));
    // As for an executed statement: the DELETE goes out in the background, after the statement's
    // cancels under way, and the session's delete waits for it. Awaiting it here would hold the
    // caller (a statement handle's free, a re-execute, a disconnect) for as long as an unanswered
    // DELETE is retried.
    owned->executed->observer()->finalize(nullptr);
    // Must run while owned still holds the statement, which is destroyed when this body returns.
    owned->executed->close();
    return KERNEL_STATUS_SUCCESS;
  });
}

}  // extern "C"
