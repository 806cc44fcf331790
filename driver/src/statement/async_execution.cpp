/*
 * Runs a statement asynchronously: StartAsync clears the previous result, submits the SQL, stores
 * an AsyncOperation and polls it once; further PollAsync calls follow until CompleteAsync takes
 * the result stream or an error ends the operation. The operation guards its handle and canceller
 * with its own mutex, while the statement's mutex guards async_operation_ and async_active_.
 * Status, result and cancel calls use shared copies taken under the operation's lock, so another
 * thread can close or cancel meanwhile.
 */
#include <exception>
#include <utility>

#include "kernel/kernel_status.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "statement/kernel_statement.h"

namespace quorvantel::odbc {
namespace {

[[noreturn]] void ThrowClosing() {
  throw core::DriverException::FunctionSequence("The asynchronous execution is closing");
}

// CheckKernel as a value, so that cleanup may run (and make kernel calls) before it is thrown.
std::exception_ptr KernelFailure(KernelStatusCode status, const char* context) {
  if (status == KERNEL_STATUS_SUCCESS) return nullptr;
  try {
    CheckKernel(status, context);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

KernelStatement::AsyncOperation::AsyncOperation(std::string sql, KernelExecutedAsyncStatementPtr handle,
                                                KernelExecutedAsyncCancellerPtr canceller)
    : sql_(std::move(sql)), handle_(std::move(handle)), canceller_(std::move(canceller)) {}

void KernelStatement::AsyncOperation::Close() {
  // The canceller goes before the handle, and both once the lock is released.
  std::shared_ptr<kernel_executed_async_statement_t> handle;
  std::shared_ptr<kernel_executed_async_statement_canceller_t> canceller;
  // Locals are destroyed in reverse order of declaration, so declaring the lock last releases it
  // first. A caller still holding a copy from Handle() keeps the kernel object alive until it lets
  // go.
  std::lock_guard<std::mutex> lock(mutex_);
  handle.swap(handle_);
  canceller.swap(canceller_);
}

std::shared_ptr<kernel_executed_async_statement_t> KernelStatement::AsyncOperation::Handle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_;
}

void KernelStatement::AsyncOperation::CancelOnServer() {
  std::shared_ptr<kernel_executed_async_statement_canceller_t> canceller;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceller = canceller_;
  }
  // Called without the lock, so a slow cancel does not block Handle() or Close(); the local copy
  // outlives a concurrent Close(). After Close() the pointer is null and cancelling does nothing.
  if (canceller != nullptr) kernel_executed_async_statement_canceller_cancel(canceller.get());
}

int32_t KernelStatement::StartAsyncPrepared() {
  if (!has_prepared_sql_) throw core::DriverException::FunctionSequence("No prepared query");
  return StartAsync(prepared_sql_);
}

int32_t KernelStatement::StartAsync(const std::string& sql) {
  EnsureStatement();
  // Checked before the clean-up below, so a refused second start leaves the running execution's
  // state alone.
  if (IsAsyncExecuting()) throw core::DriverException::FunctionSequence("An asynchronous execution is already active");
  ClearResultSet();
  CloseExecutedStatement();
  DetachAsyncOperation();
  RetireStreamingCanceller();
  ConfigureExecution(sql);

  // Cancellable while the submission waits for the server's first answer, like a synchronous execute.
  KernelExecutedAsyncStatementPtr handle;
  RunCancellable(kernel_statement_.get(), "kernel_statement_submit_with_timeout_ms", [&] {
    return kernel_statement_submit_with_timeout_ms(kernel_statement_.get(), QueryTimeoutMs(), OutHandle(handle));
  });
  // On a failure the handle is closed only after CheckKernel has read the thread's kernel error.
  KernelExecutedAsyncCancellerPtr canceller;
  CheckKernel(kernel_executed_async_statement_canceller_new(handle.get(), OutHandle(canceller)),
              "kernel_executed_async_statement_canceller_new");

  auto operation = std::make_shared<AsyncOperation>(sql, std::move(handle), std::move(canceller));
  {
    // The operation and its flag change under one lock, so no thread that takes it sees one
    // without the other.
    std::lock_guard<std::mutex> lock(mutex_);
    async_operation_ = std::move(operation);
    async_active_ = true;
  }
  // A statement that finishes quickly can therefore report its final outcome from the start call
  // itself.
  return PollAsync();
}

int32_t KernelStatement::PollAsync() {
  std::shared_ptr<AsyncOperation> operation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    operation = async_operation_;
  }
  if (!operation) throw core::DriverException::FunctionSequence("No asynchronous execution is active");
  if (operation->completed()) {
    throw core::DriverException::FunctionSequence("The asynchronous execution has already completed");
  }
  uint32_t kind = KERNEL_STATEMENT_STATUS_PENDING;
  std::exception_ptr failure;
  {
    // The block drops this reference before Close() runs below, so it does not delay the release
    // of the handle.
    const auto handle = operation->Handle();
    if (handle == nullptr) ThrowClosing();
    failure = KernelFailure(kernel_executed_async_statement_status(handle.get(), &kind),
                            "kernel_executed_async_statement_status");
  }
  if (failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The status call ran without the lock, so the statement may hold a different operation by
      // now; only the one polled here is cleared.
      if (async_operation_ == operation) {
        async_operation_.reset();
        async_active_ = false;
      }
    }
    operation->Close();
    std::rethrow_exception(failure);
  }
  // Relies on the status values' order: those below SUCCEEDED mean still running, and the rest go
  // to CompleteAsync, which throws for kinds other than SUCCEEDED and CLOSED.
  if (kind < KERNEL_STATEMENT_STATUS_SUCCEEDED) return ASYNC_RUNNING;
  return CompleteAsync(operation, kind);
}

int32_t KernelStatement::CompleteAsync(const std::shared_ptr<AsyncOperation>& operation, uint32_t kind) {
  try {
    if (kind != KERNEL_STATEMENT_STATUS_SUCCEEDED && kind != KERNEL_STATEMENT_STATUS_CLOSED) {
      throw core::DriverException::General("Unexpected terminal asynchronous execution state");
    }
    KernelResultStreamPtr stream;
    {
      const auto handle = operation->Handle();
      if (handle == nullptr) ThrowClosing();
      update_count_ = kernel_executed_async_statement_num_modified_rows(handle.get());
      CheckKernel(kernel_executed_async_statement_get_result_stream(handle.get(), OutHandle(stream)),
                  "kernel_executed_async_statement_get_result_stream");
    }

    const bool kept = TakeResult(std::move(stream), operation->sql());
    // Marked only once the result is taken, so an earlier failure takes the catch path instead.
    // The completed operation stays in async_operation_ with its handle open, and another poll of
    // it is a sequence error.
    operation->MarkCompleted();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (async_operation_ == operation) async_active_ = false;
    }
    return kept ? ASYNC_DONE_WITH_RESULT : ASYNC_DONE_WITHOUT_RESULT;
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (async_operation_ == operation) {
        async_operation_.reset();
        async_active_ = false;
      }
    }
    // Closed after the statement's lock is released; the caller's shared pointer keeps the
    // operation alive past the reset above.
    operation->Close();
    throw;
  }
}

}  // namespace quorvantel::odbc
