#pragma once
// A semaphore for coroutines, of one permit unless made with more: at most that many holders at a
// time. Holders that must not wait take a permit with try_acquire; others await acquire (first come,
// first served), which a deadline or a cancellation may abandon. A place in the line can also be
// taken at once and waited for later, from another task (line_up, wait_turn), so that tasks spawned
// in some order are served in that order whatever order they start running in. Hold releases the
// permit when it goes, so an abandoned holder (a task stopped mid-way) never keeps it.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::util::runtime {

namespace detail {
struct Waiter;
struct Place;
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

  // A place in the line, taken by line_up. Going without its wait (a task that never ran), it gives
  // the place up, or the permit the place was handed meanwhile back.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    ~Turn() { give_up(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    explicit operator bool() const noexcept { return place_ != nullptr; }

   private:
    friend class AsyncPermit;
    void give_up() noexcept;
    std::shared_ptr<AsyncPermit> permit_;
    std::shared_ptr<detail::Place> place_;
  };

  // `permits` at least 1.
  static std::shared_ptr<AsyncPermit> make(std::size_t permits = 1) {
    return std::shared_ptr<AsyncPermit>(new AsyncPermit(permits < 1 ? 1 : permits));
  }

  // A permit at once, or an empty Hold when all are taken.
  static Hold try_acquire(const std::shared_ptr<AsyncPermit>& permit);
  // Waits for a permit (first come, first served). Cancellable: an abandoned wait takes nothing.
  static Awaitable<Hold> acquire(std::shared_ptr<AsyncPermit> permit);
  // Takes a place in the line now: handed a permit at once when one is free, otherwise behind the
  // waiters already there and before any that come later.
  static Turn line_up(const std::shared_ptr<AsyncPermit>& permit);
  // The permit of `turn` once its place is served (at once when it has been). An empty Turn gives
  // an empty Hold at once. Cancellable: a cancelled wait gives the place up.
  static Awaitable<Hold> wait_turn(Turn turn);

 private:
  explicit AsyncPermit(std::size_t permits) : free_(permits) {}
  void give_back();
  void leave_line(const detail::Waiter* waiter);

  mutable std::mutex mutex_;
  std::size_t free_;
  std::list<std::shared_ptr<detail::Waiter>> waiters_;
};

}  // namespace quorvantel_sql_kernel::util::runtime
