#pragma once

#include <atomic>
#include <mutex>

#include "kernel/kernel_handles_internal.h"

namespace quorvantel::odbc {

// The canceller of one execution (a blocking call, or the result it streams), shared by the statement
// and the cancel tasks that SQLCancel starts: a task holds this object, not the statement, so it may
// outlive both. A kernel statement canceller reaches whatever its statement runs last, so a cancel
// meant for this execution must never be sent once the next one may begin: Retire waits for a cancel
// being sent and frees the handle, and any cancel after it does nothing.
class ExecutionCanceller {
 public:
  explicit ExecutionCanceller(KernelStatementCancellerPtr handle);
  ExecutionCanceller(const ExecutionCanceller&) = delete;
  ExecutionCanceller& operator=(const ExecutionCanceller&) = delete;

  // Asks the service to cancel the execution unless it has ended; blocks while the request is sent.
  void Cancel();
  // Cancel, then Retire: at most one cancel is ever sent.
  void CancelOnce();
  // The execution has ended, or its statement is about to run another.
  void Retire();
  // Its result is closed: no cancel is sent from now on, without waiting for one being sent (which
  // Retire still waits for).
  void StopSending() { stopped_.store(true); }
  bool Stopped() const { return stopped_.load(); }

 private:
  void SendLocked();  // mutex_ held

  std::mutex mutex_;  // held while a cancel is sent
  KernelStatementCancellerPtr handle_;  // guarded by mutex_; null once retired
  std::atomic<bool> stopped_{false};
};

}  // namespace quorvantel::odbc
