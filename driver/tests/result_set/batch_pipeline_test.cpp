// The reading half alone, over scripted Arrow streams: order, conversion ahead, rows handed back,
// failures and cancel.
#include "pool_fallback_fixture.h"
#include "stream_fixture.h"

#include "columnar/array/array_primitive.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/record_batch.h"

#include "result_set/batch_pipeline.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

using pool_fallback_fixture::LogCapture;
using pool_fallback_fixture::RefusingStarter;
using stream_fixture::IdNameBatch;
using stream_fixture::IdNameSchema;
using stream_fixture::ScriptedStream;

// One cell of a converted SQL_C_CHAR column as text.
std::string CharCell(const PreformattedColumn& column, int64_t row) {
  const int64_t start = column.offsets[static_cast<size_t>(row)];
  const int64_t end = column.offsets[static_cast<size_t>(row) + 1];
  return std::string(column.data.data() + start, static_cast<size_t>(end - start));
}

// IdNameBatch with a third column, "day" (DATE64 milliseconds), from `days`.
std::shared_ptr<columnar::RecordBatch> IdNameDayBatch(int64_t first, const std::vector<int64_t>& days) {
  auto base = IdNameBatch(first, static_cast<int64_t>(days.size()));
  columnar::NumericBuilder<columnar::Date64Type> builder;
  for (int64_t day : days) EXPECT_TRUE(builder.Append(day).ok());
  std::shared_ptr<columnar::Array> day_array;
  EXPECT_TRUE(builder.Finish(&day_array).ok());
  auto schema = columnar::schema({base->schema()->field(0), base->schema()->field(1),
                                  columnar::field("day", columnar::date64())});
  return columnar::RecordBatch::Make(schema, base->num_rows(),
                                     columnar::ArrayVector{base->column(0), base->column(1), day_array})
      .ValueOrDie();
}

class BatchPipelineTest : public ::testing::Test {
 protected:
  std::unique_ptr<BatchPipeline> Open(std::vector<std::shared_ptr<columnar::RecordBatch>> batches,
                                      int fail_at_read = -1) {
    script_.schema = IdNameSchema();
    script_.batches = std::move(batches);
    script_.fail_at_read = fail_at_read;
    return std::make_unique<BatchPipeline>(stream_fixture::MakeStream(&script_));
  }

  // The first id of each batch popped until the end.
  static std::vector<int64_t> FirstIds(BatchPipeline& pipeline) {
    std::vector<int64_t> firsts;
    while (auto batch = pipeline.Pop()) {
      if (batch->error) std::rethrow_exception(batch->error);
      firsts.push_back(static_cast<const columnar::Int64Array&>(*batch->source->column(0)).Value(0));
    }
    return firsts;
  }

  ScriptedStream script_;
};

TEST_F(BatchPipelineTest, BatchesComeInStreamOrderConvertedForTheBoundColumnsAndLargeOnesSliced) {
  auto pipeline = Open({IdNameBatch(0, 3), IdNameBatch(3, 0), IdNameBatch(3, 40000)});
  EXPECT_EQ(pipeline->Schema()->num_fields(), 2);
  pipeline->Start({ColumnConversion{2, SQL_C_WCHAR, 0, 0}});
  auto first = pipeline->Pop();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->num_rows, 3);
  // The bound column is converted ahead, the other one left alone.
  EXPECT_TRUE(first->columns[1].converted());
  EXPECT_FALSE(first->columns[0].converted() || first->columns[0].is_direct());
  std::vector<int64_t> rows;
  while (auto batch = pipeline->Pop()) rows.push_back(batch->num_rows);
  EXPECT_EQ(rows, (std::vector<int64_t>{16384, 16384, 7232}));
  pipeline->Close();
  EXPECT_TRUE(pipeline->Released());
  EXPECT_EQ(script_.releases.load(), 1);
}

TEST_F(BatchPipelineTest, StopKeepsTheUndeliveredRowsFirstAndTryNextContinuesFromThem) {
  auto pipeline = Open({IdNameBatch(0, 4), IdNameBatch(4, 4), IdNameBatch(8, 4)});
  pipeline->Start({});
  auto first = pipeline->Pop();
  ASSERT_NE(first, nullptr);
  // Two rows of the first batch were delivered; the rest comes back, then what was queued or unread.
  pipeline->Stop(true, PendingBatch{first->source, 2, 0, false});
  EXPECT_FALSE(pipeline->Running());
  const std::vector<ColumnConversion> as_text{{1, SQL_C_CHAR, 0, 0}};
  std::vector<int64_t> firsts;
  for (;;) {
    bool pending = true;
    auto batch = pipeline->TryNext(as_text, &pending);
    EXPECT_FALSE(pending);
    if (batch == nullptr) break;
    firsts.push_back(static_cast<const columnar::Int64Array&>(*batch->source->column(0)).Value(0));
    EXPECT_EQ(batch->columns[0].target_type, SQL_C_CHAR);
  }
  EXPECT_EQ(firsts, (std::vector<int64_t>{2, 4, 8}));
  // Started again, it reads on from the stream: nothing is left.
  pipeline->Start({});
  EXPECT_EQ(pipeline->Pop(), nullptr);
}

