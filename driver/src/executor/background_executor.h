#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace quorvantel::odbc {

// Runs work that must not block the calling ODBC thread (the server requests of SQLCancel), one
// thread per task. Bounds outstanding tasks, refuses new ones while the last environment is being
// torn down, and waits a bounded time for outstanding ones then. A refusal is never an error: the
// caller does the work itself or skips it.
class BackgroundExecutor {
 public:
  static constexpr size_t kTaskCap = 256;
  static constexpr std::chrono::milliseconds kDrainBound{30000};

  static BackgroundExecutor& Instance();

  void EnvironmentOpened();
  void EnvironmentClosed(std::chrono::milliseconds bound);
  void DrainAndShutdown(std::chrono::milliseconds bound);

  // True when task now runs on a new thread; false when it was refused (it has not run). Tasks
  // must not throw.
  bool Spawn(const char* name, std::function<void()> task);

  size_t OutstandingCount();
  size_t OpenEnvironmentCount();
  uint64_t RefusedSpawnCount() const { return refused_spawns_.load(); }
  uint64_t DetachedAtDrainCount() const { return detached_at_drain_.load(); }

  // Back to accepting with an empty table (tests).
  void ResetForTest();

  // Longest single wait of a drain before it logs that it is still waiting; shortened by tests.
  void SetDrainSliceForTest(std::chrono::milliseconds slice) { drain_slice_ = slice; }
  // Tasks spawned while held start only once released, as on a machine too busy to run them soon.
  void HoldTasksForTest(bool hold);

 private:
  struct Task {
    std::thread thread;
    bool finished = false;
    std::string name;
  };

  BackgroundExecutor() = default;
  // A forked child's table still lists its parent's tasks, whose threads stayed behind: they are
  // forgotten (never joined or detached) on the child's first use. Mutex held.
  void ForgetTasksOfParent();
  void ReapFinished();  // mutex held
  void RunTask(uint64_t id, std::function<void()>& task);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::unordered_map<uint64_t, Task> tasks_;
  uint64_t next_task_id_ = 1;
  bool draining_ = false;
  uint64_t open_environments_ = 0;
  std::atomic<uint64_t> refused_spawns_{0};
  std::atomic<uint64_t> detached_at_drain_{0};
  std::chrono::milliseconds drain_slice_{5000};
  bool held_for_test_ = false;  // mutex held
  uint64_t tasks_made_in_ = 0;  // process generation of the tasks in the table; mutex held
};

}  // namespace quorvantel::odbc
