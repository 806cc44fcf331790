#include "session/timeout_cleanup.h"

#include <atomic>

#include "client/transport/transport.h"
#include "logging/log.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::statement::timeout {

using logging::field;

struct TimeoutCleanupManager::Permits {
  std::atomic<std::size_t> available{kMaxConcurrentCleanups};

  bool try_acquire() {
    std::size_t current = available.load();
    while (current > 0) {
      if (available.compare_exchange_weak(current, current - 1)) return true;
    }
    return false;
  }
  void release() { available.fetch_add(1); }
};

namespace {

// Returns its permit when the cleanup task ends, however it ends.
struct PermitGuard {
  std::shared_ptr<TimeoutCleanupManager::Permits> permits;
  explicit PermitGuard(std::shared_ptr<TimeoutCleanupManager::Permits> p) : permits(std::move(p)) {}
  PermitGuard(PermitGuard&& other) noexcept : permits(std::move(other.permits)) {}
  PermitGuard(const PermitGuard&) = delete;
  ~PermitGuard() {
    if (permits) permits->release();
  }
};

using client::transport::StatementCloseGate;
using client::transport::TransferPass;

util::runtime::Awaitable<void> cancel_for_cleanup(std::shared_ptr<client::transport::Transport> transport,
                                                  std::optional<StatementCloseGate::Pass> pass,
                                                  std::string statement_id, TransferPass counted,
                                                  util::runtime::CancelSignal abandoned) {
  auto cancelling = client::transport::cancel_with_pass(std::move(transport), std::move(pass), statement_id,
                                                        std::move(counted), std::move(abandoned));
  auto cancelled = co_await std::move(cancelling);
  if (!cancelled) {
    KERNEL_LOG_WARN("client query-timeout cancel failed; continuing best-effort close",
                    field("statement_id", statement_id), field("error", cancelled.error()));
  }
}

constexpr const char* kCloseFailed = "client query-timeout close failed; server will reclaim the statement";

util::runtime::Awaitable<void> cleanup_task(PermitGuard permit, std::shared_ptr<client::transport::Transport> transport,
                                            std::string statement_id, Clock::duration budget, TransferPass counted,
                                            util::runtime::CancelSignal abandoned,
                                            std::optional<StatementCloseGate::Pass> own_cancel) {
  // A budget that cannot be represented never expires.
  const Clock::time_point now = Clock::now();
  const Clock::time_point deadline =
      budget > Clock::time_point::max() - now ? Clock::time_point::max() : now + budget;
  // Named locals: GCC 12 mishandles class temporaries inside co_await operands.
  auto work = cancel_for_cleanup(transport, std::move(own_cancel), statement_id, std::move(counted), abandoned);
  auto within_budget = util::runtime::race_deadline(std::move(work), deadline);
  auto race = util::runtime::race_cancel(std::move(within_budget), abandoned);
  auto finished = co_await std::move(race);
  if (!finished) {
    KERNEL_LOG_DEBUG("client query-timeout cleanup given up: the session's close went ahead",
                     field("statement_id", statement_id));
  } else if (!*finished) {
    KERNEL_LOG_WARN("client query-timeout cleanup exceeded its background budget", field("statement_id", statement_id),
                    field("budget_ms", std::chrono::duration_cast<std::chrono::milliseconds>(budget).count()));
  }
  (void)permit;
}

}  // namespace

TimeoutCleanupManager::TimeoutCleanupManager() : permits_(std::make_shared<Permits>()) {}

std::size_t TimeoutCleanupManager::available_permits() const { return permits_->available.load(); }

void TimeoutCleanupManager::dispatch(const std::shared_ptr<util::runtime::Runtime>& runtime,
                                     std::shared_ptr<client::transport::Transport> transport,
                                     const std::optional<std::string>& statement_id,
                                     client::transport::TransferPass counted,
                                     std::optional<util::runtime::CancelSignal> abandoned,
                                     client::transport::SharedCloseGate gate, client::transport::SharedCloseLane lane) {
  if (!statement_id || statement_id->empty() || !runtime || !transport) return;
  if (!permits_->try_acquire()) {
    KERNEL_LOG_WARN("client query-timeout cleanup saturated; dropping best-effort cancel/close",
                    field("statement_id", *statement_id), field("max_concurrent", kMaxConcurrentCleanups));
    return;
  }
  if (!gate) gate = std::make_shared<client::transport::StatementCloseGate>();
  // The clean-up's own cancel is let through before the close begins, so the close's wait bounds it
  // as it bounds any other cancel under way; none when the statement's close had begun already.
  std::optional<client::transport::StatementCloseGate::Pass> own_cancel = gate->enter();
  gate->begin_close();
  if (!abandoned) abandoned.emplace();  // nobody gives it up
  if (!lane) lane = client::transport::BackgroundCloseLane::process();
  // The cancel and the DELETE run side by side: the DELETE waits, through the gate, for the cancel as
  // it waits for SQLCancel's (answered, or given up on after kAnswerWait and its transfer ended), so
  // a cancel that hangs or answers late holds it up only that long.
  client::transport::BackgroundClose close{.runtime = runtime,
                                           .transport = transport,
                                           .statement_id = *statement_id,
                                           .counted = counted,
                                           .abandoned = *abandoned,
                                           .failure_warning = kCloseFailed};
  util::runtime::spawn_detached(*runtime,
                                cleanup_task(PermitGuard(permits_), std::move(transport), *statement_id, budget_,
                                             std::move(counted), *abandoned, std::move(own_cancel)),
                                "client query-timeout cleanup");
  client::transport::close_through_gate(std::move(close), std::move(gate), std::move(lane),
                                        "client query-timeout close");
}

}  // namespace quorvantel_sql_kernel::statement::timeout
