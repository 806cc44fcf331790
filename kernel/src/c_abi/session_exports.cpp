// Session exports: open (takes over the configuration handle on every path), close, the transaction
// statements, the connection probe and the two flag reads.

#include <limits>
#include <memory>

#include "c_abi/boundary.h"
#include "c_abi/config_handle.h"
#include "c_abi/session_handle.h"

namespace qk = quorvantel_sql_kernel;
using qk::c_abi::abandon_handle;
using qk::c_abi::block_on_task;
using qk::c_abi::made_before_fork;
using qk::c_abi::made_before_fork_status;
using qk::c_abi::run_export;
using qk::c_abi::task_failure_status;
using qk::c_abi::TaskError;
using qk::c_abi::Unit;
using qk::kernel_error::Error;
using qk::kernel_error::Result;
using qk::session::Session;

namespace {

KernelStatusCode null_argument(const char* message) { return qk::c_abi::invalid_argument_status(message); }

// Selects the call that session_task makes. Autocommit has one value per direction, so no separate
// flag has to travel with the operation.
enum class SessionOp { Close, Commit, Rollback, AutocommitOn, AutocommitOff, Test };

// The task holds its own reference to the session's shared state.
qk::session::Task<Unit> session_task(Session s, SessionOp op, std::optional<std::chrono::seconds> timeout) {
  qk::kernel_error::Result<void> done;
  // The operations return one task type, so the switch can pick the call and a single co_await
  // below serves them all. The tasks are started on s, which lives in this coroutine's frame until
  // the wait is over.
  auto operation = [&] {
    switch (op) {
      case SessionOp::Close: return s.close();
      case SessionOp::Commit: return s.commit();
      case SessionOp::Rollback: return s.rollback();
      case SessionOp::AutocommitOn: return s.set_autocommit(true);
      case SessionOp::AutocommitOff: return s.set_autocommit(false);
      // Leaves the switch for the call below it, the one operation that uses the timeout.
      case SessionOp::Test: break;
    }
    return s.test(timeout);
  }();
  done = co_await std::move(operation);
  KERNEL_CO_TRY(std::move(done));
  co_return Unit{};
}

// Common path of commit, rollback, autocommit and test: check the handle, run the task, wait,
// translate a failure. Close does not use it because it must also free the handle. The null
// message comes from the caller so that the error names the right export.
KernelStatusCode run_session_op(kernel_session_t* handle, const char* null_message, SessionOp op,
                                std::optional<std::chrono::seconds> timeout = std::nullopt) noexcept {
  return run_export([&]() -> KernelStatusCode {
    if (handle == nullptr) return null_argument(null_message);
    if (made_before_fork(*handle)) return made_before_fork_status("session");
    auto outcome = block_on_task<Unit>(session_task(handle->session, op, timeout));
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    return KERNEL_STATUS_SUCCESS;
  });
}

}  // namespace

extern "C" {

KernelStatusCode kernel_session_open(kernel_session_config_t* config, kernel_session_t** out) {
  // The configuration belongs to this call on every path.
  std::unique_ptr<kernel_session_config_t> owned(config);
  return run_export([&]() -> KernelStatusCode {
    // Even when out is NULL the configuration is freed on return, so the caller must not reuse or
    // free it after a failed open.
    if (config == nullptr || out == nullptr) {
      return null_argument("kernel_session_open: config and out must be non-null");
    }
    qk::config::SessionConfig record = std::move(owned->config);
    // The record has been moved out, so the empty handle can go before the possibly long wait for
    // the connection.
    owned.reset();
    auto outcome = block_on_task<Session>(qk::session::open_from_config(std::move(record)));
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    *out = std::make_unique<kernel_session_t>(kernel_session_t{std::move(std::get<Session>(outcome)), {}}).release();
    return KERNEL_STATUS_SUCCESS;
  });
}

// Frees the handle as well as closing the session, so the pointer is dead after the call. The
// exception is a handle from before a fork, which is set aside without being touched.
KernelStatusCode kernel_session_close(kernel_session_t* session) {
  return run_export([&]() -> KernelStatusCode {
    if (session == nullptr) return null_argument("kernel_session_close: session must not be null");
    // The parent's session stays open for the parent.
    if (made_before_fork(*session)) return abandon_handle(std::unique_ptr<kernel_session_t>(session));
    // The handle goes first, whatever happens to the close: the task holds the shared state.
    std::unique_ptr<kernel_session_t> owned(session);
    // Moved out before the handle is destroyed, so the close still has a session to work on.
    Session s = std::move(owned->session);
    owned.reset();
    auto outcome = block_on_task<Unit>(session_task(std::move(s), SessionOp::Close, std::nullopt));
    // A failed close is reported, but the handle is already gone: the caller must not retry with
    // the same pointer.
    if (auto* failure = std::get_if<TaskError>(&outcome)) return task_failure_status(std::move(*failure));
    return KERNEL_STATUS_SUCCESS;
  });
}

KernelStatusCode kernel_session_commit(kernel_session_t* session) {
  return run_session_op(session, "kernel_session_commit: session must not be null", SessionOp::Commit);
}

KernelStatusCode kernel_session_rollback(kernel_session_t* session) {
  return run_session_op(session, "kernel_session_rollback: session must not be null", SessionOp::Rollback);
}

KernelStatusCode kernel_session_set_autocommit(kernel_session_t* session, bool enabled) {
  return run_session_op(session, "kernel_session_set_autocommit: session must not be null",
                        enabled ? SessionOp::AutocommitOn : SessionOp::AutocommitOff);
}

KernelStatusCode kernel_session_test(kernel_session_t* session, uint64_t timeout_secs) {
  std::optional<std::chrono::seconds> timeout;
  // Zero means no timeout is passed on, not a timeout of zero seconds.
  if (timeout_secs != 0) {
    // The C argument is unsigned and the seconds type is signed. Larger values are cut to the
    // signed maximum, since a plain cast could turn UINT64_MAX into -1.
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(timeout_secs > kMax ? kMax : timeout_secs));
  }
  return run_session_op(session, "kernel_session_test: session must not be null", SessionOp::Test, timeout);
}

// Reads the flag straight from the session without starting a task or waiting. On failure *out is
// left unwritten.
KernelStatusCode kernel_session_get_autocommit(kernel_session_t* session, bool* out) {
  return run_export([&]() -> KernelStatusCode {
    if (session == nullptr) return null_argument("kernel_session_get_autocommit: session must not be null");
    if (out == nullptr) return null_argument("kernel_session_get_autocommit: out must not be null");
    if (made_before_fork(*session)) return made_before_fork_status("session");
    *out = session->session.autocommit();
    return KERNEL_STATUS_SUCCESS;
  });
}

// Unlike the other calls, a handle from before a fork is no error here: the call succeeds and
// reports false. The fork check stands first in the condition, so such a session is not even
// asked.
KernelStatusCode kernel_session_is_open(kernel_session_t* session, bool* out) {
  return run_export([&]() -> KernelStatusCode {
    if (session == nullptr) return null_argument("kernel_session_is_open: session must not be null");
    if (out == nullptr) return null_argument("kernel_session_is_open: out must not be null");
    // Open in the parent, perhaps, but not in this process.
    *out = !made_before_fork(*session) && session->session.is_open();
    return KERNEL_STATUS_SUCCESS;
  });
}

}  // extern "C"
