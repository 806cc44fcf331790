#include "util/runtime/async_permit.h"

#include "util/runtime/waiter_internal.h"

namespace quorvantel_sql_kernel::util::runtime {

AsyncPermit::Hold& AsyncPermit::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    permit_ = std::exchange(other.permit_, nullptr);
  }
  return *this;
}

void AsyncPermit::Hold::release() {
  if (auto permit = std::exchange(permit_, nullptr)) permit->give_back();
}

AsyncPermit::Hold AsyncPermit::try_acquire(const std::shared_ptr<AsyncPermit>& permit) {
  std::lock_guard lock(permit->mutex_);
  if (permit->held_) return Hold();
  permit->held_ = true;
  return Hold(permit);
}

void AsyncPermit::give_back() {
  // Hands the permit straight to the first waiter still waiting; otherwise it becomes free.
  while (true) {
    std::shared_ptr<detail::Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    if (next->fire(nullptr)) return;
  }
}

Awaitable<AsyncPermit::Hold> AsyncPermit::acquire(std::shared_ptr<AsyncPermit> permit) {
  Executor ex = co_await asio::this_coro::executor;
  // Named locals: see run_blocking about GCC 12 and temporaries inside co_await.
  auto initiation = [permit, ex](auto handler) {
    using Op = detail::WaitOp<decltype(handler)>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<Op>(std::move(handler), ex);
    {
      std::lock_guard lock(permit->mutex_);
      if (permit->held_) {
        permit->waiters_.push_back(op);
        if (slot.is_connected()) {
          slot.assign([weak_permit = std::weak_ptr<AsyncPermit>(permit),
                       weak_op = std::weak_ptr<Op>(op)](asio::cancellation_type) {
            auto waiter = weak_op.lock();
            if (!waiter) return;
            if (auto p = weak_permit.lock()) {
              std::lock_guard permit_lock(p->mutex_);
              p->waiters_.remove_if([&](const std::shared_ptr<detail::Waiter>& w) { return w.get() == waiter.get(); });
            }
            waiter->fire(std::make_exception_ptr(asio::system_error(asio::error::operation_aborted)));
          });
        }
        return;
      }
      permit->held_ = true;
    }
    op->fire(nullptr);
  };
  auto operation = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      std::move(initiation), asio::use_awaitable);
  co_await std::move(operation);
  co_return Hold(std::move(permit));
}

}  // namespace quorvantel_sql_kernel::util::runtime
