#include "util/runtime/runtime.h"
#include "util/runtime/async_permit.h"
#include "util/runtime/task_count.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rt = quorvantel_sql_kernel::util::runtime;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<rt::Runtime> make_runtime(std::size_t workers, std::size_t stack = rt::kDefaultStackSize) {
  rt::RuntimeOptions options;
  options.worker_threads = workers;
  options.stack_size = stack;
  auto built = rt::Runtime::build(options);
  EXPECT_TRUE(built.has_value());
  return *built;
}

rt::Awaitable<int> answer() { co_return 42; }

rt::Awaitable<int> throws_text() {
  throw std::runtime_error("boom");
  co_return 0;
}

rt::Awaitable<std::string> thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  co_return std::string(name);
}

rt::Awaitable<std::size_t> stack_size_here() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  co_return size;
}

}  // namespace

TEST(StackSizeFromEnv, OnlyLargerDecimalsRaiseTheDefault) {
  struct Case {
    const char* value;
    std::size_t expected;
  };
  const Case cases[] = {
      {nullptr, rt::kDefaultStackSize},  {"", rt::kDefaultStackSize},
      {"abc", rt::kDefaultStackSize},    {"-4194304", rt::kDefaultStackSize},
      {"1048576", rt::kDefaultStackSize}, {"2097152", rt::kDefaultStackSize},
      {"99999999999999999999999", rt::kDefaultStackSize}, {"4194304", 4194304},
      {"+4194304", 4194304},             {"4194304 ", rt::kDefaultStackSize},
      {"+", rt::kDefaultStackSize},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::stack_size_from_env_value(c.value), c.expected) << (c.value ? c.value : "(null)");
  }
}

// A worker's stack is at least the configured size. It may be larger: glibc gives a new thread the
// cached stack of an exited one when that is big enough, so a 2 MiB worker started after a 4 MiB
// runtime ended (another test, or an earlier repeat) can run on 4 MiB.
TEST(Runtime, WorkersAreNamedAndUseTheConfiguredStack) {
  auto runtime = make_runtime(2, 4194304);
  EXPECT_EQ(runtime->stack_size(), 4194304u);
  EXPECT_EQ(rt::block_on(*runtime, thread_name()), "kernel-c-abi");
  EXPECT_GE(rt::block_on(*runtime, stack_size_here()), 4194304u);
  auto small = make_runtime(1, 1024 * 1024);  // below the floor
  EXPECT_EQ(small->stack_size(), rt::kDefaultStackSize);
  EXPECT_GE(rt::block_on(*small, stack_size_here()), rt::kDefaultStackSize);
}

TEST(Runtime, RunAndWaitReportsValuesAndPanics) {
  auto runtime = make_runtime(2);
  auto ok = rt::run_and_wait(*runtime, answer());
  ASSERT_EQ(ok.index(), 0u);
  EXPECT_EQ(std::get<0>(ok), 42);
  auto failed = rt::run_and_wait(*runtime, throws_text());
  ASSERT_EQ(failed.index(), 1u);
  EXPECT_EQ(std::get<rt::TaskPanic>(failed).detail, "boom");
  EXPECT_THROW(rt::block_on(*runtime, throws_text()), std::runtime_error);
  // The pool survives the fault.
  EXPECT_EQ(rt::block_on(*runtime, answer()), 42);
}

TEST(Runtime, PanicTextForOtherPayloads) {
  EXPECT_EQ(rt::panic_text(std::make_exception_ptr(std::string("owned"))), "owned");
  EXPECT_EQ(rt::panic_text(std::make_exception_ptr("static")), "static");
  EXPECT_EQ(rt::panic_text(std::make_exception_ptr(7)), "<non-string panic payload>");
}

TEST(Runtime, OnlyRuntimeThreadsAreMarked) {
  auto runtime = make_runtime(1);
  EXPECT_FALSE(rt::on_runtime_thread());
  auto on_worker = rt::block_on(*runtime, []() -> rt::Awaitable<bool> { co_return rt::on_runtime_thread(); }());
  EXPECT_TRUE(on_worker);
  auto in_blocking = rt::block_on(*runtime, rt::run_blocking([] { return rt::on_runtime_thread(); }));
  EXPECT_TRUE(in_blocking);
}

