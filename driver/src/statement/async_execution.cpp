#include <exception>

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

KernelStatement::AsyncOperation::AsyncOperation(std::string sql, kernel_executed_async_statement_t* handle,
                                                kernel_executed_async_statement_canceller_t* canceller)
    : sql_(std::move(sql)), handle_(handle), canceller_(canceller) {}

KernelStatement::AsyncOperation::~AsyncOperation() { Close(); }

void KernelStatement::AsyncOperation::Close() {
  kernel_executed_async_statement_t* handle = nullptr;
  kernel_executed_async_statement_canceller_t* canceller = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_) return;
    closing_ = true;
    cv_.wait(lock, [this] { return active_calls_ == 0 && active_cancels_ == 0; });
    std::swap(handle, handle_);
    std::swap(canceller, canceller_);
  }
  if (canceller != nullptr) kernel_executed_async_statement_canceller_free(canceller);
  if (handle != nullptr) kernel_executed_async_statement_close(handle);
}

kernel_executed_async_statement_t* KernelStatement::AsyncOperation::BeginCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_ || handle_ == nullptr) return nullptr;
  ++active_calls_;
  return handle_;
}

void KernelStatement::AsyncOperation::EndCall() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_calls_ != 0) return;
  }
  cv_.notify_all();
}

void KernelStatement::AsyncOperation::CancelOnServer() {
  kernel_executed_async_statement_canceller_t* canceller = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_ || canceller_ == nullptr) return;
    ++active_cancels_;
    canceller = canceller_;
  }
  kernel_executed_async_statement_canceller_cancel(canceller);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_cancels_ != 0) return;
  }
  cv_.notify_all();
}

int32_t KernelStatement::StartAsyncPrepared() {
  if (!has_prepared_sql_) throw core::DriverException::FunctionSequence("No prepared query");
  return StartAsync(prepared_sql_);
}

int32_t KernelStatement::StartAsync(const std::string& sql) {
  EnsureStatement();
  if (IsAsyncExecuting()) throw core::DriverException::FunctionSequence("An asynchronous execution is already active");
  ClearResultSet();
  CloseExecutedStatement();
  DetachAsyncOperation();
  ConfigureExecution(sql);

  // Cancellable while the submission waits for the server's first answer, like a synchronous execute.
  kernel_executed_async_statement_t* handle = nullptr;
  RunCancellable(kernel_statement_, "kernel_statement_submit_with_timeout_ms",
                 [&] { return kernel_statement_submit_with_timeout_ms(kernel_statement_, QueryTimeoutMs(), &handle); });
  kernel_executed_async_statement_canceller_t* canceller = nullptr;
  if (std::exception_ptr failure =
          KernelFailure(kernel_executed_async_statement_canceller_new(handle, &canceller),
                        "kernel_executed_async_statement_canceller_new")) {
    // The failure is read before the close, which would clear the thread's kernel error.
    kernel_executed_async_statement_close(handle);
    std::rethrow_exception(failure);
  }

  auto operation = std::make_shared<AsyncOperation>(sql, handle, canceller);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    async_operation_ = std::move(operation);
    async_active_ = true;
  }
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
  kernel_executed_async_statement_t* handle = operation->BeginCall();
  if (handle == nullptr) ThrowClosing();
  uint32_t kind = KERNEL_STATEMENT_STATUS_PENDING;
  const std::exception_ptr failure =
      KernelFailure(kernel_executed_async_statement_status(handle, &kind), "kernel_executed_async_statement_status");
  operation->EndCall();
  if (failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (async_operation_ == operation) {
        async_operation_.reset();
        async_active_ = false;
      }
    }
    operation->Close();
    std::rethrow_exception(failure);
  }
  if (kind < KERNEL_STATEMENT_STATUS_SUCCEEDED) return ASYNC_RUNNING;
  return CompleteAsync(operation, kind);
}

int32_t KernelStatement::CompleteAsync(const std::shared_ptr<AsyncOperation>& operation, uint32_t kind) {
  try {
    if (kind != KERNEL_STATEMENT_STATUS_SUCCEEDED && kind != KERNEL_STATEMENT_STATUS_CLOSED) {
      throw core::DriverException::General("Unexpected terminal asynchronous execution state");
    }
    kernel_executed_async_statement_t* handle = operation->BeginCall();
    if (handle == nullptr) ThrowClosing();
    update_count_ = kernel_executed_async_statement_num_modified_rows(handle);
    kernel_result_stream_t* stream = nullptr;
    const std::exception_ptr failure = KernelFailure(
        kernel_executed_async_statement_get_result_stream(handle, &stream),
        "kernel_executed_async_statement_get_result_stream");
    operation->EndCall();
    if (failure) std::rethrow_exception(failure);

    const bool kept = TakeResult(stream, operation->sql());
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
    operation->Close();
    throw;
  }
}

}  // namespace quorvantel::odbc
