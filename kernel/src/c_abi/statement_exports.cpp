// Statement exports: SQL text, binds, query tags, execute and submit (waiting), the statement
// canceller and close.

#include <memory>

#include "c_abi/args.h"
#include "c_abi/boundary.h"
#include "c_abi/session_handle.h"
#include "c_abi/statement_handles.h"
#include "client/transport/timeout.h"

namespace qk = quorvantel_sql_kernel;
using qk::c_abi::abandon_handle;
using qk::c_abi::block_on_task;
using qk::c_abi::made_before_fork;
using qk::c_abi::made_before_fork_error;
using qk::c_abi::made_before_fork_status;
using qk::c_abi::ExecutedState;
using qk::c_abi::invalid_argument_status;
using qk::c_abi::run_export;
using qk::c_abi::task_failure_status;
using qk::c_abi::TaskError;
using qk::kernel_error::Error;
using qk::kernel_error::Result;
using qk::statement::ExecutedAsyncStatement;
using qk::statement::ExecutedStatement;
using qk::statement::ExecutionTimeout;
using qk::statement::Statement;
using qk::statement::TypedValue;

namespace {

// The highest ordinal itself is accepted: 65536 passes check_ordinal and 65537 is refused.
constexpr std::uint64_t kMaxOrdinal = 65536;

// Tests the upper bound only. Ordinal 0 passes through here, so the answer for it comes from
// Statement::bind.
Result<void> check_ordinal(std::uint64_t ordinal) {
  if (ordinal > kMaxOrdinal) {
    return Error::invalid_argument().format("positional parameter ordinal {} exceeds the maximum of {}", ordinal,
                                            kMaxOrdinal);
  }
  return {};
}

// Shared path of the positional binds whose value needs no check of its own. The wrappers build
// the TypedValue before the handle is looked at, which is harmless because it does not touch the
// statement. A failed check returns before bind, leaving the parameters bound so far as they were.
KernelStatusCode bind_positional(kernel_statement_t* stmt, std::uint64_t ordinal, TypedValue value) noexcept {
  return run_export([&]() -> Result<void> {
    if (stmt == nullptr) return Error::invalid_argument().context("statement handle must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_error("statement");
    KERNEL_TRY(check_ordinal(ordinal));
    return stmt->statement->bind(ordinal, std::move(value));
  });
}

// The result has three outcomes: an error, a time point, or success with an empty optional, which
// execution_timeout turns into the transport default. The caller supplies the start because the
// two users count from different moments: execute from entry into the export, submit from the
// start of its task.
Result<std::optional<qk::statement::timeout::Clock::time_point>> deadline_for(std::uint64_t timeout_ms,
                                                                             qk::statement::timeout::Clock::time_point start) {
  return qk::statement::timeout::deadline_from_timeout_at(qk::statement::timeout::ClientTimeout::from_millis(timeout_ms),
                                                          start);
}

ExecutionTimeout execution_timeout(const std::optional<qk::statement::timeout::Clock::time_point>& deadline) {
  return deadline ? ExecutionTimeout::at(*deadline) : ExecutionTimeout::transport_default();
}

// Holds a raw pointer, so the statement must stay open until the waiting export returns. The inner
// task is a named local that is moved into co_await, the same pattern that transfer in
// connection_client.cpp keeps because of GCC 12.
qk::statement::Task<std::unique_ptr<ExecutedStatement>> execute_task(Statement* s, ExecutionTimeout t) {
  auto executing = s->execute_with(t);
  co_return co_await std::move(executing);
}

qk::statement::Task<std::unique_ptr<ExecutedAsyncStatement>> submit_task(Statement* s, std::optional<std::uint64_t> ms) {
  // The deadline counts from the moment the task starts.
  std::optional<qk::statement::timeout::Clock::time_point> deadline;
  // No value means that no limit was asked for, and deadline_for is skipped. A value of 0 is still
  // a value and goes through it.
  if (ms) {
    auto computed = deadline_for(*ms, qk::statement::timeout::Clock::now());
    if (!computed) {
      // statement_submit has already called begin_execution, and submit, which would take that
      // execution over, is not reached on this path. Without the drop, the statement would go on
      // keeping cancels for an execution that never comes.
      s->drop_begun_execution();
      co_return std::move(computed).error();
    }
    // This copies an optional, which may be empty even though the computation succeeded; submit
    // then runs with the transport default.
    deadline = *computed;
  }
  auto submitting = s->submit(execution_timeout(deadline));
  co_return co_await std::move(submitting);
}

// Takes the canceller by value, so the copy lives in the coroutine frame for as long as the cancel
// runs and does not depend on the handle.
qk::statement::Task<bool> cancel_task(qk::statement::StatementCanceller c) {
  auto cancelling = c.cancel();
  co_return co_await std::move(cancelling);
}

// Callers check the handles and work out the timeout first: once begin_execution has run, the task
// has to follow. The calling thread waits here until the task ends, so a cancel has to come from
// another thread.
KernelStatusCode statement_execute(Statement& statement, ExecutionTimeout timeout, kernel_executed_statement_t** out) {
  // From here on a cancel through a canceller of this statement is kept for this execution, even
  // before the task below has started.
  statement.begin_execution();
  auto outcome = block_on_task<std::unique_ptr<ExecutedStatement>>(execute_task(&statement, timeout));
  // The outcome holds either the task's value at index 0 or a TaskError. On failure this returns
  // without writing to out.
  if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
  // The state is shared rather than owned by the handle, because borrowed result streams keep a
  // reference to it and may outlive the handle. It starts with alive set to true and stream_taken
  // set to false.
  auto state = std::make_shared<ExecutedState>();
  state->executed = std::move(std::get<0>(outcome));
  // The id is stored in the state as text without inner NUL bytes, so it can be read as a C string
  // for as long as the state lives.
  state->query_id = qk::util::to_cstring_lossy(state->executed->statement_id());
  *out = std::make_unique<kernel_executed_statement_t>(kernel_executed_statement_t{std::move(state), {}}).release();
  return KERNEL_STATUS_SUCCESS;
}

// Both submit exports end here, differing only in whether timeout_ms holds a value. As the
// function is noexcept, an exception that got past run_export would end the process.
KernelStatusCode statement_submit(kernel_statement_t* stmt, std::optional<std::uint64_t> timeout_ms,
                                  kernel_executed_async_statement_t** out) noexcept {
  return run_export([&]() -> KernelStatusCode {
    // out is checked before stmt so that it can be cleared first: every later failure, a null stmt
    // included, leaves the caller with a null handle instead of an old pointer.
    if (out == nullptr) return invalid_argument_status("statement submit: out must not be null");
    *out = nullptr;
    if (stmt == nullptr) return invalid_argument_status("statement submit: stmt must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_status("statement");
    // Runs on the calling thread before the task is queued, for the reason given in
    // statement_execute. It comes after the checks, since an early return past this point would
    // leave an execution begun with no task to take it.
    stmt->statement->begin_execution();
    auto outcome =
        block_on_task<std::unique_ptr<ExecutedAsyncStatement>>(submit_task(stmt->statement.get(), timeout_ms));
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    // The unique_ptr owns the handle until it is complete. If copying the id throws, the handle is
    // freed and out stays null.
    auto handle = std::make_unique<kernel_executed_async_statement_t>();
    handle->executed = std::move(std::get<0>(outcome));
    handle->query_id = qk::util::to_cstring_lossy(handle->executed->statement_id());
    *out = handle.release();
    return KERNEL_STATUS_SUCCESS;
  });
}

}  // namespace

extern "C" {

KernelStatusCode kernel_session_new_statement(kernel_session_t* session, kernel_statement_t** out) {
  return run_export([&]() -> KernelStatusCode {
    if (session == nullptr || out == nullptr) {
      return invalid_argument_status("kernel_session_new_statement: session and out must be non-null");
    }
    if (made_before_fork(*session)) return made_before_fork_status("session");
    auto handle = std::make_unique<kernel_statement_t>();
    // The statement is built from the session's inner shared state, not from the kernel_session_t
    // handle.
    handle->statement = std::make_unique<Statement>(session->session.inner());
    *out = handle.release();
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_statement_set_sql(kernel_statement_t* stmt, const char* sql) {
  return run_export([&]() -> Result<void> {
    if (stmt == nullptr) return Error::invalid_argument().context("statement handle must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_error("statement");
    // The text is copied and checked before the statement is touched, so a rejected string leaves
    // the earlier SQL in place. The caller may free its buffer once the call returns.
    KERNEL_TRY_ASSIGN(auto text, qk::c_abi::req_cstr_copy(sql, "sql"));
    stmt->statement->set_sql(std::move(text));
    return {};
  });
}

KernelStatusCode kernel_statement_set_query_tags(kernel_statement_t* stmt, const char* query_tags) {
  return run_export([&]() -> Result<void> {
    if (stmt == nullptr) return Error::invalid_argument().context("statement handle must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_error("statement");
    KERNEL_TRY_ASSIGN(auto text, qk::c_abi::req_cstr_copy(query_tags, "query_tags"));
    stmt->statement->set_query_tags(std::move(text));
    return {};
  });
}

KernelStatusCode kernel_statement_bind_null(kernel_statement_t* stmt, uint64_t ordinal) {
  // Carries no SQL type. To send a type along with a missing value, use
  // kernel_statement_bind_parameter with a null value.
  return bind_positional(stmt, ordinal, TypedValue::null());
}

KernelStatusCode kernel_statement_bind_bool(kernel_statement_t* stmt, uint64_t ordinal, bool value) {
  return bind_positional(stmt, ordinal, TypedValue::boolean(value));
}

KernelStatusCode kernel_statement_bind_int64(kernel_statement_t* stmt, uint64_t ordinal, int64_t value) {
  return bind_positional(stmt, ordinal, TypedValue::int64(value));
}

KernelStatusCode kernel_statement_bind_double(kernel_statement_t* stmt, uint64_t ordinal, double value) {
  return bind_positional(stmt, ordinal, TypedValue::float64(value));
}

// Repeats the checks of bind_positional instead of calling it, because the pointer and its bytes
// have to be checked before a TypedValue can be made from them.
KernelStatusCode kernel_statement_bind_string(kernel_statement_t* stmt, uint64_t ordinal, const char* value) {
  return run_export([&]() -> Result<void> {
    if (stmt == nullptr) return Error::invalid_argument().context("statement handle must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_error("statement");
    if (value == nullptr) return Error::invalid_argument().context("string parameter value must not be null");
    KERNEL_TRY(check_ordinal(ordinal));
    // The length is found by the terminating NUL, so the bytes "ab", NUL, "c" bind as "ab". An
    // empty string is bound as an empty value, not as null. The null check above must stay first,
    // as building a string_view from a null pointer is undefined.
    std::string_view text(value);
    if (!qk::util::is_valid_utf8(text)) return Error::invalid_argument().context("string parameter is not valid UTF-8");
    return stmt->statement->bind(ordinal, TypedValue::string(std::string(text)));
  });
}

KernelStatusCode kernel_statement_bind_parameter(kernel_statement_t* stmt, const char* name, const char* sql_type,
                                                 const char* value) {
  return run_export([&]() -> Result<void> {
    if (stmt == nullptr) return Error::invalid_argument().context("statement handle must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_error("statement");
    // All three texts are copied before bind_raw is called, so a failure in any of them adds no
    // parameter. Only the type is required; a null name or value becomes an empty optional.
    KERNEL_TRY_ASSIGN(auto type, qk::c_abi::req_cstr_copy(sql_type, "parameter sql_type"));
    if (type.empty()) return Error::invalid_argument().context("parameter sql_type must not be empty");
    KERNEL_TRY_ASSIGN(auto param_name, qk::c_abi::opt_cstr_copy(name, "parameter name"));
    KERNEL_TRY_ASSIGN(auto param_value, qk::c_abi::opt_cstr_copy(value, "parameter value"));
    // An empty name counts as no name: "" and a null pointer reach bind_raw alike. An empty value
    // is left as it is and stays distinct from a null one.
    if (param_name && param_name->empty()) param_name.reset();
    stmt->statement->bind_raw(std::move(param_name), std::move(type), std::move(param_value));
    return {};
  });
}

KernelStatusCode kernel_statement_execute(kernel_statement_t* stmt, kernel_executed_statement_t** out) {
  return run_export([&]() -> KernelStatusCode {
    if (stmt == nullptr) return invalid_argument_status("kernel_statement_execute: stmt must not be null");
    if (out == nullptr) return invalid_argument_status("kernel_statement_execute: out must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_status("statement");
    return statement_execute(*stmt->statement, ExecutionTimeout::transport_default(), out);
  });
}

KernelStatusCode kernel_statement_execute_with_timeout_ms(kernel_statement_t* stmt, uint64_t timeout_ms,
                                                          kernel_executed_statement_t** out) {
  // Read before the checks and before the task is queued, so that waiting for a worker uses up the
  // caller's limit. With 5000 ms and a task that starts after 200 ms, 4800 ms remain; the submit
  // variant would still have the full 5000.
  const auto entry = qk::statement::timeout::Clock::now();
  return run_export([&]() -> KernelStatusCode {
    if (out == nullptr) return invalid_argument_status("kernel_statement_execute_with_timeout_ms: out must not be null");
    *out = nullptr;
    if (stmt == nullptr) return invalid_argument_status("kernel_statement_execute_with_timeout_ms: stmt must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_status("statement");
    // Worked out before statement_execute calls begin_execution, so a failure here has no begun
    // execution to drop, unlike in submit_task.
    auto deadline = deadline_for(timeout_ms, entry);
    if (!deadline) return qk::c_abi::set_last_error(std::move(deadline).error());
    return statement_execute(*stmt->statement, execution_timeout(*deadline), out);
  });
}

KernelStatusCode kernel_statement_submit(kernel_statement_t* stmt, kernel_executed_async_statement_t** out) {
  return statement_submit(stmt, std::nullopt, out);
}

KernelStatusCode kernel_statement_submit_with_timeout_ms(kernel_statement_t* stmt, uint64_t timeout_ms,
                                                         kernel_executed_async_statement_t** out) {
  // The plain integer becomes an optional that holds a value, so even 0 is passed to deadline_for
  // and is not taken for "no limit".
  return statement_submit(stmt, timeout_ms, out);
}

// Create the canceller before starting an execution that may need it, because execute blocks its
// own thread. The canceller is a handle of its own and has to be freed separately from the
// statement.
KernelStatusCode kernel_statement_canceller_new(kernel_statement_t* stmt, kernel_statement_canceller_t** out) {
  return run_export([&]() -> KernelStatusCode {
    if (stmt == nullptr) return invalid_argument_status("kernel_statement_canceller_new: stmt must not be null");
    if (out == nullptr) return invalid_argument_status("kernel_statement_canceller_new: out must not be null");
    if (made_before_fork(*stmt)) return made_before_fork_status("statement");
    *out = std::make_unique<kernel_statement_canceller_t>(kernel_statement_canceller_t{stmt->statement->canceller(), {}})
               .release();
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_statement_canceller_cancel(kernel_statement_canceller_t* canceller, bool* out_sent) {
  return run_export([&]() -> KernelStatusCode {
    // Cleared first, so each failure below reports false. The pointer is optional; callers that do
    // not need the answer pass null.
    if (out_sent != nullptr) *out_sent = false;
    if (canceller == nullptr) return invalid_argument_status("kernel_statement_canceller_cancel: handle must not be null");
    if (made_before_fork(*canceller)) return made_before_fork_status("statement canceller");
    auto outcome = block_on_task<bool>(cancel_task(canceller->canceller));
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    // Success only says that the cancel call ran without error. Whether it returned true is told
    // by this flag alone, so success together with false is a possible outcome.
    if (out_sent != nullptr) *out_sent = std::get<bool>(outcome);
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_statement_canceller_free(kernel_statement_canceller_t* canceller) {
  return run_export([&]() -> KernelStatusCode {
    if (canceller == nullptr) return invalid_argument_status("kernel_statement_canceller_free: handle must not be null");
    // Ownership is taken before the fork check, so the handle is consumed on both paths and must
    // not be used again whatever status comes back. No cancel is requested here.
    std::unique_ptr<kernel_statement_canceller_t> owned(canceller);
    if (made_before_fork(*owned)) return abandon_handle(std::move(owned));
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_statement_close(kernel_statement_t* stmt) {
  return run_export([&]() -> KernelStatusCode {
    if (stmt == nullptr) return invalid_argument_status("kernel_statement_close: stmt must not be null");
    std::unique_ptr<kernel_statement_t> owned(stmt);
    // The parent's statement may still be running for the parent: nothing is cancelled or closed.
    if (made_before_fork(*owned)) return abandon_handle(std::move(owned));
    // The statement is destroyed as owned leaves the lambda, still inside run_export. Streams
    // borrowed from its executions should be drained and closed before this;
    // resolve_borrowed_statement reports them as invalidated otherwise.
    return KERNEL_STATUS_SUCCESS;
  });
}

}  // extern "C"
