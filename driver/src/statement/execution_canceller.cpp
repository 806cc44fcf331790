#include "statement/execution_canceller.h"

#include <utility>

#include "util/log_internal.h"

namespace quorvantel::odbc {

ExecutionCanceller::ExecutionCanceller(KernelStatementCancellerPtr handle) : handle_(std::move(handle)) {}

void ExecutionCanceller::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle_ == nullptr) return;
  bool sent = false;
  const KernelStatusCode status = kernel_statement_canceller_cancel(handle_.get(), &sent);
  if (status != KERNEL_STATUS_SUCCESS) {
    LogDriver(WARN, "SQLCancel: cancel RPC failed (status=", static_cast<int>(status),
              "); the executing statement will finish on its own");
  } else if (!sent) {
    LogDriver(DEBUG,
              "SQLCancel: no in-flight server statement id to cancel yet (still in the initial round-trip); the cancel "
              "is sent as soon as the id arrives");
  }
}

void ExecutionCanceller::Retire() {
  KernelStatementCancellerPtr retired;  // freed once the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  retired.swap(handle_);
}

}  // namespace quorvantel::odbc
