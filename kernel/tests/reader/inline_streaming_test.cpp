/*
 * Tests a provider that hands out the batches of a first, attached chunk and fetches the later
 * chunks through a source on a background runtime. FakeChunkSource plays the server: its fields,
 * set before the provider is created, choose where the stream ends, fails, repeats an index or
 * returns bytes that don't decode, and it records each request. Fixture supplies the runtime, and
 * tests read through next_batch, which waits, or try_next_batch, which doesn't. Together they
 * check batch order, row offsets, lasting errors, limited read-ahead and the end of the task once
 * the provider is dropped.
 */
#include "reader/inline/inline_streaming_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "eventually.h"
#include "reader_test_support.h"

namespace quorvantel_sql_kernel::reader::inline_ {
namespace {

using testing::fixture;
using testing::shared;

// Serves chunk i as the fixture stream; chunk `fail_at` fails; `last` has no next index.
class FakeChunkSource final : public InlineChunkSource {
 public:
  // Atomic because tests read it while the fetching task may still be raising it.
  std::atomic<int> requests{0};
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;  // (chunk, row offset)
  // Guards asked, which the fetching task appends to and the test thread reads.
  std::mutex mutex;
  std::int64_t last = 3;
  std::int64_t fail_at = -1;
  std::int64_t repeat_at = -1;  // answers with next_chunk_index == chunk_index
  std::int64_t garbage_at = -1;  // answers with bytes that are no Arrow stream
  std::optional<util::runtime::CancelSignal> gate;  // when set, every answer waits for it

  Task<client::transport::InlineChunkPage> get_inline_chunk(std::string, std::int64_t chunk_index,
                                                            std::int64_t row_offset) override {
    // Counted and recorded before the gate and before any failure, so a held or failing request
    // shows up too.
    ++requests;
    {
      // The inner scope releases the lock before the co_await below. A coroutine may resume on
      // another thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex);
      asked.emplace_back(chunk_index, row_offset);
    }
    if (gate) {
      auto opened = gate->wait();
      co_await std::move(opened);
    }
    if (chunk_index == fail_at) co_return Error::network_error().context("chunk fetch failed");
    client::transport::InlineChunkPage page;
    page.chunk_index = chunk_index;
    page.row_offset = row_offset;
    // Matches the 3 + 2 rows of the fixture. The provider adds this count to find the next offset,
    // such as 1000 + 5 = 1005 for chunk 2.
    page.row_count = 5;
    page.attachment = chunk_index == repeat_at ? Bytes{} : fixture("two_batches.arrows");
    if (chunk_index == garbage_at) page.attachment = Bytes{'n', 'o', 't', ' ', 'a', 'r', 'r', 'o', 'w'};
    if (chunk_index == repeat_at) {
      // Points back at the chunk just served, so a provider that followed it would ask for the
      // same chunk forever.
      page.next_chunk_index = chunk_index;
    } else if (chunk_index < last) {
      page.next_chunk_index = chunk_index + 1;
    }
    co_return page;
  }
  std::string debug_string() const override { return "FakeChunkSource"; }
};

// Owns the runtime that the provider's task and block_on run on. Tests declare it first, so it is
// destroyed after their providers.
struct Fixture {
  std::shared_ptr<util::runtime::Runtime> runtime;
  Fixture() {
    util::runtime::RuntimeOptions options;
    options.worker_threads = 2;
    runtime = *util::runtime::Runtime::build(options);
  }
  // Creates a provider whose first chunk is the two-batch fixture, declared as 1000 rows although
  // it holds five. The offset of the first request thus shows that the declared count is used, not
  // the decoded one.
  std::shared_ptr<InlineStreamingProvider> provider(std::shared_ptr<FakeChunkSource> source,
                                                    std::optional<std::int64_t> next, std::size_t max_in_memory = 4) {
    auto created = InlineStreamingProvider::create(source, "stmt", shared(fixture("two_batches.arrows")), 0, 0, 1000,
                                                   next, false, max_in_memory, nullptr, runtime);
    EXPECT_TRUE(created) << created.error().to_string();
    return *created;
  }
};

TEST(InlineStreaming, ChunksArriveInOrderWithRowOffsets) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  auto provider = fx.provider(source, 1);
  int batches = 0;
  while (true) {
    auto batch = util::runtime::block_on(*fx.runtime, provider->next_batch());
    ASSERT_TRUE(batch) << batch.error().to_string();
    // Two layers are checked: a failed result is an error, while a successful one holding a null
    // pointer is the end of the stream.
    if (!*batch) break;
    ++batches;
  }
  EXPECT_EQ(batches, 8);  // chunks 0..3, two batches each
  std::lock_guard lock(source->mutex);
  // Chunk 0 came with the call to create, so only chunks 1, 2 and 3 are asked for.
  ASSERT_EQ(source->asked.size(), 3u);
  EXPECT_EQ(source->asked[0], std::make_pair(std::int64_t{1}, std::int64_t{1000}));
  EXPECT_EQ(source->asked[1], std::make_pair(std::int64_t{2}, std::int64_t{1005}));
}

TEST(InlineStreaming, RacedAgainstACancelTokenStillDeliversEveryBatch) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  auto provider = fx.provider(source, 1);
  util::runtime::CancelSignal token;
  int batches = 0;
  while (true) {
    // Three layers come back: empty if the token won, then the result, then the batch pointer,
    // which is null at the end. The token is never cancelled, so losing a batch to the race would
    // show as a count below 8.
    auto raced = util::runtime::block_on(*fx.runtime, util::runtime::race_cancel(provider->next_batch(), token));
    ASSERT_TRUE(raced.has_value()) << "cancelled without a cancel";
    ASSERT_TRUE(*raced);
    if (!**raced) break;
    ++batches;
  }
  EXPECT_EQ(batches, 8);
}