// The last owner letting go inside a handler on the pool's own worker: the worker goes on in the
// pool's run loop afterwards, so the runtime must outlive it (ASan reports the use after free).
TEST(Runtime, LastOwnerReleasedOnItsOwnWorker) {
  auto runtime = make_runtime(2);
  std::weak_ptr<rt::Runtime> watched = runtime;
  auto executor = runtime->executor();
  std::latch posted(1);
  std::latch released(1);
  asio::post(executor, [owner = std::move(runtime), &posted, &released]() mutable {
    posted.wait();  // until post() has let go of the runtime it woke
    owner.reset();
    released.count_down();
  });
  posted.count_down();
  released.wait();
  EXPECT_TRUE(watched.expired());
  // Another runtime still works while the first one winds down on the blocking pool.
  auto next = make_runtime(1);
  EXPECT_EQ(rt::block_on(*next, answer()), 42);
}

TEST(Runtime, BlockingWorkDoesNotStarveASingleWorker) {
  // One worker; many tasks each wait on blocking work that only finishes once all have started.
  auto runtime = make_runtime(1);
  constexpr int kTasks = 16;
  auto gate = std::make_shared<std::latch>(kTasks);
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    callers.emplace_back([&, gate] {
      auto value = rt::block_on(*runtime, rt::run_blocking([gate] {
        gate->arrive_and_wait();
        return 1;
      }));
      done += value;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(done.load(), kTasks);
}

TEST(Runtime, BlockOnFromAWorkerDoesNotDeadlock) {
  // The single worker blocks on a nested operation that needs a worker of the same runtime.
  auto runtime = make_runtime(1);
  auto nested = [runtime]() -> rt::Awaitable<int> { co_return rt::block_on(*runtime, answer()) + 1; };
  EXPECT_EQ(rt::block_on(*runtime, nested()), 43);
}

TEST(Runtime, BlockOnCurrentWorksOffRuntime) {
  EXPECT_EQ(rt::block_on_current([]() -> rt::Awaitable<int> {
              co_await rt::sleep_for(1ms);
              co_return 5;
            }()),
            5);
}

TEST(Runtime, BlockOnCurrentLoopOutlivesTheThreadThatResumesIt) {
  // Off the runtime, block_on_current drives a private loop that ends as soon as the operation does.
  // Blocking-pool threads and cancelling threads resume it from outside; the loop must not be torn
  // down while such a thread is still handing over (ThreadSanitizer and ASan see it when it is).
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(rt::block_on_current(rt::run_blocking([i] { return i; })), i);
  }
  for (int i = 0; i < 50; ++i) {
    rt::CancelSignal signal;
    std::thread canceller([signal] { signal.cancel(); });
    rt::block_on_current(signal.wait());
    canceller.join();
  }
}

TEST(Runtime, RaceDeadlineAbandonsSlowWork) {
  auto runtime = make_runtime(2);
  auto release = std::make_shared<std::latch>(1);
  auto raced = rt::block_on(*runtime, rt::race_timeout(rt::run_blocking([release] {
                                                          release->wait();
                                                          return 1;
                                                        }),
                                                        10ms));
  EXPECT_FALSE(raced.has_value());
  release->count_down();
  auto fast = rt::block_on(*runtime, rt::race_timeout(answer(), 120s));
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, 42);
}

TEST(Runtime, RaceCancelStopsOnSignal) {
  auto runtime = make_runtime(2);
  rt::CancelSignal signal;
  std::thread canceller([signal] {
    std::this_thread::sleep_for(5ms);
    signal.cancel();
  });
  auto raced = rt::block_on(*runtime, rt::race_cancel(rt::sleep_for(30s), signal));
  canceller.join();
  EXPECT_FALSE(raced.has_value());
  EXPECT_TRUE(signal.is_cancelled());
  // Already cancelled: immediate.
  EXPECT_FALSE(rt::block_on(*runtime, rt::race_cancel(answer(), signal)).has_value());
  rt::CancelSignal quiet;
  auto won = rt::block_on(*runtime, rt::race_cancel(answer(), quiet));
  ASSERT_TRUE(won.has_value());
  EXPECT_EQ(*won, 42);
}

TEST(Runtime, SpawnDetachedSurvivesExceptions) {
  auto runtime = make_runtime(1);
  auto ran = std::make_shared<std::latch>(1);
  rt::spawn_detached(*runtime, []() -> rt::Awaitable<void> {
    throw std::runtime_error("background");
    co_return;
  }(), "failing task");
  // Coroutine lambdas take what they need as parameters: captures die with the lambda object.
  rt::spawn_detached(*runtime, [](std::shared_ptr<std::latch> done) -> rt::Awaitable<void> {
    done->count_down();
    co_return;
  }(ran), "second task");
  ran->wait();
}

