#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/transport/transport.h"
#include "util/runtime/runtime.h"
#include "util/runtime/task_count.h"

namespace quorvantel_sql_kernel::client::transport {

// Orders the requests of one server statement (its cancels) before its close: once the close has
// begun no new one starts, and the close's DELETE waits until those under way have ended. Past
// kAnswerWait they are given up on, and the DELETE waits, at most kAbandonedEnd more, until their
// transfers have ended, so that none reaches the service after it.
class StatementCloseGate {
 public:
  static constexpr std::chrono::milliseconds kAnswerWait{500};
  static constexpr std::chrono::milliseconds kAbandonedEnd{1000};

  // What a request let through holds while it runs: the count the close waits for (to hand to the
  // transport with the request), and the signal on which it is given up.
  struct Pass {
    TransferPass counted;
    util::runtime::CancelSignal abandoned;
  };

  // None once the close has begun.
  std::optional<Pass> enter();
  // Idempotent; nothing enters afterwards.
  void begin_close();
  bool closing() const;
  // No request let through is running now: after begin_close, the close need not wait.
  bool settled_now() const { return requests_.is_idle(); }
  // After begin_close: completes once no request let through is still running, within the bounds
  // above (at once when none is).
  util::runtime::Awaitable<void> settled() const;
  // begin_close, then settled: what a close awaits before its DELETE.
  util::runtime::Awaitable<void> close_and_settle();

 private:
  mutable std::mutex mutex_;
  bool closing_ = false;
  util::runtime::TaskCount requests_;
  util::runtime::CancelSignal abandoned_;
};

using SharedCloseGate = std::shared_ptr<StatementCloseGate>;

// Sends the cancel of `statement_id` through `gate`: nothing once the statement's close has begun
// (false), and given up on when the close stops waiting for it (true, as for a cancel answered).
// `counted` is held with the request too and `abandoned` gives it up as well: those of the session,
// whose delete must follow it.
Task<bool> cancel_through_gate(SharedTransport transport, SharedCloseGate gate, std::string statement_id,
                               TransferPass counted = nullptr,
                               std::optional<util::runtime::CancelSignal> abandoned = std::nullopt);

// Sends the close (DELETE) of `statement_id` once the cancels under way that `gate` (when given,
// its close already begun) lets through have ended or been given up on. The DELETE holds `counted`.
// None when `abandoned` fired first: the close stops where it is, and nothing of it is sent later.
util::runtime::Awaitable<std::optional<Result<void>>> close_through_gate(SharedTransport transport,
                                                                          SharedCloseGate gate,
                                                                          std::string statement_id,
                                                                          TransferPass counted,
                                                                          util::runtime::CancelSignal abandoned);

}  // namespace quorvantel_sql_kernel::client::transport