TEST(InlineStreaming, WithoutNextIndexNoTaskStarts) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  auto provider = fx.provider(source, std::nullopt);
  // Both batches of the attached chunk must be there without waiting. The third call then reports
  // the end straight away, since there is no next index to wait for.
  EXPECT_TRUE(provider->try_next_batch()->is_ready());
  EXPECT_TRUE(provider->try_next_batch()->is_ready());
  EXPECT_EQ(provider->try_next_batch()->kind(), BatchPoll::Kind::End);
  EXPECT_EQ(source->requests.load(), 0);
}

TEST(InlineStreaming, InitialChunkWithoutBatchesUsesTheFallbackSchemaAndWaitsForTheNextChunk) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  source->last = 1;
  // The gate has to exist before create, because fetching may begin as soon as there is a
  // provider.
  source->gate.emplace();
  auto fallback = columnar::schema({columnar::field("from_manifest", columnar::utf8())});
  auto created = InlineStreamingProvider::create(source, "stmt", shared(fixture("schema_only.arrows")), 0, 0, 0, 1,
                                                 false, 4, fallback, fx.runtime);
  ASSERT_TRUE(created) << created.error().to_string();
  auto provider = *created;
  // The attachment does carry a schema, with id and name, but no batch. In that case the fallback
  // passed to create is the one reported.
  EXPECT_EQ(provider->schema(), fallback);
  InlineStreamingReader reader(provider);
  EXPECT_EQ(util::runtime::block_on(*fx.runtime, reader.schema()).value(), fallback);
  // Nothing is buffered while chunk 1 is held back: a non-waiting read says so and changes nothing.
  EXPECT_EQ(reader.try_next_batch()->kind(), BatchPoll::Kind::NotReady);
  source->gate->cancel();
  auto batch = util::runtime::block_on(*fx.runtime, reader.next_batch());
  ASSERT_TRUE(batch) << batch.error().to_string();
  ASSERT_TRUE(*batch);
  EXPECT_EQ((*batch)->num_rows(), 3);
  std::lock_guard lock(source->mutex);
  ASSERT_EQ(source->asked.size(), 1u);
  EXPECT_EQ(source->asked[0], std::make_pair(std::int64_t{1}, std::int64_t{0}));
}

TEST(InlineStreaming, ConcurrentReadsWaitForEachOtherInsteadOfFailing) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  source->last = 1;
  source->gate.emplace();
  auto created = InlineStreamingProvider::create(source, "stmt", shared(fixture("schema_only.arrows")), 0, 0, 0, 1,
                                                 false, 4, nullptr, fx.runtime);
  ASSERT_TRUE(created) << created.error().to_string();
  auto provider = *created;
  // Each thread writes its own element, so no lock is needed, and a value left at -1 marks a
  // reader that failed. The values are read only after both joins.
  std::vector<std::int64_t> rows(2, -1);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] {
      auto batch = util::runtime::block_on(*fx.runtime, provider->next_batch());
      ASSERT_TRUE(batch) << batch.error().to_string();
      ASSERT_TRUE(*batch);
      rows[i] = (*batch)->num_rows();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let both reach their wait
  EXPECT_EQ(provider->try_next_batch()->kind(), BatchPoll::Kind::NotReady);  // a read holds the consumer
  source->gate->cancel();
  for (auto& reader : readers) reader.join();
  // Either thread may get the first batch, so only the set of row counts is fixed, not who got
  // which.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(util::runtime::block_on(*fx.runtime, provider->next_batch()).value(), nullptr);
}

