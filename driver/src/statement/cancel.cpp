#include <functional>

#include "executor/background_executor.h"
#include "statement/kernel_statement.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {

void KernelStatement::CancelPublishedExecution(kernel_statement_canceller_t* canceller) {
  bool sent = false;
  const KernelStatusCode status = kernel_statement_canceller_cancel(canceller, &sent);
  if (status != KERNEL_STATUS_SUCCESS) {
    LogDriver(WARN, "SQLCancel: cancel RPC failed (status=", static_cast<int>(status),
              "); the executing statement will finish on its own");
  } else if (!sent) {
    LogDriver(DEBUG,
              "SQLCancel: no in-flight server statement id to cancel yet (still in the initial round-trip); the cancel "
              "is sent as soon as the id arrives");
  }
  // Notified under the lock: once the count reaches 0 the execution may return and the statement
  // be destroyed, so nothing of it may be touched after the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  --published_canceller_users_;
  canceller_cv_.notify_all();
}

void KernelStatement::Cancel() {
  BackgroundExecutor& executor = BackgroundExecutor::Instance();

  std::shared_ptr<AsyncOperation> operation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    operation = async_operation_;
  }
  if (operation && !operation->completed()) {
    const std::function<void()> work = [operation] { operation->CancelOnServer(); };
    if (!executor.Spawn("sqlcancel-async-operation", work)) work();
  }

  kernel_statement_canceller_t* published = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published = published_canceller_;
    // Counted before the lock is released, so the execution cannot free it under the task.
    if (published != nullptr) ++published_canceller_users_;
  }
  if (published != nullptr) {
    const std::function<void()> work = [this, published] { CancelPublishedExecution(published); };
    if (!executor.Spawn("sqlcancel-execute-cancel", work)) {
      LogDriver(DEBUG,
                "SQLCancel: background executor refused the async execute-cancel (at the task cap or tearing down); "
                "firing it synchronously on the calling thread");
      work();
    }
  }

  std::shared_ptr<core::ResultSet> result_set;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_set = result_set_;
  }
  if (result_set) result_set->Cancel();
  if (published != nullptr) return;

  kernel_statement_canceller_t* streaming = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(streaming, streaming_canceller_);
  }
  if (streaming == nullptr) return;
  const bool spawned = executor.Spawn("async-server-cancel", [streaming] {
    bool sent = false;
    const KernelStatusCode status = kernel_statement_canceller_cancel(streaming, &sent);
    if (status != KERNEL_STATUS_SUCCESS) {
      LogDriver(DEBUG, "SQLCancel: async server cancel of the streaming statement failed (status=",
                static_cast<int>(status), "); the server will release the result set at statement close instead");
    }
    kernel_statement_canceller_free(streaming);
  });
  if (!spawned) {
    LogDriver(DEBUG,
              "SQLCancel: background executor refused the async server cancel (at the task cap or tearing down); "
              "skipping it (the server releases its result set at statement close)");
    kernel_statement_canceller_free(streaming);
  }
}

}  // namespace quorvantel::odbc
