#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ODBC {

// The lock of a handle that every call takes and almost never finds taken. Taking it uncontended
// is one atomic compare-exchange, inline; releasing it is a plain release store, with no atomic
// read-modify-write, because a waiter does not sleep until woken: it polls, yielding at first and
// then sleeping in growing steps of at most a millisecond. A call that waits behind another (a
// second thread on the same statement) may so start up to a millisecond late; every call saves
// an atomic exchange. Not recursive; lockable with std::lock_guard.
class HandleMutex {
 public:
  HandleMutex() = default;
  HandleMutex(const HandleMutex&) = delete;
  HandleMutex& operator=(const HandleMutex&) = delete;

  void lock() noexcept {
    if (try_lock()) [[likely]] return;
    LockContended();
  }

  bool try_lock() noexcept {
    uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() noexcept { state_.store(kFree, std::memory_order_release); }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;

  [[gnu::noinline]] void LockContended() noexcept {
    constexpr uint32_t kYields = 64;
    constexpr auto kLongestSleep = std::chrono::microseconds(1000);
    auto sleep = std::chrono::microseconds(5);
    for (uint32_t round = 0;; ++round) {
      if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) return;
      if (round < kYields) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(sleep);
        sleep = std::min(sleep * 2, kLongestSleep);
      }
    }
  }

  std::atomic<uint32_t> state_{kFree};
};

}  // namespace ODBC