TEST(InlineStreaming, QueueCapacity) {
  Fixture fx;
  // The capacity is one less than the setting but at least 1: 4 gives 3, while 2, 1 and 0 all give
  // 1. The case of 0 matters because subtracting from an unsigned zero would wrap to a huge
  // capacity.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {4, 3}};
  for (const auto& [setting, capacity] : cases) {
    EXPECT_EQ(fx.provider(std::make_shared<FakeChunkSource>(), std::nullopt, setting)->queue_capacity(), capacity);
  }
}

TEST(InlineStreaming, FailureComesAfterQueuedChunksAndRepeats) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  source->fail_at = 2;
  auto provider = fx.provider(source, 1);
  int batches = 0;
  // Starts as a success holding null, only so that the loop can assign to it. The loop ends on an
  // error or on a null batch, and the assertion after it tells the two apart.
  Result<RecordBatchPtr> batch = RecordBatchPtr();
  while ((batch = util::runtime::block_on(*fx.runtime, provider->next_batch())) && *batch) ++batches;
  EXPECT_EQ(batches, 4);  // chunks 0 and 1
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message, "chunk fetch failed");
  // The error stays: another read returns it again instead of waiting or reporting a normal end.
  auto again = util::runtime::block_on(*fx.runtime, provider->next_batch());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "chunk fetch failed");
}

TEST(InlineStreaming, UndecodableChunkEndsTheStreamAfterTheChunksBeforeIt) {
  // Chunks are decoded while later ones are fetched; a waiting read and a polling read both get
  // every batch before the bad chunk, then its error, again and again.
  Fixture fx;
  for (const bool polling : {false, true}) {
    auto source = std::make_shared<FakeChunkSource>();
    source->garbage_at = 2;
    auto provider = fx.provider(source, 1);
    int batches = 0;
    std::optional<Error> failure;
    while (!failure) {
      if (polling) {
        // A poll has four outcomes here: an error ends the loop, not ready means try again, a
        // batch is counted, and an end fails the test because the error must come first.
        auto poll = provider->try_next_batch();
        if (!poll) {
          failure = poll.error();
        } else if (poll->kind() == BatchPoll::Kind::NotReady) {
          // Gives up the time slice so the runtime's threads can fetch and decode while this loop
          // spins.
          std::this_thread::yield();
        } else {
          ASSERT_TRUE(poll->is_ready()) << "the stream ended without the decoder's error";
          ++batches;
        }
      } else {
        auto batch = util::runtime::block_on(*fx.runtime, provider->next_batch());
        if (!batch) failure = batch.error();
        else if (!*batch) FAIL() << "the stream ended without the decoder's error";
        else ++batches;
      }
    }
    EXPECT_EQ(batches, 4) << polling;  // chunks 0 and 1
    EXPECT_NE(failure->to_string().find("Arrow"), std::string::npos) << failure->to_string();
    auto again = util::runtime::block_on(*fx.runtime, provider->next_batch());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, failure->message);
  }
}

TEST(InlineStreaming, NonMonotonicNextIndexIsRefused) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  // Chunk 1 names itself as the next chunk. The provider must answer with an error, as following
  // the index would never end.
  source->repeat_at = 1;
  auto provider = fx.provider(source, 1);
  Result<RecordBatchPtr> batch = RecordBatchPtr();
  while ((batch = util::runtime::block_on(*fx.runtime, provider->next_batch())) && *batch) {
  }
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind, kernel_error::ErrorKind::DataLoss);
  EXPECT_EQ(batch.error().message,
            "Server returned non-monotonic next_chunk_index: chunk=1 next_chunk_index=1; refusing to spin");
}

TEST(InlineStreaming, DroppingTheProviderStopsTheTask) {
  Fixture fx;
  auto source = std::make_shared<FakeChunkSource>();
  source->last = 1000;
  // A setting of 2 gives a queue of one chunk. Nothing is read from the provider, so with 1000
  // chunks on offer only that limit keeps the request count low.
  auto provider = fx.provider(source, 1, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the task run ahead, if it would
  const int before = source->requests.load();
  EXPECT_LE(before, 3);  // at most the queue plus one chunk ahead
  provider.reset();
  // The task lets go of the source when it ends; what it asked for by then is all it ever asks.
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return source.use_count() == 1; }));
  // One more request is allowed, as the task may have sent it between the count taken above and
  // the reset.
  EXPECT_LE(source->requests.load(), before + 1);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader::inline_
