#pragma once

#include <atomic>
#include <cstdint>

namespace ODBC {

// The lock of a handle that every call takes and almost never finds taken: taking and releasing it
// uncontended is one atomic exchange each, inline, where std::mutex goes through two library calls
// per call. A waiter sleeps on the word (futex-backed in C++20), so contention costs no spinning.
// Not recursive; lockable with std::lock_guard.
class HandleMutex {
 public:
  HandleMutex() = default;
  HandleMutex(const HandleMutex&) = delete;
  HandleMutex& operator=(const HandleMutex&) = delete;

  void lock() noexcept {
    uint32_t expected = kFree;
    if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
        [[likely]] {
      return;
    }
    LockContended();
  }

  bool try_lock() noexcept {
    uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kLockedWithWaiters) [[unlikely]] {
      state_.notify_one();
    }
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kLockedWithWaiters = 2;

  // Marks the lock as having waiters, so that its release wakes one, and sleeps until it is free.
  [[gnu::noinline]] void LockContended() noexcept {
    while (state_.exchange(kLockedWithWaiters, std::memory_order_acquire) != kFree) {
      state_.wait(kLockedWithWaiters, std::memory_order_relaxed);
    }
  }

  std::atomic<uint32_t> state_{kFree};
};

}  // namespace ODBC
