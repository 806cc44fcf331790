#include "result_set/spent_batch_releaser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "columnar/record_batch.h"
#include "result_set/preformatted_queue.h"

namespace quorvantel::odbc {
namespace {

// Records on which threads the sources were destroyed. While the gate is closed, destroying one
// on any thread but the test's own waits.
struct Tracker {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> destroyed_on;
  bool gate_open = true;
  const std::thread::id test_thread = std::this_thread::get_id();
};

std::unique_ptr<PreformattedBatch> Tracked(Tracker& tracker) {
  auto batch = std::make_unique<PreformattedBatch>();
  batch->num_rows = 1;
  auto real = columnar::RecordBatch::Make(columnar::schema({}), 1, columnar::ArrayVector{}).ValueOrDie();
  batch->source = std::shared_ptr<columnar::RecordBatch>(real.get(), [real, &tracker](columnar::RecordBatch*) mutable {
    std::unique_lock<std::mutex> lock(tracker.mutex);
    tracker.changed.wait(lock, [&] { return tracker.gate_open || std::this_thread::get_id() == tracker.test_thread; });
    tracker.destroyed_on.push_back(std::this_thread::get_id());
    tracker.changed.notify_all();
    real.reset();
  });
  return batch;
}

std::vector<std::unique_ptr<PreformattedBatch>> TrackedBatches(Tracker& tracker, size_t count) {
  std::vector<std::unique_ptr<PreformattedBatch>> batches;
  for (size_t i = 0; i < count; ++i) batches.push_back(Tracked(tracker));
  return batches;
}

TEST(SpentBatchReleaserTest, DestroysOffTheCallerAndEverythingBeforeItGoes) {
  Tracker tracker;
  {
    SpentBatchReleaser releaser(12);
    for (int round = 0; round < 3; ++round) {
      auto batches = TrackedBatches(tracker, 4);
      releaser.Release(batches);
      EXPECT_TRUE(batches.empty());
    }
  }
  ASSERT_EQ(tracker.destroyed_on.size(), 12u);
  for (const auto& id : tracker.destroyed_on) EXPECT_NE(id, std::this_thread::get_id());
}

// While the releaser is stuck, what is beyond its limit is destroyed by the caller at once.
TEST(SpentBatchReleaserTest, BatchesBeyondTheLimitAreDestroyedByTheCaller) {
  Tracker tracker;
  tracker.gate_open = false;
  {
    SpentBatchReleaser releaser(2);
    auto first = TrackedBatches(tracker, 1);
    releaser.Release(first);
    auto more = TrackedBatches(tracker, 1);
    releaser.Release(more);  // pending or in work: 2, the limit
    auto over = TrackedBatches(tracker, 3);
    releaser.Release(over);
    {
      std::lock_guard<std::mutex> lock(tracker.mutex);
      EXPECT_EQ(tracker.destroyed_on.size(), 3u);
      tracker.gate_open = true;
      tracker.changed.notify_all();
    }
  }
  ASSERT_EQ(tracker.destroyed_on.size(), 5u);
  size_t on_caller = 0;
  for (const auto& id : tracker.destroyed_on) on_caller += id == std::this_thread::get_id() ? 1 : 0;
  EXPECT_EQ(on_caller, 3u);
}

// With a releaser, spent batches keep their converted columns for the producer and the rest is
// destroyed on neither the producer's nor the consumer's thread; the queue's end waits for it.
TEST(SpentBatchReleaserTest, QueueHandsSpentBatchesOver) {
  Tracker tracker;
  std::thread::id producer_id;
  {
    PreformattedQueue queue(2, SIZE_MAX);
    queue.ReleaseSpentOnAThread(4);
    std::atomic<bool> first_recycled{false};
    std::thread producer([&] {
      producer_id = std::this_thread::get_id();
      EXPECT_TRUE(queue.Push(Tracked(tracker)));
      EXPECT_TRUE(queue.Push(Tracked(tracker)));
      while (!first_recycled.load()) std::this_thread::yield();
      EXPECT_TRUE(queue.Push(Tracked(tracker)));  // meets the first one spent: the releaser starts
      EXPECT_TRUE(queue.Push(nullptr));
      queue.ReapUntilStopped();
    });
    queue.Recycle(queue.Pop());
    first_recycled = true;
    for (auto batch = queue.Pop(); batch != nullptr; batch = queue.Pop()) queue.Recycle(std::move(batch));
    queue.DrainStop();
    producer.join();
  }
  ASSERT_EQ(tracker.destroyed_on.size(), 3u);
  for (const auto& id : tracker.destroyed_on) {
    EXPECT_NE(id, producer_id);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace quorvantel::odbc
