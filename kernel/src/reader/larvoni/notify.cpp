/*
 * Each registration owns a cancel signal, and waking a waiter means cancelling that signal. The
 * mutex guards the waiter list and the permit; notifiers take signals off the list under it but
 * cancel them after unlocking, so woken code can call back in without deadlock. A registration
 * dropped early removes its own signal.
 */
#include "reader/larvoni/notify.h"

#include <optional>

namespace quorvantel_sql_kernel::reader::larvoni {

using util::runtime::CancelSignal;

Notify::Registration::~Registration() {
  if (owner_ && signal_) owner_->unregister(signal_);
}

util::runtime::Awaitable<void> Notify::Registration::wait() const {
  auto signal = signal_;
  co_await signal->wait();
}

Notify::Registration Notify::register_waiter() {
  Registration registration;
  std::lock_guard lock(mutex_);
  if (permit_) {
    permit_ = false;
    // owner_ stays empty on this path: the signal was never listed, so the destructor has nothing
    // to remove.
    registration.signal_->cancel();
    return registration;
  }
  registration.owner_ = self_.lock();
  waiters_.push_back(registration.signal_);
  return registration;
}

void Notify::unregister(const std::shared_ptr<CancelSignal>& signal) {
  std::lock_guard lock(mutex_);
  waiters_.remove(signal);
}

void Notify::notify_one() {
  std::shared_ptr<CancelSignal> target;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      permit_ = true;
      return;
    }
    target = std::move(waiters_.front());
    waiters_.pop_front();
  }
  target->cancel();
}

void Notify::notify_waiters() {
  std::list<std::shared_ptr<CancelSignal>> woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(waiters_);
  }
  for (auto& signal : woken) signal->cancel();
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
