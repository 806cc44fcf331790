/*
 * Copies statement records into a list and ends fake uploads in the way a test has chosen. Both
 * fakes keep their lists under a mutex and return copies, so a test can look while telemetry still
 * runs. An upload is counted before its outcome is picked, which lets wait_for_calls see one that
 * hangs.
 */
#include "telemetry_test_support.h"

#include <thread>

namespace telemetry_testing {

void RecordingTelemetry::emit_statement_operation(std::unique_ptr<tel::StatementOperationRecord> record,
                                                  tel::Latency latency,
                                                  const quorvantel_sql_kernel::kernel_error::Error* error) {
  std::lock_guard lock(mutex_);
  EmittedStatement emitted{*record, latency, std::nullopt};
  if (error != nullptr) emitted.error = *error;
  emitted_.push_back(std::move(emitted));
}

std::vector<EmittedStatement> RecordingTelemetry::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

asio::awaitable<tel::exporter::ExportOutcome> FakeExporter::export_request(tel::models::TelemetryRequest request) {
  {
    // The count rises under the mutex that wait_for_calls holds while checking it; otherwise the
    // notify could fall between its check and its sleep and be lost.
    std::lock_guard lock(mutex_);
    batch_sizes_.push_back(request.proto_logs.size());
    ++calls_;
  }
  changed_.notify_all();
  switch (behaviour_.load()) {
    case Behaviour::Succeed:
      co_return std::nullopt;
    case Behaviour::Fail:
      co_return tel::exporter::TelemetryExportError::export_failed("injected");
    case Behaviour::Hang: {
      // Ends when the awaiting task is stopped, or at release_hangs.
      ++hanging_;
      // A destructor lowers the count, so it also drops when the coroutine is destroyed while
      // suspended.
      struct Done {
        std::atomic<int>* count;
        ~Done() { --*count; }
      } done{&hanging_};
      auto waiting = release_.wait();
      co_await std::move(waiting);
      co_return std::nullopt;
    }
  }
  co_return std::nullopt;
}

void FakeExporter::release_hangs() {
  release_.cancel();
  eventually([&] { return hanging_.load() == 0; });
}

std::vector<std::size_t> FakeExporter::batch_sizes() const {
  std::lock_guard lock(mutex_);
  return batch_sizes_;
}

bool FakeExporter::wait_for_calls(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return calls_.load() >= n; });
}

}  // namespace telemetry_testing
