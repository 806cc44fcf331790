#pragma once
// A wake-up primitive for coroutines. A waiter registers first (register_waiter) and only then looks
// at the state it waits for, so a notification sent in between is not lost. notify_one wakes the
// oldest registered waiter or, when nobody waits, leaves one permit for the next registration;
// notify_waiters wakes everybody registered now and leaves no permit.

#include <list>
#include <memory>
#include <mutex>

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader::larvoni {

class Notify {
 public:
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();
    // Completes once notified (at once when the registration consumed a permit). Cancellable.
    util::runtime::Awaitable<void> wait() const;

   private:
    friend class Notify;
    std::shared_ptr<Notify> owner_;
    std::shared_ptr<util::runtime::CancelSignal> signal_ = std::make_shared<util::runtime::CancelSignal>();
  };

  // Registrations keep the Notify alive, so it is always held by shared ownership.
  static std::shared_ptr<Notify> create() {
    std::shared_ptr<Notify> notify(new Notify());
    notify->self_ = notify;
    return notify;
  }

  Registration register_waiter();
  void notify_one();
  void notify_waiters();

 private:
  Notify() = default;
  void unregister(const std::shared_ptr<util::runtime::CancelSignal>& signal);

  std::weak_ptr<Notify> self_;
  std::mutex mutex_;
  std::list<std::shared_ptr<util::runtime::CancelSignal>> waiters_;
  bool permit_ = false;
};

}  // namespace quorvantel_sql_kernel::reader::larvoni
