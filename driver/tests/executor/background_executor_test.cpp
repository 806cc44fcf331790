#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "executor/background_executor.h"
#include "forked_child.h"

namespace quorvantel::odbc {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait on until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

class BackgroundExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    executor_.ResetForTest();
    executor_.SetDrainSliceForTest(20ms);
  }
  void TearDown() override {
    executor_.ResetForTest();
    executor_.SetDrainSliceForTest(5000ms);
  }
  BackgroundExecutor& executor_ = BackgroundExecutor::Instance();
};

// A task still running as the process forks: the child forgets it (its thread is the parent's, and
// a drain would wait for it in vain) and runs tasks of its own; the parent's task ends in the parent.
TEST_F(BackgroundExecutorTest, AForkedChildForgetsItsParentsTasksAndRunsItsOwn) {
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  ASSERT_TRUE(executor_.Spawn("parent-task", [gate, started] {
    started->Open();
    gate->Wait();
  }));
  // The task waits when the process forks (the test build's allocator is not held across fork()).
  started->Wait();
  const std::string report = quorvantel::testing::RunInChild([&](quorvantel::testing::ChildReport& child) {
    child.Check(executor_.OutstandingCount() == 0, "the parent's task is counted in the child");
    auto ran = std::make_shared<Gate>();
    child.Check(executor_.Spawn("child-task", [ran] { ran->Open(); }), "the child's task was refused");
    ran->Wait();
    executor_.DrainAndShutdown(BackgroundExecutor::kDrainBound);
    child.Check(executor_.OutstandingCount() == 0, "the drain left a task");
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(executor_.OutstandingCount(), 1u);
  gate->Open();
}

TEST_F(BackgroundExecutorTest, RefusesAtTheCapAndRecoversOnceATaskFinishes) {
  auto gate = std::make_shared<Gate>();
  for (size_t i = 0; i < BackgroundExecutor::kTaskCap; ++i) {
    ASSERT_TRUE(executor_.Spawn("blocked", [gate] { gate->Wait(); }));
  }
  const uint64_t refused = executor_.RefusedSpawnCount();
  bool ran = false;
  EXPECT_FALSE(executor_.Spawn("one-too-many", [&ran] { ran = true; }));
  EXPECT_EQ(executor_.RefusedSpawnCount(), refused + 1);
  EXPECT_FALSE(ran);

  gate->Open();
  executor_.DrainAndShutdown(10000ms);  // no environment open: waits for all, then drains
  EXPECT_EQ(executor_.OutstandingCount(), 0u);
  executor_.EnvironmentOpened();
  std::atomic<bool> done{false};
  EXPECT_TRUE(executor_.Spawn(nullptr, [&done] { done = true; }));
  executor_.EnvironmentClosed(10000ms);
  EXPECT_TRUE(done);
}

TEST_F(BackgroundExecutorTest, OnlyTheLastEnvironmentDrainsAndDrainingRefusesUntilReopened) {
  executor_.EnvironmentOpened();
  executor_.EnvironmentOpened();
  std::atomic<int> runs{0};
  ASSERT_TRUE(executor_.Spawn("a", [&runs] { ++runs; }));
  executor_.EnvironmentClosed(1000ms);
  EXPECT_TRUE(executor_.Spawn("b", [&runs] { ++runs; }));  // one environment still open
  executor_.EnvironmentClosed(1000ms);
  EXPECT_EQ(runs.load(), 2);
  EXPECT_EQ(executor_.OutstandingCount(), 0u);
  EXPECT_FALSE(executor_.Spawn("late", [&runs] { ++runs; }));
  executor_.EnvironmentOpened();
  EXPECT_TRUE(executor_.Spawn("again", [&runs] { ++runs; }));
  executor_.EnvironmentClosed(1000ms);
  EXPECT_EQ(runs.load(), 3);
}

TEST_F(BackgroundExecutorTest, DrainWhileAnEnvironmentIsOpenDoesNothing) {
  executor_.EnvironmentOpened();
  executor_.DrainAndShutdown(0ms);
  EXPECT_TRUE(executor_.Spawn("still-accepting", [] {}));
  executor_.EnvironmentClosed(1000ms);
}

TEST_F(BackgroundExecutorTest, DrainDetachesATaskThatOutlivesTheBound) {
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  executor_.EnvironmentOpened();
  ASSERT_TRUE(executor_.Spawn("stuck", [gate, finished] {
    gate->Wait();
    *finished = true;
  }));
  const uint64_t detached = executor_.DetachedAtDrainCount();
  const auto start = std::chrono::steady_clock::now();
  executor_.EnvironmentClosed(60ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_EQ(executor_.DetachedAtDrainCount(), detached + 1);
  EXPECT_EQ(executor_.OutstandingCount(), 0u);
  gate->Open();  // the detached thread finds no entry and just ends
  while (!*finished) std::this_thread::sleep_for(1ms);
}

}  // namespace
}  // namespace quorvantel::odbc
