/*
 * Runs background tasks on one thread each and bounds how long teardown waits for them. Spawn
 * records a task in a map and starts its thread, RunTask marks the entry finished, and a later
 * Spawn or the final drain collects the thread. Opening an environment allows spawning, and
 * closing the last one stops it and drains. One mutex guards the map, the environment count and
 * the flags, and one condition variable signals changes. After a fork, the child drops the entries
 * it inherited before using the map.
 */
#include "executor/background_executor.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "quorvantel/odbc/fork_safety.h"
#include "util/log_internal.h"

namespace quorvantel::odbc {

BackgroundExecutor& BackgroundExecutor::Instance() {
  // Never destroyed: detached task threads may still finish after process teardown began.
  static BackgroundExecutor* const instance = [] {
    auto* made = new BackgroundExecutor();
    made->tasks_made_in_ = ProcessGeneration();
    // Task threads take the lock as they end: fork() holds it meanwhile, so a child never
    // inherits it taken. The log's lock, taken under this one, registers first and so is taken
    // after it.
    OdbcLogger::Instance();
    pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] { Instance().mutex_.unlock(); });
    return made;
  }();
  return *instance;
}

// Call with mutex_ held. In a forked child the parent's threads do not exist, so their handles can
// be neither joined nor waited for.
void BackgroundExecutor::ForgetTasksOfParent() {
  const uint64_t generation = ProcessGeneration();
  if (tasks_made_in_ == generation) return;
  tasks_made_in_ = generation;
  for (auto& [id, task] : tasks_) {
    // Destroying a joinable std::thread calls std::terminate, so each handle is moved out before
    // the map is cleared.
    if (task.thread.joinable()) Abandon(std::make_shared<std::thread>(std::move(task.thread)));
  }
  tasks_.clear();
}

void BackgroundExecutor::EnvironmentOpened() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lifts the refusal left by an earlier teardown, so the executor can be used again.
  draining_ = false;
  ++open_environments_;
}

void BackgroundExecutor::EnvironmentClosed(std::chrono::milliseconds bound) {
  uint64_t open = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open = open_environments_;
    if (open > 0) open_environments_ = open - 1;
  }
  // The count read before the decrement decides: 2 means another environment remains, 1 means this
  // was the last. The lock is already released because DrainAndShutdown takes it itself.
  if (open <= 1) DrainAndShutdown(bound);
}

// Returns false when the task was not started; it will not run later either, so the caller must
// deal with the work.
bool BackgroundExecutor::Spawn(const char* name, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetTasksOfParent();
  // Comes before the cap check so that finished tasks do not use up places.
  ReapFinished();
  const char* shown = name != nullptr ? name : "?";
  if (draining_) {
    refused_spawns_.fetch_add(1);
    LogDriver(DEBUG, "BackgroundExecutor: refusing to spawn '", shown,
              "' \u2014 the executor is draining (last-environment teardown)");
    return false;
  }
  if (tasks_.size() >= kTaskCap) {
    const uint64_t refused = refused_spawns_.fetch_add(1) + 1;
    LogDriver(WARN, "BackgroundExecutor: at the task cap (", kTaskCap, " outstanding); refusing to spawn '", shown,
              "' (", refused, " refusals so far). The caller applies backpressure (skips or drains inline).");
    return false;
  }
  const uint64_t id = next_task_id_++;
  // The entry exists before its thread starts. A very quick task still cannot be marked finished
  // before its handle is stored, because RunTask needs the mutex held here.
  Task& entry = tasks_[id];
  entry.name = name != nullptr ? name : "";
  try {
    entry.thread = std::thread([this, id, task = std::move(task)]() mutable { RunTask(id, task); });
  } catch (const std::exception& e) {
    // Without this the entry would never be marked finished, holding a place under the cap and
    // making a drain wait its full bound.
    tasks_.erase(id);
    refused_spawns_.fetch_add(1);
    LogDriver(ERROR, "BackgroundExecutor: failed to spawn '", shown, "' (", e.what(),
              "); the caller will handle the work inline");
    return false;
  }
  return true;
}

// Body of each task thread. The task runs without the lock, so it may take long or call Spawn
// itself. An exception must not leave it, as that would end the process.
void BackgroundExecutor::RunTask(uint64_t id, std::function<void()>& task) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !held_for_test_; });
  }
  task();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = tasks_.find(id);
    // Looked up again by id because a drain may have given up on this task and cleared the map.
    if (it != tasks_.end()) it->second.finished = true;
  }
  cv_.notify_all();
  // The captured state goes only now, after the entry is marked finished.
  task = nullptr;
}

