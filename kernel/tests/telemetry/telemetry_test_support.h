// Fakes shared by the telemetry tests: a connection telemetry that keeps what it is given, and an
// exporter whose uploads succeed, fail or never end as a test tells it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "eventually.h"
#include "telemetry/connection_telemetry.h"
#include "telemetry/exporter.h"
#include "telemetry/statement_record.h"
#include "util/runtime/runtime.h"

namespace telemetry_testing {

namespace tel = quorvantel_sql_kernel::telemetry;
namespace rt = quorvantel_sql_kernel::util::runtime;

struct EmittedStatement {
  tel::StatementOperationRecord record;
  tel::Latency latency{0};
  std::optional<quorvantel_sql_kernel::kernel_error::Error> error;
};

class RecordingTelemetry final : public tel::runtime::ConnectionTelemetry {
 public:
  std::shared_ptr<tel::TelemetrySessionContext> session_context() const override { return context_; }
  void emit_operation(tel::models::OperationType, tel::Latency, const quorvantel_sql_kernel::kernel_error::Error*) override {}
  void emit_statement_operation(std::unique_ptr<tel::StatementOperationRecord> record, tel::Latency latency,
                                const quorvantel_sql_kernel::kernel_error::Error* error) override;
  asio::awaitable<void> finish() override { co_return; }

  std::vector<EmittedStatement> emitted() const;

 private:
  std::shared_ptr<tel::TelemetrySessionContext> context_ = std::make_shared<tel::TelemetrySessionContext>();
  mutable std::mutex mutex_;
  std::vector<EmittedStatement> emitted_;
};

// An exporter driven by the test: each upload is counted and kept; `behaviour` says how it ends.
class FakeExporter final : public tel::exporter::TelemetryExporter {
 public:
  enum class Behaviour { Succeed, Fail, Hang };

  asio::awaitable<tel::exporter::ExportOutcome> export_request(tel::models::TelemetryRequest request) override;

  void set(Behaviour behaviour) { behaviour_ = behaviour; }
  // Ends every hanging upload (successfully) and waits until none is left; later ones hang again
  // only after set(Hang) on a new exporter. Tests call it before they end, so nothing hangs on.
  void release_hangs();
  int calls() const { return calls_.load(); }
  // Logs of every upload that reached the exporter, in order.
  std::vector<std::size_t> batch_sizes() const;
  // Waits until `n` uploads started; false after `timeout`.
  bool wait_for_calls(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  std::atomic<Behaviour> behaviour_{Behaviour::Succeed};
  std::atomic<int> calls_{0};
  std::atomic<int> hanging_{0};
  rt::CancelSignal release_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::size_t> batch_sizes_;
};

using quorvantel::testing::eventually;

}  // namespace telemetry_testing
