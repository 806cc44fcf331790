/*
 * Runs one task at a time on a fixed set of threads plus the caller. Begin publishes the task
 * under the mutex and raises the generation count; each worker notices the new count, runs its own
 * copy and reports back. Finish does the caller's share, then waits until no worker remains.
 * Failures are carried as exception pointers and surface only in Finish. The destructor stops and
 * joins the threads.
 */
#include "result_set/preformat_worker_pool.h"

#include <system_error>

#include "quorvantel/odbc/logger.h"

namespace quorvantel::odbc {

PreformatWorkerPool::PreformatWorkerPool(size_t workers, const ThreadStarter& start_thread) : failures_(workers) {
  try {
    // Room first: a started thread must never meet a failing allocation before it is kept.
    workers_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      std::function<void()> body = [this, i] { Loop(i); };
      workers_.push_back(start_thread ? start_thread(std::move(body)) : std::thread(std::move(body)));
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the threads already started are joined
    // here; destroying a joinable std::thread would end the process.
    Stop();
    throw;
  }
}

PreformatWorkerPool::~PreformatWorkerPool() { Stop(); }

void PreformatWorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void PreformatWorkerPool::Loop(size_t index) {
  // Equals the initial generation_, so a worker that first gets the lock after Begin still sees 1
  // != 0 and runs the task.
  uint64_t seen = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [&] { return generation_ != seen || stopping_; });
      if (stopping_) return;
      seen = generation_;
      task = task_;
    }
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failures_[index] = failure;
      last = --remaining_ == 0;
    }
    if (last) work_done_.notify_one();
  }
}

void PreformatWorkerPool::RunOnAll(const std::function<void()>& task) {
  Begin(task);
  Finish();
}

void PreformatWorkerPool::Begin(std::function<void()> task) {
  if (!workers_.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& failure : failures_) failure = nullptr;
      remaining_ = workers_.size();
      task_ = task;
      ++generation_;
    }
    work_ready_.notify_all();
  }
  own_task_ = std::move(task);
}

void PreformatWorkerPool::Finish() {
  std::function<void()> task = std::move(own_task_);
  own_task_ = nullptr;
  std::exception_ptr own;
  try {
    if (task) task();
  } catch (...) {
    own = std::current_exception();
  }
  // The wait happens even when the caller's share failed, as workers may still be using what the
  // task refers to. The lowest worker index wins, not the earliest failure.
  std::exception_ptr worker_failure;
  if (!workers_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [&] { return remaining_ == 0; });
    for (auto& failure : failures_) {
      if (failure) {
        worker_failure = failure;
        break;
      }
    }
    task_ = nullptr;
  }
  if (own) std::rethrow_exception(own);
  if (worker_failure) std::rethrow_exception(worker_failure);
}

// With 4 participants it tries 3 workers, then 2, then 1; with 0 or 1 it starts none. Exceptions
// other than std::system_error pass through.
void PreformatWorkerPool::StartWithFallback(std::unique_ptr<PreformatWorkerPool>& holder, size_t participants,
                                            const ThreadStarter& start_thread) {
  for (size_t k = participants; k > 1 && holder == nullptr; --k) {
    try {
      holder = std::make_unique<PreformatWorkerPool>(k - 1, start_thread);
    } catch (const std::system_error& e) {
      auto& logger = OdbcLogger::Instance();
      if (logger.IsEnabled(WARN)) {
        OdbcLogger::LogLine line(logger, WARN);
        line << "ODBC: Could not start " << k << "-worker parallel preformat pool; retrying with fewer workers: "
             << e.what();
      }
    }
  }
}

}  // namespace quorvantel::odbc
