#include "result_set/preformatted_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// Waits (bounded) until the flag is set; the pushes under test block until then.
bool EventuallyTrue(const std::atomic<bool>& flag) {
  for (int i = 0; i < 2000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

TEST(PreformattedQueueTest, ItemLimitBlocksUntilPop) {
  PreformattedQueue queue(3, SIZE_MAX);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Push(Batch(i + 1)));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(queue.Push(Batch(4)));
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(queue.Pop()->num_rows, 1);
  EXPECT_TRUE(EventuallyTrue(pushed));
  producer.join();
  ASSERT_TRUE(queue.Push(nullptr));
  for (int expected = 2; expected <= 4; ++expected) EXPECT_EQ(queue.Pop()->num_rows, expected);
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

}  // namespace
}  // namespace quorvantel::odbc
