#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/transport/close_gate.h"
#include "client/transport/timeout.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::statement::timeout {

inline constexpr std::size_t kMaxConcurrentCleanups = 64;
inline constexpr std::chrono::seconds kCleanupBudget{30};

// Per-session limiter of best-effort cancel-then-close clean-ups after client time-outs: at most 64
// run at once; each cancel gets 30 s. dispatch never waits and never fails. A clean-up holds
// `counted` with its requests and stops where it is once `abandoned` fires (the session's close
// waits for it and gives up on it). It is the statement's close (through the statement's close gate,
// or a gate of its own): no other cancel starts, and its DELETE waits for its own cancel and those
// under way as any close of the statement does, at most kAnswerWait for an answer, then until their
// transfers have ended (StatementCloseGate), so a cancel that hangs never keeps the DELETE from going
// out; the DELETE then goes out through `lane` (the process's when null), as other background closes do.
class TimeoutCleanupManager {
 public:
  TimeoutCleanupManager();
  static std::shared_ptr<TimeoutCleanupManager> make_default() { return std::make_shared<TimeoutCleanupManager>(); }

  void dispatch(const std::shared_ptr<util::runtime::Runtime>& runtime,
                std::shared_ptr<client::transport::Transport> transport, const std::optional<std::string>& statement_id,
                client::transport::TransferPass counted = nullptr,
                std::optional<util::runtime::CancelSignal> abandoned = std::nullopt,
                client::transport::SharedCloseGate gate = nullptr,
                client::transport::SharedCloseLane lane = nullptr);

  // Permits not in use (for tests and diagnostics).
  std::size_t available_permits() const;

  // Shortens the budget (tests only).
  void set_budget_for_testing(Clock::duration budget) { budget_ = budget; }

  struct Permits;

 private:
  std::shared_ptr<Permits> permits_;
  Clock::duration budget_ = kCleanupBudget;
};

}  // namespace quorvantel_sql_kernel::statement::timeout