TEST_F(BatchPipelineTest, AReadFailureArrivesAfterTheGoodBatchesAndStaysForTryNext) {
  auto pipeline = Open({IdNameBatch(0, 2), IdNameBatch(2, 2)}, 1);
  pipeline->Start({ColumnConversion{1, SQL_C_SBIGINT, 0, 0}});
  try {
    FirstIds(*pipeline);
    FAIL() << "expected the read failure";
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_EQ(e.GetMessageText(), "Error reading next batch from stream: scripted failure");
  }
  pipeline->Stop(true);
  bool pending = false;
  EXPECT_THROW(pipeline->TryNext({}, &pending), core::DriverException);
  EXPECT_EQ(script_.reads.load(), 2);
}

TEST_F(BatchPipelineTest, CancelEndsABlockedReadAndCloseJoinsTheThread) {
  script_.block_at_read = 1;
  auto pipeline = Open({IdNameBatch(0, 2), IdNameBatch(2, 2)});
  pipeline->Start({});
  ASSERT_NE(pipeline->Pop(), nullptr);
  script_.WaitUntilBlocked();
  pipeline->Cancel();
  EXPECT_TRUE(pipeline->Cancelled());
  script_.Unblock();
  auto failure = pipeline->Pop();
  ASSERT_NE(failure, nullptr);
  ASSERT_TRUE(failure->error);
  try {
    std::rethrow_exception(failure->error);
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY008");
  }
  pipeline->Close();
  EXPECT_EQ(script_.releases.load(), 1);
}

// Read ahead as over a kernel stream: the next group is read while one converts on the pool and
// spent batches go to the releaser. Wherever a stop lands, every row comes back once and in order,
// a read failure comes after all the rows before it, and nothing of a batch outlives Close.
TEST_F(BatchPipelineTest, ReadAheadKeepsEveryRowOnceInOrderAndFreesEverythingByClose) {
  struct Case {
    int pops_before_stop;  // -1: read to the end
    int fail_at_read;
  };
  constexpr int64_t kBatchRows = 10000;
  constexpr int kBatches = 12;
  const std::vector<ColumnConversion> conversions{{1, SQL_C_CHAR, 0, 0}, {2, SQL_C_CHAR, 0, 0}};
  for (const Case& c : {Case{1, -1}, Case{3, -1}, Case{7, -1}, Case{-1, 7}}) {
    SCOPED_TRACE(testing::Message() << "stop after " << c.pops_before_stop << ", fail at " << c.fail_at_read);
    std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
    for (int b = 0; b < kBatches; ++b) batches.push_back(IdNameBatch(b * kBatchRows, kBatchRows));
    std::vector<long> baseline;
    for (const auto& batch : batches) baseline.push_back(batch->column_data(0).use_count());
    ScriptedStream script;
    script.schema = IdNameSchema();
    script.batches = batches;
    script.fail_at_read = c.fail_at_read;
    auto pipeline = std::make_unique<BatchPipeline>(stream_fixture::MakeStream(&script));
    pipeline->ReadAheadForTests();
    pipeline->Start(conversions);

    int64_t next_id = 0;
    auto take = [&](const PreformattedBatch& batch, int64_t from) {
      const auto& ids = static_cast<const columnar::Int64Array&>(*batch.source->column(0));
      const auto& text = batch.columns[0];
      for (int64_t row = from; row < batch.num_rows; ++row, ++next_id) {
        ASSERT_EQ(ids.Value(row), next_id);
        const std::string cell(text.data.data() + text.offsets[static_cast<size_t>(row)],
                               static_cast<size_t>(text.offsets[static_cast<size_t>(row) + 1] -
                                                   text.offsets[static_cast<size_t>(row)]));
        ASSERT_EQ(cell, std::to_string(next_id));
      }
    };
    bool failed = false;
    for (int pops = 0; c.pops_before_stop < 0 || pops < c.pops_before_stop; ++pops) {
      auto batch = pipeline->Pop();
      if (batch == nullptr) break;
      if (batch->error) {
        failed = true;
        break;
      }
      const bool stop_here = pops + 1 == c.pops_before_stop;
      if (stop_here) {
        // Half of this batch delivered: the rest comes back first.
        const int64_t half = batch->num_rows / 2;
        PreformattedBatch first_half;
        first_half.num_rows = half;
        first_half.source = batch->source;
        first_half.columns = std::move(batch->columns);
        take(first_half, 0);
        pipeline->Stop(true, PendingBatch{first_half.source, half, 0, false});
        break;
      }
      take(*batch, 0);
      pipeline->Recycle(std::move(batch));
    }
    if (c.pops_before_stop >= 0) {
      for (;;) {
        bool pending = false;
        auto batch = pipeline->TryNext(conversions, &pending);
        ASSERT_FALSE(pending);
        if (batch == nullptr) break;
        take(*batch, 0);
      }
    }
    EXPECT_EQ(failed, c.fail_at_read >= 0);
    EXPECT_EQ(next_id, c.fail_at_read >= 0 ? c.fail_at_read * kBatchRows : kBatches * kBatchRows);
    pipeline->Close();
    EXPECT_EQ(script.releases.load(), 1);
    for (size_t b = 0; b < batches.size(); ++b) EXPECT_EQ(batches[b]->column_data(0).use_count(), baseline[b]);
  }
}

