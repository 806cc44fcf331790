#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "result_set/preformatted_batch.h"

namespace quorvantel::odbc {

// A thread that destroys spent batches for the thread converting ahead. The last batch of a
// result chunk to go frees the chunk's decoded block, which unmaps megabytes of pages (with TLB
// flushes on every core the process runs on); done by the converting thread, that stalls the
// conversion workers, which wait for it between groups. Bounded: beyond `max_pending` batches
// waiting, Release destroys the rest on the caller's thread, so a slow releaser never holds more
// than `max_pending` batches on top of what the queue counts. Everything handed over is destroyed by the time
// the destructor returns.
class SpentBatchReleaser {
 public:
  explicit SpentBatchReleaser(size_t max_pending);
  ~SpentBatchReleaser();
  SpentBatchReleaser(const SpentBatchReleaser&) = delete;
  SpentBatchReleaser& operator=(const SpentBatchReleaser&) = delete;

  // Takes the batches over (leaving `batches` empty); those beyond the limit are destroyed here.
  void Release(std::vector<std::unique_ptr<PreformattedBatch>>& batches);

 private:
  void Loop();

  const size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<PreformattedBatch>> pending_;
  size_t in_work_ = 0;  // taken from pending_, being destroyed
  bool idle_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quorvantel::odbc
