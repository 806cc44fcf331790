#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "result_set/column_buffer_store.h"
#include "result_set/preformatted_batch.h"
#include "result_set/spent_batch_releaser.h"

namespace quorvantel::odbc {

// The bounded hand-over from the prefetch thread to Move, limited in items and in the memory the
// queued batches hold. A null item is the end marker. Batches Move is done with come back to be
// destroyed by the prefetch thread (or the releaser thread it hands them to), not on the
// application's: they count against the limits until the prefetch thread takes them. A waiting
// producer is woken when the queue has drained to half, or holds enough spent batches, or runs
// empty - not at every batch taken. The converted columns of spent batches are kept (within a
// quarter of the byte limit, counted against it) for the producer's next batches instead of being
// freed.
class PreformattedQueue {
 public:
  PreformattedQueue(size_t max_items, size_t max_bytes);

  static size_t RetainedBytes(const PreformattedBatch& batch);

  // Waits for room, destroying the spent batches meanwhile; false (the batch stays with the
  // caller) once the queue is shut down.
  bool Push(std::unique_ptr<PreformattedBatch> batch);
  // A batch taken and used up, for the producer to destroy.
  void Recycle(std::unique_ptr<PreformattedBatch> spent);
  // For the producer once it pushes no more: destroys spent batches as they come until the queue
  // is shut down or drain-stopped.
  void ReapUntilStopped();
  // Waits for an item; null for the end marker or once the queue is empty and shut down or done.
  std::unique_ptr<PreformattedBatch> Pop();
  std::unique_ptr<PreformattedBatch> PopNonBlocking();
  void Shutdown();
  // From now on Push never waits.
  void DrainStop();
  bool IsShutdown();
  // From the first spent batches met while pushing on, the producer hands spent batches (their
  // converted columns kept first) to a releaser thread that holds at most `max_pending` of them,
  // instead of destroying them itself. A result delivered in one go never starts the thread. Before
  // the producer starts.
  void ReleaseSpentOnAThread(size_t max_pending) { releaser_max_pending_ = max_pending; }
  // The kept column vectors, for the producer's thread only (Push and ReapUntilStopped fill it).
  ColumnBufferStore& Spares() { return spares_; }

 private:
  std::unique_ptr<PreformattedBatch> TakeFront();
  // Destroys the spent batches outside the lock (or hands them to the releaser); true when there
  // were any.
  bool DestroySpent(std::unique_lock<std::mutex>& lock);
  bool SpentWorthWaking() const;

  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::unique_ptr<PreformattedBatch>> items_;
  const size_t max_items_;
  const size_t max_bytes_;
  size_t retained_bytes_ = 0;
  std::vector<std::unique_ptr<PreformattedBatch>> spent_;
  size_t spent_bytes_ = 0;
  ColumnBufferStore spares_;
  // spares_.bytes() as of the last DestroySpent, read under the lock by the limit check.
  size_t spare_bytes_ = 0;
  bool keep_spares_ = true;  // producer's thread only
  bool producer_waiting_ = false;
  bool shut_down_ = false;
  bool drain_stopped_ = false;
  bool producer_done_ = false;
  size_t releaser_max_pending_ = 0;  // 0: no releaser
  // Producer's thread only. Last, so that it is joined (and what it holds destroyed) before the
  // rest goes.
  std::unique_ptr<SpentBatchReleaser> releaser_;
};

}  // namespace quorvantel::odbc
