/*
 * Wakes waiting coroutines when some thread sets a one-way flag. Copies of a signal share one
 * State, whose mutex guards the flag and the waiter list together. wait() enters a waiter in that
 * list, and either cancel() or the coroutine's own cancellation slot takes it out and fires it,
 * with no error or with operation_aborted.
 */
#include <algorithm>
#include <list>

#include "util/runtime/runtime.h"
#include "util/runtime/waiter_internal.h"

namespace quorvantel_sql_kernel::util::runtime {

struct CancelSignal::State {
  std::mutex mutex;
  bool cancelled = false;
  std::list<std::shared_ptr<detail::Waiter>> waiters;
};

CancelSignal::CancelSignal() : state_(std::make_shared<State>()) {}

void CancelSignal::cancel() const {
  std::list<std::shared_ptr<detail::Waiter>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    waiters.swap(state_->waiters);
  }
  // Fired after the lock is released, so whatever a waiter runs can take the mutex again.
  for (auto& waiter : waiters) waiter->fire(nullptr);
}

bool CancelSignal::is_cancelled() const noexcept {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

Awaitable<void> CancelSignal::wait() const {
  auto state = state_;
  Executor ex = co_await asio::this_coro::executor;
  // Named locals: see run_blocking about GCC 12 and temporaries inside co_await.
  auto initiation = [state, ex](auto handler) {
        using Op = detail::WaitOp<decltype(handler)>;
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto op = std::make_shared<Op>(std::move(handler), ex);
        {
          std::lock_guard lock(state->mutex);
          // Checked under the lock cancel() holds while it sets the flag and takes the list; a
          // cancel() in between would otherwise miss this waiter and leave it suspended.
          if (!state->cancelled) {
            state->waiters.push_back(op);
            if (slot.is_connected()) {
              // Weak pointers, so the slot keeps neither the signal nor the operation alive.
              slot.assign([weak_state = std::weak_ptr<State>(state), weak_op = std::weak_ptr<Op>(op)](asio::cancellation_type) {
                auto waiter = weak_op.lock();
                if (!waiter) return;
                if (auto st = weak_state.lock()) {
                  std::lock_guard state_lock(st->mutex);
                  st->waiters.remove_if([&](const std::shared_ptr<detail::Waiter>& w) { return w.get() == waiter.get(); });
                }
                waiter->fire(std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)));
              });
            }
            return;
          }
        }
        op->fire(nullptr);
      };
  auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      std::move(initiation), asio::use_awaitable);
  co_await std::move(operation);
}

}  // namespace quorvantel_sql_kernel::util::runtime
