#include "handles/handle_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Threads that keep taking the lock from one another: every increment is kept and every waiter
// gets the lock in the end.
TEST(HandleMutex, SerialisesContendingThreads) {
  ODBC::HandleMutex mutex;
  int64_t counter = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(mutex);
        ++counter;
        if (i % 1000 == 0) std::this_thread::yield();  // hold it a while now and then: waiters sleep
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

// A waiter that has gone past yielding to sleeping still takes the lock once it is released.
TEST(HandleMutex, ALongHeldLockReachesItsSleepingWaiter) {
  ODBC::HandleMutex mutex;
  mutex.lock();
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    std::lock_guard lock(mutex);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(taken.load());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(HandleMutex, TryLockFailsWhileHeld) {
  ODBC::HandleMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  bool taken_elsewhere = true;
  std::thread([&] { taken_elsewhere = mutex.try_lock(); }).join();
  EXPECT_FALSE(taken_elsewhere);
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
