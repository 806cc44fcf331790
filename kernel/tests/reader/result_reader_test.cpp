/*
 * Checks how readers of query results hand out batches and signal their end, both through
 * next_batch, which is awaited, and through try_next_batch, which polls. At the end the first
 * gives a successful null batch and the second gives End, so a null batch means no more data and
 * not a failure. The adapter that turns kernel errors into statuses and the row count of a batch
 * set are tested on top of this.
 */
#include "types/result_reader.h"

#include <gtest/gtest.h>

#include "reader_test_support.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader {
namespace {

using testing::int64_batch;
using util::runtime::block_on_current;

// The awaited read fails each time, while polling only says not ready.
// AdapterIteratesAndTurnsKernelErrorsIntoExternalArrowErrors builds an equal error to compare
// with, so the two must be changed together.
class FailingReader final : public ResultReader {
 public:
  Task<SchemaPtr> schema() override { co_return columnar::schema({}); }
  Task<RecordBatchPtr> next_batch() override {
    co_return Error::network_error().with_sql_state("08S01").context("chunk 4 could not be read");
  }
  Result<BatchPoll> try_next_batch() override { return BatchPoll::not_ready(); }
};

TEST(ResultReaders, EmptyAndInMemoryReadersEndAtOnceWithTheirSchema) {
  auto schema = int64_batch("x", {})->schema();
  std::vector<std::unique_ptr<ResultReader>> readers;
  readers.push_back(std::make_unique<EmptyReader>(schema));
  readers.push_back(std::make_unique<InMemoryReader>(schema, std::vector<RecordBatchPtr>{}));
  for (auto& reader : readers) {
    EXPECT_EQ(block_on_current(reader->schema()).value(), schema);
    EXPECT_EQ(reader->try_next_batch()->kind(), BatchPoll::Kind::End);
    EXPECT_EQ(block_on_current(reader->next_batch()).value(), nullptr);
    EXPECT_FALSE(reader->metrics());
  }
}

TEST(ResultReaders, InMemoryReaderHandsOutItsBatchesInOrderOnBothPaths) {
  auto first = int64_batch("x", {1});
  auto second = int64_batch("x", {2, 3});
  auto third = int64_batch("x", {4});
  InMemoryReader reader(first->schema(), {first, second, third});
  EXPECT_EQ(block_on_current(reader.next_batch()).value(), first);
  // Both paths move one shared position: next_batch took the first batch, so the poll must give
  // the second, and the awaited read after it the third.
  auto polled = reader.try_next_batch();
  ASSERT_TRUE(polled && polled->is_ready());
  EXPECT_EQ(polled->batch(), second);
  EXPECT_EQ(block_on_current(reader.next_batch()).value(), third);
  EXPECT_EQ(reader.try_next_batch()->kind(), BatchPoll::Kind::End);
  EXPECT_EQ(block_on_current(reader.next_batch()).value(), nullptr);
}

TEST(ResultReaders, AdapterIteratesAndTurnsKernelErrorsIntoExternalArrowErrors) {
  auto batch = int64_batch("x", {1});
  ResultReaderAdapter adapter(std::make_unique<InMemoryReader>(batch->schema(), std::vector<RecordBatchPtr>{batch}));
  EXPECT_EQ(*adapter.next(), batch);
  EXPECT_EQ(*adapter.next(), nullptr);

  ResultReaderAdapter failing(std::make_unique<FailingReader>());
  auto failed = failing.next();
  ASSERT_FALSE(failed.ok());
  const Error expected = Error::network_error().with_sql_state("08S01").context("chunk 4 could not be read");
  // Comparing with to_string() of an equal error keeps the test free of the exact text layout.
  EXPECT_EQ(failed.status().message(), expected.to_string());
  EXPECT_EQ(failed.status().category(), columnar::ErrorCategory::kExternal);
}

TEST(ResultReaders, ResultSetCountsRowsAndCloses) {
  ResultSet set({int64_batch("x", {1, 2}), int64_batch("x", {}), int64_batch("x", {3})});
  // 2 + 0 + 1 rows: an empty batch in the middle adds nothing and does not end the count.
  EXPECT_EQ(set.row_count(), 3u);
  EXPECT_TRUE(set.close());
  EXPECT_EQ(set.row_count(), 0u);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::reader
