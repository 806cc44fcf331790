#pragma once
// Counts background tasks that a later step must not overtake (the statement closes of a session,
// which its delete has to follow) and lets that step wait until none is left. A task counts from
// the moment its Hold is taken, before it is spawned, so one that has not started running yet is
// waited for too; a task that is dropped without running lets go with its Hold.

#include <memory>
#include <utility>

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::util::runtime {

class TaskCount {
 public:
  struct State;

  // Counts one task for as long as it lives.
  class Hold {
   public:
    Hold(Hold&& other) noexcept = default;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class TaskCount;
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  TaskCount();

  Hold hold() const;
  // No task is counted now.
  bool is_idle() const;
  // Completes once no task is counted (at once when none is). Cancellable.
  Awaitable<void> idle() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvantel_sql_kernel::util::runtime
