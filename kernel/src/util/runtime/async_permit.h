#pragma once
// A one-permit semaphore for coroutines: whoever holds the permit is the one holder at a time.
// Holders that must not wait take it with try_acquire; others await acquire, which a deadline or a
// cancellation may abandon. Hold releases the permit when it goes, so an abandoned holder (a task
// stopped mid-way) never keeps it.

#include <list>
#include <memory>
#include <mutex>

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::util::runtime {

namespace detail {
struct Waiter;
}

class AsyncPermit {
 public:
  // Gives the permit back when it goes.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : permit_(std::exchange(other.permit_, nullptr)) {}
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    explicit operator bool() const noexcept { return permit_ != nullptr; }
    void release();

   private:
    friend class AsyncPermit;
    explicit Hold(std::shared_ptr<AsyncPermit> permit) : permit_(std::move(permit)) {}
    std::shared_ptr<AsyncPermit> permit_;
  };

  static std::shared_ptr<AsyncPermit> make() { return std::shared_ptr<AsyncPermit>(new AsyncPermit()); }

  // The permit at once, or an empty Hold when it is taken.
  static Hold try_acquire(const std::shared_ptr<AsyncPermit>& permit);
  // Waits for the permit (first come, first served). Cancellable: an abandoned wait takes nothing.
  static Awaitable<Hold> acquire(std::shared_ptr<AsyncPermit> permit);

 private:
  AsyncPermit() = default;
  void give_back();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::list<std::shared_ptr<detail::Waiter>> waiters_;
};

}  // namespace quorvantel_sql_kernel::util::runtime
