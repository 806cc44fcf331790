#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "columnar/c/abi.h"
#include "columnar/record_batch.h"
#include "quorvantel/odbc/fork_safety.h"
#include "quorvantel_sql_kernel/kernel.h"
#include "result_set/batch_conversion.h"
#include "result_set/preformatted_batch.h"
#include "result_set/preformatted_queue.h"

namespace quorvantel::odbc {

// The reading half of a result: one Arrow C stream, a prefetch thread that reads its batches,
// converts the bound columns ahead and queues them, and the canceller that stops a read in flight.
// Batches come out in stream order, whole or as the rest of a batch handed back by Stop.
class BatchPipeline {
 public:
  using CancellerHook = std::function<void(kernel_result_stream_canceller_t*)>;

  // Takes the stream over; it is released by Close or the destructor.
  explicit BatchPipeline(ArrowArrayStream stream);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  // The stream's schema, imported on first use (HY010 once the stream is released).
  const std::shared_ptr<columnar::Schema>& Schema();
  // No more batches: the stream is released (closed, or ended after a failure).
  bool Released() const { return stream_released_ || stream_.release == nullptr; }
  bool Running() const { return running_; }
  bool Cancelled() const { return cancelled_.load(); }
  // Made before this process was forked from its parent: its prefetch thread stayed there, so it
  // can only be closed (Stop and Close then touch neither the thread nor its queue).
  bool MadeBeforeFork() const { return made_in_ != ProcessGeneration(); }

  // Starts the prefetch thread, converting `columns` ahead.
  void Start(std::vector<ColumnConversion> columns);
  // Stops the prefetch thread. With `keep`, the rows read but not delivered stay for later reads,
  // `unconsumed` (the rest of the batch being delivered) first; without, reads in flight are
  // cancelled and the queued batches dropped. When the thread is not running, only `unconsumed`
  // is kept.
  void Stop(bool keep, std::optional<PendingBatch> unconsumed = std::nullopt);
  // The next converted batch from the prefetch thread, waiting for it; null at the end. Only
  // while running.
  std::unique_ptr<PreformattedBatch> Pop();
  // A batch taken with Pop and used up: destroyed on the prefetch thread while it runs.
  void Recycle(std::unique_ptr<PreformattedBatch> spent);
  // The next batch without waiting, converted on the calling thread: kept rows first, then a batch
  // the stream has ready. Null at the end, or with `*pending` set when nothing is ready yet. Only
  // while stopped.
  std::unique_ptr<PreformattedBatch> TryNext(const std::vector<ColumnConversion>& columns, bool* pending);
  // Stops everything and releases the stream; kept rows are dropped.
  void Close();
  // From any thread: fails reads from now on and cancels the one in flight.
  void Cancel();

  // Test seam: the kernel call behind Cancel and Stop.
  void SetCancellerHook(CancellerHook cancel_hook);
  // Test seam: read ahead in groups, and while a group converts, as over a kernel stream; for
  // streams whose reads never wait. Before Start.
  void ReadAheadForTests() { read_ahead_for_tests_ = true; }
  // Test seam: how the conversion workers' threads are started. Before Start.
  void SetWorkerStarterForTests(PreformatWorkerPool::ThreadStarter start_thread) {
    worker_starter_ = std::move(start_thread);
  }

 private:
  struct FetchBatchTiming {
    double stream_next_ms = 0;
    double import_ms = 0;
  };
  class BatchGroup;

  void ReleaseStream();
  void Loop();
  std::shared_ptr<columnar::RecordBatch> FetchNextBatch(bool non_blocking, bool* pending, FetchBatchTiming* timing);
  bool GroupsCanExtend() const;
  bool ReadsWithoutWaiting() const;
  [[noreturn]] void RaiseSticky(const std::string& message, const char* sql_state);

  ArrowArrayStream stream_{};
  bool stream_released_ = false;
  std::exception_ptr sticky_error_;
  std::shared_ptr<columnar::Schema> schema_;
  // The bound columns the running thread converts, in column order.
  std::vector<ColumnConversion> conversions_;
  // Rows read and handed back, delivered before the stream's next batch.
  std::deque<PendingBatch> pending_batches_;

  bool running_ = false;
  std::thread thread_;
  std::unique_ptr<PreformattedQueue> queue_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> cancelled_{false};

  // Shared with a Cancel in progress, so the last of the two frees it.
  std::shared_ptr<kernel_result_stream_canceller_t> canceller_;  // guarded by canceller_mutex_
  std::mutex canceller_mutex_;
  CancellerHook cancel_hook_;
  bool read_ahead_for_tests_ = false;
  PreformatWorkerPool::ThreadStarter worker_starter_;
  const uint64_t made_in_;  // process generation
};

}  // namespace quorvantel::odbc
