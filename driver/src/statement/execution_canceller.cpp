/*
 * Sends cancels for one execution through its kernel handle, with the sending and the retiring
 * paths taking turns on one mutex, so a handle is never freed while a request is using it.
 */
#include "statement/execution_canceller.h"

#include <utility>

#include "util/log_internal.h"

namespace quorvantel::odbc {

ExecutionCanceller::ExecutionCanceller(KernelStatementCancellerPtr handle) : handle_(std::move(handle)) {}

void ExecutionCanceller::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  SendLocked();
}

void ExecutionCanceller::CancelOnce() {
  KernelStatementCancellerPtr used;  // freed once the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  SendLocked();
  // Done whatever the outcome of the send, so a failed cancel is not tried again.
  used.swap(handle_);
}

void ExecutionCanceller::SendLocked() {
  // A retired or stopped canceller is a quiet no-op. StopSending takes no lock, so it cannot
  // recall a request already past this test.
  if (handle_ == nullptr || stopped_.load()) return;
  bool sent = false;
  const KernelStatusCode status = kernel_statement_canceller_cancel(handle_.get(), &sent);
  if (status != KERNEL_STATUS_SUCCESS) {
    LogDriver(WARN, "SQLCancel: cancel RPC failed (status=", static_cast<int>(status),
              "); the statement ends on its own, or at its close");
  } else if (!sent) {
    LogDriver(DEBUG,
              "SQLCancel: nothing sent yet: the server statement id is not known (the cancel follows as soon as it "
              "is), or the statement's close has begun");
  }
}

void ExecutionCanceller::Retire() {
  KernelStatementCancellerPtr retired;  // freed once the lock is released
  std::lock_guard<std::mutex> lock(mutex_);
  retired.swap(handle_);
}

}  // namespace quorvantel::odbc
