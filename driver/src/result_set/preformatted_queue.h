#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "result_set/preformatted_batch.h"

namespace quorvantel::odbc {

// The bounded hand-over from the prefetch thread to Move, limited in items and in the memory the
// queued batches hold. A null item is the end marker.
class PreformattedQueue {
 public:
  PreformattedQueue(size_t max_items, size_t max_bytes);

  static size_t RetainedBytes(const PreformattedBatch& batch);

  // Waits for room; false (the batch stays with the caller) once the queue is shut down.
  bool Push(std::unique_ptr<PreformattedBatch> batch);
  // Waits for an item; null for the end marker or once the queue is empty and shut down or done.
  std::unique_ptr<PreformattedBatch> Pop();
  std::unique_ptr<PreformattedBatch> PopNonBlocking();
  void Shutdown();
  // From now on Push never waits.
  void DrainStop();
  bool IsShutdown();

 private:
  std::unique_ptr<PreformattedBatch> TakeFront();

  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::unique_ptr<PreformattedBatch>> items_;
  const size_t max_items_;
  const size_t max_bytes_;
  size_t retained_bytes_ = 0;
  bool shut_down_ = false;
  bool drain_stopped_ = false;
  bool producer_done_ = false;
};

}  // namespace quorvantel::odbc
