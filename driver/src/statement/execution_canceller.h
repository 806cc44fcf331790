#pragma once

#include <mutex>

#include "kernel/kernel_handles_internal.h"

namespace quorvantel::odbc {

// The canceller of one blocking execution, shared by the executing thread and the cancel tasks that
// SQLCancel starts: a task holds this object, not the statement, so it may outlive both. A kernel
// statement canceller reaches whatever its statement runs last, so a cancel meant for this
// execution must never be sent once the execution has ended: Retire waits for a cancel being sent
// and frees the handle, and any cancel after it does nothing.
class ExecutionCanceller {
 public:
  explicit ExecutionCanceller(KernelStatementCancellerPtr handle);
  ExecutionCanceller(const ExecutionCanceller&) = delete;
  ExecutionCanceller& operator=(const ExecutionCanceller&) = delete;

  // Asks the service to cancel the execution unless it has ended; blocks while the request is sent.
  void Cancel();
  // The execution has ended.
  void Retire();

 private:
  std::mutex mutex_;  // held while a cancel is sent
  KernelStatementCancellerPtr handle_;  // guarded by mutex_; null once retired
};

}  // namespace quorvantel::odbc
