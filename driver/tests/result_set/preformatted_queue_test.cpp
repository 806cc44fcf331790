#include "result_set/preformatted_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "columnar/record_batch.h"
#include "eventually.h"

namespace quorvantel::odbc {
namespace {

std::unique_ptr<PreformattedBatch> Batch(int64_t rows, size_t data_bytes = 0) {
  auto batch = std::make_unique<PreformattedBatch>();
  batch->num_rows = rows;
  if (data_bytes > 0) {
    batch->columns.resize(1);
    batch->columns[0].data.reserve(data_bytes);
  }
  return batch;
}

// Waits until the flag is set; the pushes under test block until then.
bool EventuallyTrue(const std::atomic<bool>& flag) {
  return quorvantel::testing::eventually([&] { return flag.load(); });
}

// A waiting producer resumes once the queue has drained to half, not at every batch taken.
TEST(PreformattedQueueTest, ItemLimitBlocksUntilTheQueueHasDrainedToHalf) {
  PreformattedQueue queue(4, SIZE_MAX);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.Push(Batch(i + 1)));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(queue.Push(Batch(5)));
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(queue.Pop()->num_rows, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(queue.Pop()->num_rows, 2);
  EXPECT_TRUE(EventuallyTrue(pushed));
  producer.join();
  ASSERT_TRUE(queue.Push(nullptr));
  for (int expected = 3; expected <= 5; ++expected) EXPECT_EQ(queue.Pop()->num_rows, expected);
  EXPECT_EQ(queue.Pop(), nullptr);
  EXPECT_EQ(queue.Pop(), nullptr);
  EXPECT_EQ(queue.PopNonBlocking(), nullptr);
}

TEST(PreformattedQueueTest, ByteLimitTakesAnOversizedBatchIntoAnEmptyQueue) {
  PreformattedQueue queue(65, 1000);
  ASSERT_TRUE(queue.Push(Batch(1, 5000)));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(queue.Push(Batch(2, 10)));
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(queue.Pop()->num_rows, 1);
  EXPECT_TRUE(EventuallyTrue(pushed));
  producer.join();
}

TEST(PreformattedQueueTest, ShutdownAndDrainStopReleaseProducers) {
  PreformattedQueue queue(1, SIZE_MAX);
  ASSERT_TRUE(queue.Push(Batch(1)));
  std::thread producer([&] { EXPECT_FALSE(queue.Push(Batch(2))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  queue.Shutdown();
  producer.join();
  EXPECT_FALSE(queue.Push(Batch(3)));
  EXPECT_EQ(queue.Pop()->num_rows, 1);
  EXPECT_EQ(queue.Pop(), nullptr);

  PreformattedQueue draining(1, SIZE_MAX);
  ASSERT_TRUE(draining.Push(Batch(1)));
  draining.DrainStop();
  EXPECT_TRUE(draining.Push(Batch(2)));
  EXPECT_EQ(draining.PopNonBlocking()->num_rows, 1);
  EXPECT_EQ(draining.PopNonBlocking()->num_rows, 2);
}

// A batch that records the thread that destroys it.
std::unique_ptr<PreformattedBatch> TracedBatch(std::atomic<std::thread::id>& destroyed_on) {
  auto batch = Batch(1);
  auto real = columnar::RecordBatch::Make(columnar::schema({}), 1, columnar::ArrayVector{}).ValueOrDie();
  batch->source = std::shared_ptr<columnar::RecordBatch>(real.get(), [real, &destroyed_on](columnar::RecordBatch*) mutable {
    destroyed_on = std::this_thread::get_id();
    real.reset();
  });
  return batch;
}

// Spent batches are destroyed by the producer, count against the limit until then, wake a waiting
// producer when the consumer would otherwise wait, and are reaped after the last push until stop.
TEST(PreformattedQueueTest, SpentBatchesAreDestroyedOnTheProducerThread) {
  PreformattedQueue queue(2, SIZE_MAX);
  std::atomic<std::thread::id> first_on{};
  std::atomic<std::thread::id> last_on{};
  std::thread::id producer_id;
  std::atomic<bool> pushed{false};
  ASSERT_TRUE(queue.Push(TracedBatch(first_on)));
  std::thread producer([&] {
    producer_id = std::this_thread::get_id();
    EXPECT_TRUE(queue.Push(Batch(2)));
    EXPECT_TRUE(queue.Push(Batch(3)));  // waits: one queued and one spent fill the limit of 2
    pushed = true;
    EXPECT_TRUE(queue.Push(nullptr));
    queue.ReapUntilStopped();
  });
  auto first = queue.Pop();
  queue.Recycle(std::move(first));
  EXPECT_EQ(queue.Pop()->num_rows, 2);  // the queue ran empty: the producer frees and goes on
  EXPECT_TRUE(EventuallyTrue(pushed));
  EXPECT_EQ(first_on.load(), producer_id);
  auto third = queue.Pop();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(queue.Pop(), nullptr);
  auto traced = TracedBatch(last_on);
  queue.Recycle(std::move(traced));  // the reaper takes it
  EXPECT_TRUE(quorvantel::testing::eventually([&] { return last_on.load() != std::thread::id{}; }));
  EXPECT_EQ(last_on.load(), producer_id);
  queue.Shutdown();
  producer.join();
  // Once stopped, nobody reaps: the caller destroys.
  std::atomic<std::thread::id> late_on{};
  queue.Recycle(TracedBatch(late_on));
  EXPECT_EQ(late_on.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvantel::odbc
