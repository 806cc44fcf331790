/*
 * Tests a stream laid over a reader: it passes batches on, reports to a telemetry observer and
 * closes the server statement behind it. The first tests open a stream, attach an observer before
 * the first read, and then drive it to its end, into an error or to an early destruction, checking
 * that telemetry is finalized exactly once. The DML tests check that a row count can be read ahead
 * without losing the batch or the error. The close guard tests record statement ids to show when a
 * close is sent and that it is not sent twice.
 */
#include "result_stream/result_stream.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "reader_test_support.h"

namespace quorvantel_sql_kernel::result_stream {
namespace {

using reader::BatchPoll;
using reader::testing::int64_batch;
using reader::testing::RecordingObserver;
using util::runtime::block_on_current;

// Scripted reader: a list of outcomes for next_batch/try_next_batch, NotReady where asked.
class ScriptedReader final : public reader::ResultReader {
 public:
  // The batch is used by Batch steps only; the other kinds carry nullptr.
  struct Step {
    enum Kind { Batch, NotReady, Fail } kind;
    RecordBatchPtr batch;
  };
  ScriptedReader(SchemaPtr schema, std::vector<Step> steps) : schema_(std::move(schema)), steps_(std::move(steps)) {}

  reader::Task<SchemaPtr> schema() override { co_return schema_; }
  // A NotReady step has to be met by try_next_batch. This path has no such answer and would hand
  // out the step's null batch, which reads as the end of the data.
  reader::Task<RecordBatchPtr> next_batch() override {
    if (position_ >= steps_.size()) co_return RecordBatchPtr();
    // The position moves on before the outcome is returned, so a Fail step fails one call only. A
    // script that should fail twice needs two of them.
    const Step& step = steps_[position_++];
    if (step.kind == Step::Fail) co_return Error::network_error().context("chunk failed");
    co_return step.batch;
  }
  Result<BatchPoll> try_next_batch() override {
    if (position_ >= steps_.size()) return BatchPoll::end();
    const Step& step = steps_[position_++];
    if (step.kind == Step::NotReady) return BatchPoll::not_ready();
    if (step.kind == Step::Fail) return Error::network_error().context("chunk failed");
    return BatchPoll::ready(step.batch);
  }
  // An engaged value, even with default contents, gives the stream metrics to report;
  // EmptyResultFinalizesTelemetryOnce expects exactly one such report.
  std::optional<reader::ChunkMetrics> metrics() const override { return reader::ChunkMetrics{}; }

 private:
  SchemaPtr schema_;
  std::vector<Step> steps_;
  std::size_t position_ = 0;
};

std::unique_ptr<ResultStream> open(std::unique_ptr<reader::ResultReader> reader) {
  auto stream = block_on_current(ResultStream::open_reader(std::move(reader)));
  // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in functions
  // returning void.
  EXPECT_TRUE(stream);
  return std::move(stream).value();
}

TEST(ResultStream, EmptyResultFinalizesTelemetryOnce) {
  auto observer = std::make_shared<RecordingObserver>();
  auto stream = open(std::make_unique<ScriptedReader>(int64_batch("x", {})->schema(), std::vector<ScriptedReader::Step>{}));
  stream->attach_telemetry(observer);
  EXPECT_EQ(block_on_current(stream->next_batch()).value(), nullptr);
  // Reading past the end, on either path, must keep giving the end and leave each counter at 1.
  EXPECT_EQ(block_on_current(stream->next_batch()).value(), nullptr);
  EXPECT_EQ(stream->try_next_batch()->kind(), BatchPoll::Kind::End);
  EXPECT_EQ(observer->finalized, 1);
  EXPECT_EQ(observer->consumed, 1);
  EXPECT_EQ(observer->metrics, 1);
  // Destruction also finalizes a stream, so one that has already reached its end must remember
  // that and stay at 1.
  stream.reset();
  EXPECT_EQ(observer->finalized, 1);
}

TEST(ResultStream, NotReadyChangesNothingAndErrorsRepeatWithoutRefinalizing) {
  auto batch = int64_batch("x", {1});
  using Step = ScriptedReader::Step;
  auto observer = std::make_shared<RecordingObserver>();
  // The two polls below use up NotReady and Batch, and the two awaited reads have a Fail step
  // each.
  auto stream = open(std::make_unique<ScriptedReader>(
      batch->schema(), std::vector<Step>{{Step::NotReady, nullptr}, {Step::Batch, batch}, {Step::Fail, nullptr},
                                         {Step::Fail, nullptr}}));
  stream->attach_telemetry(observer);
  EXPECT_EQ(stream->try_next_batch()->kind(), BatchPoll::Kind::NotReady);
  EXPECT_EQ(stream->current_batch(), nullptr);
  auto ready = stream->try_next_batch();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->batch(), batch);
  // One batch after two polls: the poll that was not ready is not reported as a batch.
  EXPECT_EQ(observer->batches, 1);
  auto failed = block_on_current(stream->next_batch());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "chunk failed");
  EXPECT_EQ(stream->current_batch(), batch);  // kept after an error
  EXPECT_FALSE(block_on_current(stream->next_batch()));
  EXPECT_EQ(observer->finalized, 1);
  EXPECT_EQ(observer->final_error, "chunk failed");
}

