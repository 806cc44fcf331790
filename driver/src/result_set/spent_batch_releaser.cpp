/*
 * Passes batches from a caller to one background thread through pending_, guarded by mutex_. The
 * thread swaps out the whole list and destroys it with the lock released, so Release never waits
 * for a destruction.
 */
#include "result_set/spent_batch_releaser.h"

namespace quorvantel::odbc {

SpentBatchReleaser::SpentBatchReleaser(size_t max_pending)
    : max_pending_(max_pending), thread_([this] { Loop(); }) {}

SpentBatchReleaser::~SpentBatchReleaser() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void SpentBatchReleaser::Release(std::vector<std::unique_ptr<PreformattedBatch>>& batches) {
  if (batches.empty()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t taken = 0;
    // Batches being destroyed still count: with a limit of 4 and 3 in work, one more is taken.
    while (taken < batches.size() && pending_.size() + in_work_ < max_pending_) {
      pending_.push_back(std::move(batches[taken++]));
    }
    wake = taken > 0 && idle_;
  }
  if (wake) ready_.notify_one();
  batches.clear();  // what did not fit, destroyed on this thread
}

void SpentBatchReleaser::Loop() {
  std::vector<std::unique_ptr<PreformattedBatch>> work;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      // Checked only once pending_ is empty, so batches queued before the stop are still
      // destroyed.
      if (stopping_) return;
      idle_ = true;
      ready_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      idle_ = false;
      continue;
    }
    work.swap(pending_);
    in_work_ = work.size();
    lock.unlock();
    work.clear();
    lock.lock();
    in_work_ = 0;
  }
}

}  // namespace quorvantel::odbc
