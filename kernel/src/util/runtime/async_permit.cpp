#include "util/runtime/async_permit.h"

#include "util/runtime/waiter_internal.h"

namespace quorvantel_sql_kernel::util::runtime {

namespace detail {

// A place in a permit's line. The permit's give_back hands it the permit (fire); it passes the
// permit on to the coroutine waiting for it, or keeps it for the wait to come.
struct Place final : Waiter {
  std::mutex mutex;
  bool granted = false;
  bool given_up = false;            // refuses the permit from now on
  std::shared_ptr<Waiter> waiting;  // the coroutine in wait_turn, once it waits

  bool fire(std::exception_ptr) override {
    std::shared_ptr<Waiter> resume;
    {
      std::lock_guard lock(mutex);
      if (given_up) return false;
      granted = true;
      resume = std::move(waiting);
    }
    if (resume != nullptr) resume->fire(nullptr);
    return true;
  }
};

}  // namespace detail

AsyncPermit::Hold& AsyncPermit::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    permit_ = std::exchange(other.permit_, nullptr);
  }
  return *this;
}

AsyncPermit::Turn& AsyncPermit::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    give_up();
    permit_ = std::move(other.permit_);
    place_ = std::move(other.place_);
  }
  return *this;
}

void AsyncPermit::Turn::give_up() noexcept {
  auto place = std::exchange(place_, nullptr);
  auto permit = std::exchange(permit_, nullptr);
  if (place == nullptr) return;
  bool granted = false;
  {
    std::lock_guard lock(place->mutex);
    granted = place->granted;
    place->given_up = true;
  }
  if (granted) {
    permit->give_back();
  } else {
    permit->leave_line(place.get());
  }
}

void AsyncPermit::leave_line(const detail::Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.remove_if([&](const std::shared_ptr<detail::Waiter>& w) { return w.get() == waiter; });
}

void AsyncPermit::Hold::release() {
  if (auto permit = std::exchange(permit_, nullptr)) permit->give_back();
}

AsyncPermit::Hold AsyncPermit::try_acquire(const std::shared_ptr<AsyncPermit>& permit) {
  std::lock_guard lock(permit->mutex_);
  if (permit->free_ == 0) return Hold();
  --permit->free_;
  return Hold(permit);
}

void AsyncPermit::give_back() {
  // Hands the permit straight to the first waiter still waiting; otherwise it becomes free.
  while (true) {
    std::shared_ptr<detail::Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        ++free_;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    if (next->fire(nullptr)) return;
  }
}

Awaitable<AsyncPermit::Hold> AsyncPermit::acquire(std::shared_ptr<AsyncPermit> permit) {
  // A place taken when the wait starts: first come, first served.
  Turn turn = line_up(permit);
  auto wait = wait_turn(std::move(turn));
  co_return co_await std::move(wait);
}

AsyncPermit::Turn AsyncPermit::line_up(const std::shared_ptr<AsyncPermit>& permit) {
  Turn turn;
  turn.permit_ = permit;
  turn.place_ = std::make_shared<detail::Place>();
  std::lock_guard lock(permit->mutex_);
  if (permit->free_ > 0) {
    --permit->free_;
    turn.place_->granted = true;
  } else {
    permit->waiters_.push_back(turn.place_);
  }
  return turn;
}

Awaitable<AsyncPermit::Hold> AsyncPermit::wait_turn(Turn turn) {
  if (!turn) co_return Hold();
  Executor ex = co_await asio::this_coro::executor;
  std::shared_ptr<detail::Place> place = turn.place_;
  std::shared_ptr<AsyncPermit> permit = turn.permit_;
  // Named locals: see run_blocking about GCC 12 and temporaries inside co_await.
  auto initiation = [place, permit, ex](auto handler) {
    using Op = detail::WaitOp<decltype(handler)>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<Op>(std::move(handler), ex);
    {
      std::lock_guard lock(place->mutex);
      if (!place->granted) {
        place->waiting = op;
        if (slot.is_connected()) {
          slot.assign([weak_place = std::weak_ptr<detail::Place>(place), weak_permit = std::weak_ptr<AsyncPermit>(permit),
                       weak_op = std::weak_ptr<Op>(op)](asio::cancellation_type) {
            auto waiter = weak_op.lock();
            auto p = weak_place.lock();
            if (!waiter || !p) return;
            {
              std::lock_guard place_lock(p->mutex);
              // Handed the permit already: the wait completes with it.
              if (p->granted) return;
              p->given_up = true;
              p->waiting.reset();
            }
            if (auto owner = weak_permit.lock()) owner->leave_line(p.get());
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
  // The permit passes from the place to the Hold.
  turn.place_.reset();
  turn.permit_.reset();
  co_return Hold(std::move(permit));
}

}  // namespace quorvantel_sql_kernel::util::runtime
