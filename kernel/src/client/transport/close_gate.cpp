/*
 * Holds back a statement's DELETE until its cancels and result transfers have ended or used up
 * their time. A cancel takes a pass from the gate and holds it while it runs; begin_close shuts
 * the gate, and settle then waits on the counts. close_through_gate hands the close straight to
 * the lane when nothing is pending, and otherwise starts a task that waits first. begin_close has
 * to come before settled or settled_now, or a new cancel could enter after the counts were found
 * idle.
 */
#include "client/transport/close_gate.h"

#include <utility>

namespace quorvantel_sql_kernel::client::transport {

namespace {

using DropTime = std::shared_ptr<std::atomic<util::runtime::Clock::rep>>;

// When a close in the background may send its DELETE after the last unanswered drop; none when no
// transfer was dropped so.
std::optional<util::runtime::Clock::time_point> late_reads_end(const DropTime& late_reads) {
  const auto last = late_reads->load();
  // Zero means that no drop was noted. A drop at 10.0 s gives 12.0 s, with kLateReadWait at 2000
  // ms.
  if (last == 0) return std::nullopt;
  return util::runtime::Clock::time_point(util::runtime::Clock::duration(last)) + StatementCloseGate::kLateReadWait;
}

// Copies, not the gate: the wait may outlive the caller's reference.
util::runtime::Awaitable<void> settle(util::runtime::TaskCount requests, util::runtime::TaskCount transfers,
                                      util::runtime::CancelSignal abandoned, DropTime late_reads) {
  if (!requests.is_idle()) {
    auto answering = requests.idle();
    auto answered = co_await util::runtime::race_timeout(std::move(answering), StatementCloseGate::kAnswerWait);
    if (!answered) abandoned.cancel();
  }
  // One deadline for both counts, set only after the answer wait: a cancel that stays unanswered
  // is given up at 500 ms, and requests and transfers together then have until 1500 ms.
  const auto deadline = util::runtime::Clock::now() + StatementCloseGate::kAbandonedEnd;
  const util::runtime::TaskCount* const counts[] = {&requests, &transfers};
  for (const util::runtime::TaskCount* count : counts) {
    if (count->is_idle()) continue;
    auto ending = count->idle();
    if (!co_await util::runtime::race_deadline(std::move(ending), deadline)) break;
  }
  // Read last, so that a drop noted during the waits above counts too. The deadline does not limit
  // it: a drop 300 ms into the wait holds the close until 2300 ms.
  if (const auto end = late_reads_end(late_reads)) co_await util::runtime::sleep_until(*end);
}

}  // namespace

std::optional<StatementCloseGate::Pass> StatementCloseGate::enter() {
  std::lock_guard lock(mutex_);
  // The check and the hold share one lock with begin_close, so a request is either counted before
  // the close begins or refused.
  if (closing_) return std::nullopt;
  return Pass{std::make_shared<const util::runtime::TaskCount::Hold>(requests_.hold()), abandoned_};
}

void StatementCloseGate::begin_close() {
  std::lock_guard lock(mutex_);
  closing_ = true;
}

bool StatementCloseGate::closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

void StatementCloseGate::note_unanswered_drop() const {
  last_unanswered_drop_->store(util::runtime::Clock::now().time_since_epoch().count());
}

bool StatementCloseGate::settled_now() const {
  if (!requests_.is_idle() || !transfers_.is_idle()) return false;
  const auto end = late_reads_end(last_unanswered_drop_);
  return !end || *end <= util::runtime::Clock::now();
}

util::runtime::Awaitable<void> StatementCloseGate::settled() const {
  return settle(requests_, transfers_, abandoned_, last_unanswered_drop_);
}

Task<bool> cancel_with_pass(SharedTransport transport, std::optional<StatementCloseGate::Pass> pass,
                            std::string statement_id, TransferPass counted,
                            std::optional<util::runtime::CancelSignal> abandoned) {
  if (!pass) co_return false;
  TransferPass held = pass->counted;
  // The transport takes a single pass, so the two are tied into a pair and both are held for as
  // long as the request keeps it.
  if (counted) held = std::make_shared<const std::pair<TransferPass, TransferPass>>(std::move(held), std::move(counted));
  if (!abandoned) abandoned.emplace();  // nobody else gives it up
  // Named locals: GCC 12 mishandles class temporaries inside co_await operands.
  auto sending = transport->cancel_statement(std::move(statement_id), std::move(held));
  auto racing_close = util::runtime::race_cancel(std::move(sending), pass->abandoned);
  auto racing = util::runtime::race_cancel(std::move(racing_close), *abandoned);
  auto raced = co_await std::move(racing);
  // Three layers to unwrap: the outer is empty when the caller's abandoned fired, the next when
  // the gate's signal did, and the innermost is the cancel's own result.
  if (!raced || !*raced) co_return true;  // given up: the close goes ahead
  if (!**raced) co_return std::move(**raced).error();
  co_return true;
}

// Not a coroutine, so the gate reference is used only during the call and need not outlive it.
Task<bool> cancel_through_gate(SharedTransport transport, const SharedCloseGate& gate, std::string statement_id,
                               TransferPass counted, std::optional<util::runtime::CancelSignal> abandoned) {
  return cancel_with_pass(std::move(transport), gate->enter(), std::move(statement_id), std::move(counted),
                          std::move(abandoned));
}

namespace {

util::runtime::Awaitable<void> settle_then_close(BackgroundClose close, SharedCloseGate gate, SharedCloseLane lane) {
  auto settling = gate->settled();
  auto racing = util::runtime::race_cancel(std::move(settling), close.abandoned);
  co_await std::move(racing);
  lane->submit(std::move(close));  // one given up on meanwhile is dropped there
}

}  // namespace

void close_through_gate(BackgroundClose close, SharedCloseGate gate, SharedCloseLane lane, const char* task_name) {
  if (!gate || gate->settled_now()) {
    lane->submit(std::move(close));
    return;
  }
  // Locked before close is moved into the task. With the runtime gone the close is dropped unsent.
  const auto runtime = close.runtime.lock();
  if (!runtime) return;
  util::runtime::spawn_detached(*runtime, settle_then_close(std::move(close), std::move(gate), std::move(lane)),
                                task_name);
}

}  // namespace quorvantel_sql_kernel::client::transport
