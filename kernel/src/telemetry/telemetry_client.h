#pragma once
// The telemetry client of one workspace host: it queues the logs of every session on the host
// without blocking them and uploads them in batches through its exporter, on the telemetry
// runtime's one thread. A flush is triggered by the queue reaching the batch size, by a periodic
// timer and by the end of sessions (within a time limit); at most one flush runs at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/settings.h"
#include "telemetry/exporter.h"
#include "util/runtime/async_permit.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::telemetry::client {

class TelemetryClient : public std::enable_shared_from_this<TelemetryClient> {
 public:
  enum class State : std::uint8_t { Open = 0, Closing = 1, Closed = 2 };

  // An open client with an empty queue; its periodic flush task starts on `runtime`.
  static std::shared_ptr<TelemetryClient> create(util::runtime::RuntimeHandle runtime,
                                                 exporter::SharedExporter exporter,
                                                 const config::TelemetryConfig& config);
  ~TelemetryClient();
  TelemetryClient(const TelemetryClient&) = delete;
  TelemetryClient& operator=(const TelemetryClient&) = delete;

  // Queues one log (dropped once the client is closing); never waits on I/O. Reaching the batch size
  // starts a flush in the background unless one is running.
  void enqueue(models::TelemetryFrontendLog log);
  // Everything queued, in queue order.
  std::vector<models::TelemetryFrontendLog> drain_pending();

  // One flush: uploads everything queued as one request. The caller holds the flush permit.
  asio::awaitable<void> flush();
  // Waits for the permit and flushes, all within the close-flush time-out; past it the wait or the
  // upload is abandoned where it stands.
  asio::awaitable<void> flush_with_timeout();
  // Stops the periodic flush and makes a final flush_with_timeout; later logs are dropped.
  asio::awaitable<void> close();

  // flush_with_timeout as a task of its own on the telemetry runtime, detached.
  void schedule_flush_bounded();
  // Runs `op` as a task on the telemetry runtime and completes when it does.
  asio::awaitable<void> run_on_runtime(asio::awaitable<void> op);

  State state() const { return static_cast<State>(state_.load()); }
  std::size_t pending() const { return pending_.load(); }
  const util::runtime::RuntimeHandle& runtime() const { return runtime_; }

  struct PrivateTag {};
  TelemetryClient(PrivateTag, util::runtime::RuntimeHandle runtime, exporter::SharedExporter exporter,
                  const config::TelemetryConfig& config);

 private:
  static asio::awaitable<void> periodic_flush(std::weak_ptr<TelemetryClient> weak, std::chrono::milliseconds interval);
  static asio::awaitable<void> flush_holding(std::shared_ptr<TelemetryClient> self, util::runtime::AsyncPermit::Hold hold);

  const util::runtime::RuntimeHandle runtime_;
  const std::chrono::milliseconds flush_interval_;
  const std::chrono::milliseconds close_flush_timeout_;
  const exporter::SharedExporter exporter_;
  const std::shared_ptr<util::runtime::AsyncPermit> flush_permit_ = util::runtime::AsyncPermit::make();
  const std::size_t batch_size_;

  std::mutex queue_mutex_;
  std::vector<models::TelemetryFrontendLog> queue_;
  std::atomic<std::size_t> pending_{0};

  std::mutex timer_mutex_;
  std::optional<util::runtime::CancelSignal> timer_;  // stops the periodic flush task
  std::atomic<std::uint8_t> state_{static_cast<std::uint8_t>(State::Open)};
};

}  // namespace quorvantel_sql_kernel::telemetry::client