TEST(ResultStream, DestroyedBeforeTheEndFinalizesWithoutConsumption) {
  auto batch = int64_batch("x", {1});
  auto observer = std::make_shared<RecordingObserver>();
  auto stream = open(std::make_unique<reader::InMemoryReader>(batch->schema(), std::vector<RecordBatchPtr>{batch}));
  stream->attach_telemetry(observer);
  // Nothing was read, so the destructor has to finalize, but the result must not count as
  // consumed.
  stream.reset();
  EXPECT_EQ(observer->finalized, 1);
  EXPECT_EQ(observer->consumed, 0);
}

TEST(ResultStream, DmlCountIsReadAheadAndStillDelivered) {
  auto batch = int64_batch("num_affected_rows", {3});
  auto stream = open(std::make_unique<reader::InMemoryReader>(batch->schema(), std::vector<RecordBatchPtr>{batch}));
  // Reading the count pulls the first batch out of the reader. The stream has to keep it, so that
  // next_batch below returns the very same batch and only then the end.
  auto count = block_on_current(stream->take_dml_count());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3);
  EXPECT_EQ(block_on_current(stream->next_batch()).value(), batch);
  EXPECT_EQ(block_on_current(stream->next_batch()).value(), nullptr);
}

TEST(ResultStream, DmlCountShapes) {
  // Two layers are checked: the call itself must succeed, and the optional inside it must be
  // empty. A batch that is no DML count is thus an ordinary answer, not an error.
  auto no_count = [](RecordBatchPtr batch) {
    auto stream = open(std::make_unique<reader::InMemoryReader>(batch->schema(), std::vector<RecordBatchPtr>{batch}));
    auto count = block_on_current(stream->take_dml_count());
    EXPECT_TRUE(count);
    return count && !count->has_value();
  };
  // A count needs one row, a value that is not null, the right column name and a signed type. Each
  // of the four batches breaks one of these.
  EXPECT_TRUE(no_count(int64_batch("num_affected_rows", {std::nullopt})));
  EXPECT_TRUE(no_count(int64_batch("num_affected_rows", {1, 2})));
  EXPECT_TRUE(no_count(int64_batch("id", {1})));
  columnar::UInt64Builder builder;
  ASSERT_TRUE(builder.Append(3).ok());
  auto unsigned_schema = columnar::schema({columnar::field("num_affected_rows", columnar::uint64())});
  EXPECT_TRUE(no_count(*columnar::RecordBatch::Make(unsigned_schema, 1, {*builder.Finish()})));
}

TEST(ResultStream, DmlReadAheadErrorIsReportedAgainOnFirstRead) {
  using Step = ScriptedReader::Step;
  auto schema = int64_batch("num_affected_rows", {})->schema();
  // The script holds a single Fail step, and after it the reader would report a normal end. The
  // error seen by next_batch can therefore only be the one the stream kept from the read-ahead.
  auto stream = open(std::make_unique<ScriptedReader>(schema, std::vector<Step>{{Step::Fail, nullptr}}));
  EXPECT_FALSE(block_on_current(stream->take_dml_count()));
  auto first = block_on_current(stream->next_batch());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "chunk failed");
}

TEST(ResultStream, OwnedBatchesReportAtTheirEnd) {
  auto batch = int64_batch("x", {1});
  auto observer = std::make_shared<RecordingObserver>();
  auto stream = open(std::make_unique<reader::InMemoryReader>(batch->schema(), std::vector<RecordBatchPtr>{batch}));
  stream->attach_telemetry(observer);
  // The iterator takes over the telemetry along with the data: converting finalizes nothing, and
  // reading the null batch at the end does.
  auto iter = ResultStream::into_owned_batches(std::move(stream));
  EXPECT_EQ(observer->finalized, 0);
  EXPECT_EQ(iter->next().value(), batch);
  EXPECT_EQ(iter->next().value(), nullptr);
  EXPECT_EQ(observer->finalized, 1);
  EXPECT_EQ(observer->consumed, 1);
}

