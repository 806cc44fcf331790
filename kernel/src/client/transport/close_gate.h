#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/transport/close_lane.h"
#include "client/transport/transport.h"
#include "util/runtime/runtime.h"
#include "util/runtime/task_count.h"

namespace quorvantel_sql_kernel::client::transport {

// Orders the requests of one server statement (its cancels, and the transfers of its result)
// before its close: once the close has begun no new cancel starts, and the close's DELETE waits
// until those under way have ended. Cancels past kAnswerWait are given up on, and the DELETE waits,
// at most kAbandonedEnd more, until their transfers have ended, so that none reaches the service
// after it.
//
// A transfer given up on after its request went out, before any answer, has ended on our side, but
// a server busy elsewhere may read its request some time later, after whatever is sent next on
// another connection. A close (always in the background) therefore sends its DELETE no sooner than
// kLateReadWait after the last such transfer of the result.
class StatementCloseGate {
 public:
  static constexpr std::chrono::milliseconds kAnswerWait{500};
  static constexpr std::chrono::milliseconds kAbandonedEnd{1000};
  static constexpr std::chrono::milliseconds kLateReadWait{2000};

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
  // Counts each transfer of the statement's result for as long as it may reach the network (the
  // result's own gate refuses new ones once the result is closed, which comes before the close).
  const util::runtime::TaskCount& result_transfers() const { return transfers_; }
  // A transfer of the result was given up on after its request went out, unanswered. Thread-safe.
  void note_unanswered_drop() const;
  // After begin_close, nothing is left to wait for: the close may go ahead at once.
  bool settled_now() const;
  // After begin_close: completes once no request let through and no transfer of the result is still
  // running, within the bounds above (at once when none is), and no sooner than kLateReadWait after
  // the last transfer given up on unanswered.
  util::runtime::Awaitable<void> settled() const;

 private:
  mutable std::mutex mutex_;
  bool closing_ = false;
  util::runtime::TaskCount requests_;
  util::runtime::TaskCount transfers_;
  util::runtime::CancelSignal abandoned_;
  // When the last unanswered drop was (steady-clock ticks since its epoch), 0 for none; shared with
  // the waits, which may outlive the gate's holder.
  std::shared_ptr<std::atomic<util::runtime::Clock::rep>> last_unanswered_drop_ =
      std::make_shared<std::atomic<util::runtime::Clock::rep>>(0);
};

// Sends the cancel of `statement_id` through `gate`: nothing once the statement's close has begun
// (false), and given up on when the close stops waiting for it (true, as for a cancel answered).
// `counted` is held with the request too and `abandoned` gives it up as well: those of the session,
// whose delete must follow it. The gate is entered at the call, not when the cancel is awaited.
Task<bool> cancel_through_gate(SharedTransport transport, const SharedCloseGate& gate, std::string statement_id,
                               TransferPass counted = nullptr,
                               std::optional<util::runtime::CancelSignal> abandoned = std::nullopt);

// The same with the pass the gate gave (StatementCloseGate::enter; nothing sent, false, without
// one), for a close that lets its own cancel through before it begins.
Task<bool> cancel_with_pass(SharedTransport transport, std::optional<StatementCloseGate::Pass> pass,
                            std::string statement_id, TransferPass counted = nullptr,
                            std::optional<util::runtime::CancelSignal> abandoned = std::nullopt);

// Sends the close (DELETE) of `close.statement_id` through `lane` once the requests that `gate`
// (when given, its close already begun) lets through have ended or been given up on: handed to the
// lane at once when nothing is left to wait for, else by a task (`task_name`) on the close's runtime.
// Nothing is sent when `close.abandoned` fires first.
void close_through_gate(BackgroundClose close, SharedCloseGate gate, SharedCloseLane lane,
                        const char* task_name = "statement close");

}  // namespace quorvantel_sql_kernel::client::transport
