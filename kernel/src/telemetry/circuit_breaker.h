#pragma once
// A circuit breaker between a telemetry client and its exporter: after a run of failed uploads it
// drops batches instead of uploading them for a while, then lets one trial upload through. Breakers
// are shared process-wide per host and breaker settings.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "telemetry/exporter.h"

namespace quorvantel_sql_kernel::telemetry::circuit_breaker {

struct CircuitBreakerConfig {
  std::chrono::milliseconds timeout{60'000};  // time Open before a trial upload
  std::uint32_t threshold = 5;                // consecutive failures that open the breaker

  auto operator<=>(const CircuitBreakerConfig&) const = default;
};

class CircuitBreaker {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State : std::uint8_t { Closed, Open, HalfOpen };
  enum class Admission : std::uint8_t { Rejected, Admitted, Probe };

  explicit CircuitBreaker(CircuitBreakerConfig config) : config_(config) {}

  // Closed admits; Open admits one probe once `timeout` has passed (HalfOpen), else rejects;
  // HalfOpen rejects.
  Admission admit();
  void record_success(bool probe);
  void record_failure(bool probe);
  // An admitted probe that ended without an outcome (its task was stopped) reopens the breaker.
  void abandon(bool probe);

  State state() const;
  std::uint32_t consecutive_failures() const;
  const CircuitBreakerConfig& config() const { return config_; }

 private:
  const CircuitBreakerConfig config_;
  mutable std::mutex mutex_;
  State state_ = State::Closed;
  std::uint32_t failures_ = 0;
  Clock::time_point opened_at_{};
};

// The process-wide breaker of a host and breaker settings, created on first use; never removed.
std::shared_ptr<CircuitBreaker> shared_breaker(const std::string& host, CircuitBreakerConfig config);

// Records the outcome of one admitted upload; an upload dropped without one counts as abandoned.
class ExportGuard {
 public:
  ExportGuard(std::shared_ptr<CircuitBreaker> breaker, bool is_probe)
      : breaker_(std::move(breaker)), is_probe_(is_probe) {}
  ~ExportGuard();
  ExportGuard(const ExportGuard&) = delete;
  ExportGuard& operator=(const ExportGuard&) = delete;

  void succeeded();
  void failed();

 private:
  std::shared_ptr<CircuitBreaker> breaker_;
  bool is_probe_;
  bool settled_ = false;
};

class CircuitBreakerTelemetryExporter final : public exporter::TelemetryExporter {
 public:
  CircuitBreakerTelemetryExporter(std::string host, exporter::SharedExporter inner,
                                  std::shared_ptr<CircuitBreaker> breaker)
      : host_(std::move(host)), inner_(std::move(inner)), breaker_(std::move(breaker)) {}

  // A rejected batch is dropped (DEBUG event) and counts as success; an admitted one goes to the
  // inner exporter, whose outcome is recorded and returned unchanged.
  asio::awaitable<exporter::ExportOutcome> export_request(models::TelemetryRequest request) override;

  const std::shared_ptr<CircuitBreaker>& breaker() const { return breaker_; }

 private:
  std::string host_;
  exporter::SharedExporter inner_;
  std::shared_ptr<CircuitBreaker> breaker_;
};

}  // namespace quorvantel_sql_kernel::telemetry::circuit_breaker