// Call with mutex_ held.
void BackgroundExecutor::ReapFinished() {
  std::vector<std::thread> finished;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->second.finished) {
      finished.push_back(std::move(it->second.thread));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  // Only threads whose task has returned are joined under the lock; they are at most a few
  // instructions from their end.
  for (std::thread& thread : finished) {
    if (thread.joinable()) thread.join();
  }
}

// Waits up to the bound for tasks to finish, then joins the finished threads and detaches the
// rest. A bound of zero skips the waiting.
void BackgroundExecutor::DrainAndShutdown(std::chrono::milliseconds bound) {
  std::vector<std::thread> to_join;
  std::vector<std::thread> to_detach;
  std::vector<std::string> detached_names;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // An environment may have opened since the caller released the lock; its tasks must not be
    // drained.
    if (open_environments_ != 0) return;
    ForgetTasksOfParent();
    draining_ = true;
    if (!tasks_.empty()) {
      LogDriver(DEBUG, "BackgroundExecutor: draining ", tasks_.size(),
                " outstanding background task(s) before driver/environment teardown (bounded to ", bound.count(),
                "ms)");
    }
    const auto unfinished = [this] {
      return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(),
                                               [](const auto& entry) { return !entry.second.finished; }));
    };
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (unfinished() > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Slices only pace the warnings; the deadline stays fixed. With a bound of 1000 ms and a
      // slice of 300 ms, the waits are 300, 300, 300 and 100, with a warning after each of the
      // first three.
      const auto slice_end = now + std::min<std::chrono::steady_clock::duration>(deadline - now, drain_slice_);
      cv_.wait_until(lock, slice_end, [&] { return unfinished() == 0; });
      const size_t left = unfinished();
      if (left > 0 && std::chrono::steady_clock::now() < deadline) {
        LogDriver(WARN, "BackgroundExecutor: still draining ", left,
                  " background task(s) before teardown can proceed (bounded to ", bound.count(), "ms)");
      }
    }
    // Waiting releases the lock, so an environment may have opened meanwhile. The tasks then stay
    // in the map for it.
    if (open_environments_ != 0) return;
    for (auto& [id, task] : tasks_) {
      if (!task.thread.joinable()) continue;
      if (task.finished) {
        to_join.push_back(std::move(task.thread));
      } else {
        to_detach.push_back(std::move(task.thread));
        detached_names.push_back(task.name.empty() ? "?" : task.name);
      }
    }
    tasks_.clear();
  }
  // Joined after the lock is released, so other callers are not held up.
  for (std::thread& thread : to_join) thread.join();
  if (to_detach.empty()) return;
  const uint64_t total = detached_at_drain_.fetch_add(to_detach.size()) + to_detach.size();
  std::string names;
  for (const std::string& name : detached_names) names += (names.empty() ? "" : ", ") + name;
  LogDriver(WARN, "BackgroundExecutor: drain timed out after ", bound.count(), "ms with ", to_detach.size(),
            " task(s) still running (", names,
            "); detaching them and proceeding with teardown. These are long-running server-cancel tasks; ", total,
            " detached-at-drain total.");
  for (std::thread& thread : to_detach) thread.detach();
}

// Includes finished tasks that have not been reaped yet.
size_t BackgroundExecutor::OutstandingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetTasksOfParent();
  return tasks_.size();
}

size_t BackgroundExecutor::OpenEnvironmentCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_environments_;
}

// Holds back only tasks that have not yet begun their work; one already running is unaffected.
// Held tasks count as unfinished in a drain.
void BackgroundExecutor::HoldTasksForTest(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_for_test_ = hold;
  }
  cv_.notify_all();
}

void BackgroundExecutor::ResetForTest() {
  // Must precede the lock below, since it takes the same non-recursive mutex.
  HoldTasksForTest(false);
  std::lock_guard<std::mutex> lock(mutex_);
  ForgetTasksOfParent();
  for (auto& [id, task] : tasks_) {
    if (!task.thread.joinable()) continue;
    if (task.finished) {
      task.thread.join();
    } else {
      // Not joined, because an unfinished task needs the mutex held here to end. The refusal and
      // detach counters keep their values.
      task.thread.detach();
    }
  }
  tasks_.clear();
  draining_ = false;
  open_environments_ = 0;
}

}  // namespace quorvantel::odbc
