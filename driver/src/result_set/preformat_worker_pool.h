#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvantel::odbc {

// A few threads that run one task together with the dispatching thread (the last participant).
class PreformatWorkerPool {
 public:
  // Starts one worker thread running the function. Tests give one that refuses as the system does
  // when it has no thread to spare; empty means std::thread.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  explicit PreformatWorkerPool(size_t workers, const ThreadStarter& start_thread = nullptr);
  ~PreformatWorkerPool();
  PreformatWorkerPool(const PreformatWorkerPool&) = delete;
  PreformatWorkerPool& operator=(const PreformatWorkerPool&) = delete;

  size_t worker_count() const { return workers_.size(); }

  // Runs the task on every worker and on the calling thread; returns when all have finished and
  // rethrows the caller's failure, else the first worker's.
  void RunOnAll(const std::function<void()>& task);
  // RunOnAll in two steps: Begin sets the workers on the task and returns at once; Finish runs it
  // on the calling thread too, waits for the workers and rethrows as RunOnAll does. Every Begin
  // is followed by one Finish before the next Begin.
  void Begin(std::function<void()> task);
  void Finish();

  // A pool of participants - 1 workers, retrying with fewer when threads cannot be started; none
  // when even one worker cannot be started.
  static void StartWithFallback(std::unique_ptr<PreformatWorkerPool>& holder, size_t participants,
                                const ThreadStarter& start_thread = nullptr);

 private:
  void Loop(size_t index);
  void Stop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::function<void()> task_;
  std::function<void()> own_task_;  // the dispatching thread's share, between Begin and Finish
  std::vector<std::exception_ptr> failures_;
  std::vector<std::thread> workers_;
  size_t remaining_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace quorvantel::odbc
