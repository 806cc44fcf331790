#pragma once
// The process-wide pool for blocking work (libcurl transfers, file I/O, waiting on another runtime),
// so the worker threads that drive coroutines never block. It grows a thread whenever a job arrives
// and no thread is idle (up to a cap), and idle threads leave after a while; a job therefore never
// waits behind another blocking job unless the cap is reached.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "util/runtime/unique_task.h"

namespace quorvantel_sql_kernel::util::runtime {

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds idle_timeout{10'000};
    std::size_t stack_size = 2 * 1024 * 1024;
  };

  explicit BlockingPool(Options options);
  ~BlockingPool();  // waits for the running jobs; queued ones still run first
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues one job. Jobs must not throw (run_blocking wraps them); a throwing job is caught and
  // logged so a thread is never lost.
  void submit(UniqueTask job);

 private:
  void worker_loop();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_exited_;
  std::deque<UniqueTask> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The pool every run_blocking call uses; created on first use, lives until the process ends.
BlockingPool& blocking_pool();

}  // namespace quorvantel_sql_kernel::util::runtime
