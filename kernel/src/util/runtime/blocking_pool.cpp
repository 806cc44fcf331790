#include "util/runtime/blocking_pool.h"

#include <pthread.h>

#include <cstring>
#include <system_error>

#include "logging/log.h"
#include "util/runtime/fork_safety.h"
#include "util/runtime/runtime.h"
#include "util/runtime/thread_start.h"

namespace quorvantel_sql_kernel::util::runtime {

BlockingPool::BlockingPool(Options options) : options_(options) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_exited_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::submit(UniqueTask job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size() || threads_ >= options_.max_threads) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  auto started = start_detached_thread(options_.stack_size, kWorkerThreadName, [this] { worker_loop(); });
  if (!started) {
    // No new thread: the job waits for an existing one; with none at all, run it here so it is
    // never stranded.
    lock.lock();
    --threads_;
    if (threads_ == 0) {
      UniqueTask stranded = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      KERNEL_LOG_ERROR("blocking pool could not start a thread; running the job inline",
                       logging::field("error", started.error()));
      stranded();
    } else {
      wake_.notify_one();
    }
  }
}

void BlockingPool::worker_loop() {
  RuntimeThreadMark mark;
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = wake_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    UniqueTask job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      log_task_panic("blocking job", panic_text(std::current_exception()));
    }
    lock.lock();
  }
  --threads_;
  if (threads_ == 0) all_exited_.notify_all();
}

namespace {

struct ProcessBlockingPool {
  BlockingPool pool{BlockingPool::Options{
      .max_threads = 512,
      .idle_timeout = std::chrono::milliseconds(10'000),
      .stack_size = RuntimeOptions::from_env().stack_size,
  }};
};
// Lives until the process ends: jobs may still be running while static destructors run. A forked
// child has a pool of its own: its parent's threads, counted as idle there, are gone.
PerProcess<ProcessBlockingPool> g_process_pool;

}  // namespace

BlockingPool& blocking_pool() { return g_process_pool.get().pool; }

}  // namespace quorvantel_sql_kernel::util::runtime