// No conversion worker can be started: the refusals are logged once for the whole result, and the
// prefetch thread converts every batch itself.
TEST_F(BatchPipelineTest, WhenWorkersCannotStartThePrefetchThreadConvertsAlone) {
  struct Case {
    const char* name;
    size_t bound;
    std::function<bool(int)> refuse;
    size_t warnings;
    const char* workers;  // as the summary of the prefetch thread reports them
  };
  const std::vector<Case> cases = {
      {"3 bound, every thread refused", 3, [](int) { return true; }, 2,
       "preformat_workers=1 (parallel_units=0, serial_units=4)"},
      {"2 bound, every thread refused", 2, [](int) { return true; }, 2,
       "preformat_workers=1 (parallel_units=0, serial_units=4)"},
      {"2 bound, the first thread refused", 2, [](int call) { return call == 0; }, 1,
       "preformat_workers=2 (parallel_units=4, serial_units=0)"},
  };
  const std::vector<ColumnConversion> all{{1, SQL_C_CHAR, 0, 0}, {2, SQL_C_WCHAR, 0, 0}, {3, SQL_C_CHAR, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log(DEBUG);
    ScriptedStream script;
    for (int64_t b = 0; b < 4; ++b) script.batches.push_back(IdNameDayBatch(b * 3, {0, 86400000, 172800000}));
    script.schema = script.batches.front()->schema();
    RefusingStarter starter;
    starter.refuse = c.refuse;
    BatchPipeline pipeline(stream_fixture::MakeStream(&script));
    pipeline.ReadAheadForTests();
    pipeline.SetWorkerStarterForTests(starter.Get());
    pipeline.Start(std::vector<ColumnConversion>(all.begin(), all.begin() + static_cast<ptrdiff_t>(c.bound)));
    int64_t next_id = 0;
    while (auto batch = pipeline.Pop()) {
      ASSERT_FALSE(batch->error);
      for (int64_t row = 0; row < batch->num_rows; ++row, ++next_id) {
        ASSERT_EQ(CharCell(batch->columns[0], row), std::to_string(next_id));
      }
      EXPECT_TRUE(batch->columns[1].converted());
    }
    EXPECT_EQ(next_id, 12);
    pipeline.Close();  // the thread has ended: its summary is written
    EXPECT_EQ(log.Lines("preformat pool; retrying with fewer workers").size(), c.warnings);
    const auto summary = log.Lines("PrefetchLoop:");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find(c.workers), std::string::npos) << summary[0];
  }
}

// A column that cannot be converted in one batch of a group ends the group there: the batches
// before it come first, then its failure and the end; the batch after it is kept, not lost, and
// a later read converts it. The same with and without conversion workers.
TEST_F(BatchPipelineTest, AFailedConversionCutsTheGroupAfterItsBatch) {
  const std::vector<ColumnConversion> conversions{{1, SQL_C_CHAR, 0, 0}, {3, SQL_C_TYPE_TIMESTAMP, 0, 0}};
  for (const bool workers : {true, false}) {
    SCOPED_TRACE(workers ? "with workers" : "without workers");
    ScriptedStream script;
    // The second batch holds a day whose microseconds do not fit in 64 bits.
    script.batches = {IdNameDayBatch(0, {0, 86400000}), IdNameDayBatch(2, {0, 9000000000000000000}),
                      IdNameDayBatch(4, {172800000})};
    script.schema = script.batches.front()->schema();
    RefusingStarter starter;
    starter.refuse = [workers](int) { return !workers; };
    BatchPipeline pipeline(stream_fixture::MakeStream(&script));
    pipeline.ReadAheadForTests();
    pipeline.SetWorkerStarterForTests(starter.Get());
    pipeline.Start(conversions);

    auto first = pipeline.Pop();
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->error);
    EXPECT_EQ(CharCell(first->columns[0], 1), "1");
    auto failed = pipeline.Pop();
    ASSERT_NE(failed, nullptr);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->num_rows, 0);
    EXPECT_EQ(static_cast<const columnar::Int64Array&>(*failed->source->column(0)).Value(0), 2);
    try {
      std::rethrow_exception(failed->error);
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY000");
      EXPECT_EQ(e.GetMessageText().rfind("Failed to cast DATE to TIMESTAMP: ", 0), 0u) << e.GetMessageText();
    }
    EXPECT_EQ(pipeline.Pop(), nullptr);

    pipeline.Stop(true);
    bool pending = true;
    auto kept = pipeline.TryNext(conversions, &pending);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(CharCell(kept->columns[0], 0), "4");
    EXPECT_EQ(pipeline.TryNext(conversions, &pending), nullptr);
    EXPECT_FALSE(pending);
    EXPECT_EQ(script.reads.load(), 5);  // each batch once, and the end by the thread and by TryNext
  }
}

}  // namespace
}  // namespace quorvantel::odbc