// Records the id of every close a stream asks for.
class RecordingCloser {
 public:
  // The closer keeps a bare pointer to this object, so the object must outlive each stream that
  // was given one. The tests declare their streams after the fixture, which destroys the streams
  // first.
  StatementCloser closer() {
    return [this](std::string id) {
      std::lock_guard lock(mutex_);
      closed_.push_back(std::move(id));
    };
  }
  // Returns a copy made under the lock, so a close arriving later cannot change a list being
  // compared.
  std::vector<std::string> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> closed_;
};

struct CatalogStreams {
  std::shared_ptr<util::runtime::Runtime> runtime = [] {
    util::runtime::RuntimeOptions options;
    options.worker_threads = 1;
    return *util::runtime::Runtime::build(options);
  }();
  RecordingCloser closes;

  // Without a reader the stream gets one batch of one row. The Result is returned unopened so that
  // a test can also look at a failed opening.
  Result<std::unique_ptr<ResultStream>> open(std::string statement_id,
                                             std::unique_ptr<reader::ResultReader> reader = nullptr) {
    if (!reader) {
      auto batch = int64_batch("x", {1});
      reader = std::make_unique<reader::InMemoryReader>(batch->schema(), std::vector<RecordBatchPtr>{batch});
    }
    auto opened = ResultStream::open_reader_with(std::move(reader), std::move(statement_id), closes.closer());
    return util::runtime::block_on(*runtime, std::move(opened));
  }
};

TEST(ResultStreamCloseGuard, ClosesTheServerStatementExactlyOnceWhenTheStreamGoes) {
  CatalogStreams fx;
  {
    auto stream = fx.open("meta-1");
    ASSERT_TRUE(stream);
    EXPECT_EQ(util::runtime::block_on(*fx.runtime, (*stream)->next_batch()).value()->num_rows(), 1);
    EXPECT_TRUE(fx.closes.closed().empty());  // open while the stream lives
  }
  // There is no wait between the end of the scope and this check, so the close must be recorded by
  // the time the destructor returns.
  EXPECT_EQ(fx.closes.closed(), std::vector<std::string>{"meta-1"});

  // Read to the end first: the end of the data does not close it, the stream's end does, once.
  {
    auto stream = fx.open("meta-2");
    ASSERT_TRUE(stream);
    while (util::runtime::block_on(*fx.runtime, (*stream)->next_batch()).value()) {
    }
    EXPECT_EQ(util::runtime::block_on(*fx.runtime, (*stream)->next_batch()).value(), nullptr);
    // The one entry is still meta-1 from the block above; meta-2 is added when this scope ends.
    EXPECT_EQ(fx.closes.closed().size(), 1u);
  }
  EXPECT_EQ(fx.closes.closed(), (std::vector<std::string>{"meta-1", "meta-2"}));
}

TEST(ResultStreamCloseGuard, ConvertingToOwnedBatchesClosesAtOnceAndOnlyOnce) {
  CatalogStreams fx;
  auto stream = fx.open("meta-owned");
  ASSERT_TRUE(stream);
  auto iter = ResultStream::into_owned_batches(std::move(stream).value());
  // The close is sent on conversion, before any batch is read, yet the iterator must still deliver
  // its row. Destroying the iterator must not send a second close.
  EXPECT_EQ(fx.closes.closed(), std::vector<std::string>{"meta-owned"});
  EXPECT_EQ(iter->next().value()->num_rows(), 1);
  EXPECT_EQ(iter->next().value(), nullptr);
  iter.reset();
  EXPECT_EQ(fx.closes.closed(), std::vector<std::string>{"meta-owned"});
}

TEST(ResultStreamCloseGuard, NoCloseWithoutAnIdOrWhenOpeningFails) {
  CatalogStreams fx;
  // The opened stream is a temporary and is gone after this statement, so a close for the empty id
  // would show up in the last check.
  ASSERT_TRUE(fx.open(""));
  class NoSchema final : public reader::ResultReader {
   public:
    // Opening asks the reader for its schema, so this error makes the opening itself fail. No
    // stream comes into being, and its id must not be closed.
    reader::Task<SchemaPtr> schema() override { co_return Error::data_loss().context("no schema"); }
    reader::Task<RecordBatchPtr> next_batch() override { co_return RecordBatchPtr(); }
    Result<BatchPoll> try_next_batch() override { return BatchPoll::end(); }
  };
  auto failed = fx.open("meta-unopened", std::make_unique<NoSchema>());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no schema");
  EXPECT_TRUE(fx.closes.closed().empty());
}

}  // namespace
}  // namespace quorvantel_sql_kernel::result_stream
