#include "util/runtime/task_count.h"

#include <cstddef>
#include <mutex>

namespace quorvantel_sql_kernel::util::runtime {

struct TaskCount::State {
  std::mutex mutex;
  std::size_t count = 0;
  CancelSignal idle;  // fired while count is 0; a new one for each busy spell
};

TaskCount::TaskCount() : state_(std::make_shared<State>()) { state_->idle.cancel(); }

TaskCount::Hold TaskCount::hold() const {
  std::lock_guard lock(state_->mutex);
  if (state_->count++ == 0) state_->idle = CancelSignal();
  return Hold(state_);
}

TaskCount::Hold::~Hold() {
  if (!state_) return;  // moved from
  CancelSignal now_idle;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->count != 0) return;
    now_idle = state_->idle;
  }
  now_idle.cancel();  // outside the lock: waiters resume on their own executors
}

bool TaskCount::is_idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->count == 0;
}

Awaitable<void> TaskCount::idle() const {
  CancelSignal idle;
  {
    std::lock_guard lock(state_->mutex);
    idle = state_->idle;
  }
  auto waiting = idle.wait();  // named local: see run_blocking about GCC 12 and temporaries
  co_await std::move(waiting);
}

}  // namespace quorvantel_sql_kernel::util::runtime