TEST(Runtime, GlobalIsBuiltOnce) {
  std::vector<std::thread> threads;
  std::vector<rt::Runtime*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { seen[i] = rt::Runtime::global()->get(); });
  }
  for (auto& t : threads) t.join();
  for (auto* r : seen) EXPECT_EQ(r, seen[0]);
}

TEST(TaskCount, IdleOnceEveryHoldIsGone) {
  auto runtime = make_runtime(2);
  rt::TaskCount count;
  rt::block_on(*runtime, count.idle());  // nothing counted: at once
  auto first = std::make_unique<rt::TaskCount::Hold>(count.hold());
  auto second = std::make_unique<rt::TaskCount::Hold>(count.hold());
  EXPECT_FALSE(rt::block_on(*runtime, rt::race_timeout(count.idle(), 20ms)).has_value());
  first.reset();
  EXPECT_FALSE(rt::block_on(*runtime, rt::race_timeout(count.idle(), 20ms)).has_value());
  std::thread last([&second] { second.reset(); });  // the last hold goes on another thread
  rt::block_on(*runtime, count.idle());
  last.join();
  // Each busy spell is waited for anew.
  auto again = count.hold();
  EXPECT_FALSE(rt::block_on(*runtime, rt::race_timeout(count.idle(), 20ms)).has_value());
}

TEST(AsyncPermit, HandsOutAsManyPermitsAsMadeAndPassesThemOn) {
  auto runtime = make_runtime(2);
  auto permits = rt::AsyncPermit::make(2);
  auto first = rt::AsyncPermit::try_acquire(permits);
  auto second = rt::AsyncPermit::try_acquire(permits);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_FALSE(rt::AsyncPermit::try_acquire(permits));
  // An abandoned wait takes nothing; a permit given back goes to the next waiter.
  EXPECT_FALSE(rt::block_on(*runtime, rt::race_timeout(rt::AsyncPermit::acquire(permits), 50ms)).has_value());
  second.release();
  auto taken = rt::block_on(*runtime, rt::race_timeout(rt::AsyncPermit::acquire(permits), 120s));
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(*taken);
  EXPECT_FALSE(rt::AsyncPermit::try_acquire(permits));
  first.release();
  taken->release();
  auto again_first = rt::AsyncPermit::try_acquire(permits);
  auto again_second = rt::AsyncPermit::try_acquire(permits);
  EXPECT_TRUE(again_first);
  EXPECT_TRUE(again_second);
  EXPECT_FALSE(rt::AsyncPermit::try_acquire(permits));
}

TEST(AsyncPermit, PlacesAreServedInTheOrderTakenAndGivenUpWhenNeverWaitedFor) {
  auto runtime = make_runtime(2);
  auto permits = rt::AsyncPermit::make(1);
  auto held = rt::AsyncPermit::try_acquire(permits);
  auto first = rt::AsyncPermit::line_up(permits);
  auto dropped = rt::AsyncPermit::line_up(permits);
  auto second = rt::AsyncPermit::line_up(permits);
  // Waited for in the other order: the order the places were taken still holds.
  std::mutex mutex;
  std::vector<int> served;
  std::latch done(2);
  auto waiter = [&](rt::AsyncPermit::Turn turn, int label) -> rt::Awaitable<void> {
    auto hold = co_await rt::AsyncPermit::wait_turn(std::move(turn));
    {
      std::lock_guard lock(mutex);
      served.push_back(label);
    }
    co_await rt::sleep_for(10ms);
    done.count_down();
  };
  rt::spawn_detached(*runtime, waiter(std::move(second), 2), "second");
  std::this_thread::sleep_for(20ms);
  rt::spawn_detached(*runtime, waiter(std::move(first), 1), "first");
  { auto gone = std::move(dropped); }  // a task that never ran: its place is given up
  held.release();
  done.wait();
  EXPECT_EQ(served, (std::vector<int>{1, 2}));
  // A place handed the free permit at once and then given up gives the permit back.
  { auto granted = rt::AsyncPermit::line_up(permits); }
  auto again = rt::AsyncPermit::line_up(permits);
  EXPECT_TRUE(rt::block_on(*runtime, rt::race_timeout(rt::AsyncPermit::wait_turn(std::move(again)), 120s)).has_value());
}
