/*
 * Collects telemetry logs from many threads and uploads them in batches on the telemetry runtime.
 * Logs enter through enqueue and leave through drain_pending, which flush calls before it hands
 * them to the exporter. A full batch, the periodic task and flush_with_timeout each take
 * flush_permit_ before they call flush, which keeps uploads from overlapping. The state moves from
 * Open to Closing to Closed and never back.
 */
#include "telemetry/telemetry_client.h"

#include "telemetry/events.h"

namespace quorvantel_sql_kernel::telemetry::client {

namespace rt = util::runtime;

TelemetryClient::TelemetryClient(PrivateTag, rt::RuntimeHandle runtime, exporter::SharedExporter exporter,
                                 const config::TelemetryConfig& config)
    : runtime_(std::move(runtime)),
      flush_interval_(config.flush_interval),
      close_flush_timeout_(config.close_flush_timeout),
      exporter_(std::move(exporter)),
      batch_size_(static_cast<std::size_t>(config.batch_size)) {}

TelemetryClient::~TelemetryClient() {
  // The periodic task holds only a weak reference; stop it from sleeping on.
  std::lock_guard lock(timer_mutex_);
  if (timer_) timer_->cancel();
}

// The stop signal is stored in timer_ before the task starts, so close or the destructor can reach
// the task from its first sleep on. The task gets a weak pointer, since a strong one would keep
// the client alive for as long as the loop runs.
std::shared_ptr<TelemetryClient> TelemetryClient::create(rt::RuntimeHandle runtime, exporter::SharedExporter exporter,
                                                         const config::TelemetryConfig& config) {
  auto client = std::make_shared<TelemetryClient>(PrivateTag{}, std::move(runtime), std::move(exporter), config);
  rt::CancelSignal stop;
  {
    std::lock_guard lock(client->timer_mutex_);
    client->timer_ = stop;
  }
  // The signal and the loop are coroutine parameters, which live in the coroutine frame; captures
  // would die with the temporary lambda.
  rt::spawn_detached(
      *client->runtime_,
      [](rt::CancelSignal stop_signal, asio::awaitable<void> loop) -> asio::awaitable<void> {
        auto racing = rt::race_cancel(std::move(loop), stop_signal);
        co_await std::move(racing);
      }(stop, periodic_flush(client, client->flush_interval_)),
      "telemetry periodic flush");
  return client;
}

void TelemetryClient::enqueue(models::TelemetryFrontendLog log) {
  if (state() != State::Open) return;
  std::size_t count = 0;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(log));
    // Counting under the queue lock means that a drained log has already been counted, so the
    // subtraction in drain_pending cannot take the unsigned counter below zero.
    count = pending_.fetch_add(1) + 1;
  }
  if (count < batch_size_) return;
  // A running flush (or the next trigger) takes these logs when the permit is busy.
  auto hold = rt::AsyncPermit::try_acquire(flush_permit_);
  if (!hold) return;
  rt::spawn_detached(*runtime_, flush_holding(shared_from_this(), std::move(hold)), "telemetry batch flush");
}

std::vector<models::TelemetryFrontendLog> TelemetryClient::drain_pending() {
  std::vector<models::TelemetryFrontendLog> logs;
  {
    std::lock_guard lock(queue_mutex_);
    logs.swap(queue_);
  }
  pending_.fetch_sub(logs.size());
  return logs;
}

asio::awaitable<void> TelemetryClient::flush() {
  // Logs leave the queue before the upload, and nothing here puts them back if it fails.
  std::vector<models::TelemetryFrontendLog> logs = drain_pending();
  if (logs.empty()) co_return;
  auto exporting = exporter::export_batch(exporter_, std::move(logs));
  co_await std::move(exporting);
}

asio::awaitable<void> TelemetryClient::flush_holding(std::shared_ptr<TelemetryClient> self, rt::AsyncPermit::Hold hold) {
  auto flushing = self->flush();
  co_await std::move(flushing);
  hold.release();
}

asio::awaitable<void> TelemetryClient::flush_with_timeout() {
  // Closing is let through because close makes its final flush in that state.
  if (state() == State::Closed) co_return;
  // The permit is held until this frame ends, and the wait for it counts against the same deadline
  // as the upload.
  auto guarded = [](std::shared_ptr<TelemetryClient> self) -> asio::awaitable<void> {
    auto waiting = rt::AsyncPermit::acquire(self->flush_permit_);
    rt::AsyncPermit::Hold hold = co_await std::move(waiting);
    auto flushing = self->flush();
    co_await std::move(flushing);
  }(shared_from_this());
  const auto now = rt::Clock::now();
  if (close_flush_timeout_ >= rt::Clock::time_point::max() - now) {
    co_await std::move(guarded);  // a deadline the clock cannot hold: none
    co_return;
  }
  auto racing = rt::race_deadline(std::move(guarded), now + close_flush_timeout_);
  const auto finished = co_await std::move(racing);
  if (!finished) debug_event(kClientTarget, "telemetry flush abandoned at its deadline");
}

asio::awaitable<void> TelemetryClient::close() {
  std::uint8_t expected = static_cast<std::uint8_t>(State::Open);
  // Only the first caller moves Open to Closing; a later one returns at once without waiting for
  // the final flush.
  if (!state_.compare_exchange_strong(expected, static_cast<std::uint8_t>(State::Closing))) co_return;
  std::optional<rt::CancelSignal> timer;
  {
    std::lock_guard lock(timer_mutex_);
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
  auto flushing = flush_with_timeout();
  co_await std::move(flushing);
  // Stored last, because flush_with_timeout does nothing once the state is Closed.
  state_.store(static_cast<std::uint8_t>(State::Closed));
}

void TelemetryClient::schedule_flush_bounded() {
  rt::spawn_detached(
      *runtime_,
      [](std::shared_ptr<TelemetryClient> self) -> asio::awaitable<void> {
        auto flushing = self->flush_with_timeout();
        co_await std::move(flushing);
      }(shared_from_this()),
      "telemetry bounded flush");
}

asio::awaitable<void> TelemetryClient::run_on_runtime(asio::awaitable<void> op) {
  // A runtime stopped at exit would never run the task: nothing is left to wait for.
  if (runtime_->context().stopped()) co_return;
  auto task = asio::co_spawn(runtime_->task_executor(), std::move(op), asio::use_awaitable);
  co_await std::move(task);
}

// The strong reference is dropped before each sleep, so an idle loop does not keep the client
// alive. The next sleep starts after the upload: with a 5 s interval and a 2 s upload, flushes
// start 7 s apart.
asio::awaitable<void> TelemetryClient::periodic_flush(std::weak_ptr<TelemetryClient> weak,
                                                      std::chrono::milliseconds interval) {
  while (true) {
    auto sleeping = rt::sleep_for(interval);
    co_await std::move(sleeping);
    std::shared_ptr<TelemetryClient> self = weak.lock();
    if (!self || self->state() != State::Open) co_return;
    auto hold = rt::AsyncPermit::try_acquire(self->flush_permit_);
    if (!hold) continue;  // a flush is running: skip this tick
    auto flushing = self->flush();
    co_await std::move(flushing);
  }
}

}  // namespace quorvantel_sql_kernel::telemetry::client
