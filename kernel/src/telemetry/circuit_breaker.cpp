/*
 * Decides for each telemetry batch whether it is uploaded, and learns from the outcome. The
 * exporter asks the breaker for admission, wraps an admitted upload in a guard, and the guard
 * reports success, failure or abandonment back. State, failure count and opening time change only
 * under the breaker's mutex, which is not held during the upload, so outcomes may arrive after the
 * state has moved on.
 */
#include "telemetry/circuit_breaker.h"

#include <limits>
#include <map>
#include <utility>

#include "telemetry/events.h"
#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::telemetry::circuit_breaker {

CircuitBreaker::Admission CircuitBreaker::admit() {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::Closed:
      return Admission::Admitted;
    case State::Open:
      // The first caller after the timeout becomes the probe and switches the state under the
      // lock, so later callers are rejected until that probe settles.
      if (Clock::now() - opened_at_ >= config_.timeout) {
        state_ = State::HalfOpen;
        return Admission::Probe;
      }
      return Admission::Rejected;
    case State::HalfOpen:
      return Admission::Rejected;
  }
  return Admission::Rejected;
}

void CircuitBreaker::record_success(bool probe) {
  std::lock_guard lock(mutex_);
  // A late success from an upload admitted before the breaker opened is ignored; only the probe
  // may close it again.
  if (state_ == State::Closed || (state_ == State::HalfOpen && probe)) {
    state_ = State::Closed;
    failures_ = 0;
  }
}

void CircuitBreaker::record_failure(bool probe) {
  std::lock_guard lock(mutex_);
  if (state_ == State::Closed) {
    // Stops at the maximum, because wrapping to 0 would forget the run of failures.
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    if (failures_ >= config_.threshold) {
      state_ = State::Open;
      opened_at_ = Clock::now();
    }
  } else if (state_ == State::HalfOpen && probe) {
    state_ = State::Open;
    opened_at_ = Clock::now();
  }
}

void CircuitBreaker::abandon(bool probe) {
  std::lock_guard lock(mutex_);
  // Only the probe's own report leaves HalfOpen, so without this step a lost probe would block
  // uploads for good.
  if (probe && state_ == State::HalfOpen) {
    state_ = State::Open;
    opened_at_ = Clock::now();
  }
}

CircuitBreaker::State CircuitBreaker::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint32_t CircuitBreaker::consecutive_failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

namespace {

struct BreakerRegistry {
  std::mutex mutex;
  std::map<std::pair<std::string, CircuitBreakerConfig>, std::shared_ptr<CircuitBreaker>> breakers;
};

}  // namespace

std::shared_ptr<CircuitBreaker> shared_breaker(const std::string& host, CircuitBreakerConfig config) {
  // Process-wide and never freed: uploads may still run on the telemetry thread at exit. A forked
  // child keeps its own, as it keeps its own telemetry clients.
  static util::runtime::PerProcess<BreakerRegistry> registries;
  BreakerRegistry& registry = registries.get();
  std::lock_guard lock(registry.mutex);
  // The settings are part of the key, so one host with two configurations gets two breakers.
  auto& slot = registry.breakers[{host, config}];
  if (!slot) slot = std::make_shared<CircuitBreaker>(config);
  return slot;
}

ExportGuard::~ExportGuard() {
  if (!settled_) breaker_->abandon(is_probe_);
}

void ExportGuard::succeeded() {
  settled_ = true;
  breaker_->record_success(is_probe_);
}

void ExportGuard::failed() {
  settled_ = true;
  breaker_->record_failure(is_probe_);
}

asio::awaitable<exporter::ExportOutcome> CircuitBreakerTelemetryExporter::export_request(models::TelemetryRequest request) {
  const auto admission = breaker_->admit();
  if (admission == CircuitBreaker::Admission::Rejected) {
    debug_event(kBreakerTarget, "telemetry circuit breaker open; dropping telemetry batch", {logging::field("host", host_)});
    co_return std::nullopt;
  }
  // The guard lives in the coroutine frame: if the upload throws or the suspended coroutine is
  // destroyed, its destructor reports the abandonment.
  ExportGuard guard(breaker_, admission == CircuitBreaker::Admission::Probe);
  auto exporting = inner_->export_request(std::move(request));
  exporter::ExportOutcome outcome = co_await std::move(exporting);
  // An outcome that holds a value is a failure; an empty one means success.
  if (outcome) {
    guard.failed();
  } else {
    guard.succeeded();
  }
  co_return outcome;
}

}  // namespace quorvantel_sql_kernel::telemetry::circuit_breaker
