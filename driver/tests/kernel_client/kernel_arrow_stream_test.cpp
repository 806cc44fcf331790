// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "result_set/kernel_result_set.h"

#include <cerrno>
#include <thread>

#include "kernel/kernel_arrow_stream.h"
#include "kernel_client_fixture.h"

namespace quorvantel::odbc {
namespace {

using KernelArrowStreamTest = FakeKernelTest;

// Runs sql through the whole handle chain (config, session, statement, executed statement) and
// keeps only the result stream. The three parents are closed before returning, so each test that
// reads the stream also relies on it outliving them. The status codes are not checked here.
KernelResultStreamPtr KernelStreamOf(const std::string& sql) {
  kernel_session_t* session = nullptr;
  kernel_session_config_t* config = nullptr;
  kernel_session_config_new(&config);
  kernel_session_open(config, &session);
  kernel_statement_t* statement = nullptr;
  kernel_session_new_statement(session, &statement);
  kernel_statement_set_sql(statement, sql.c_str());
  kernel_executed_statement_t* executed = nullptr;
  kernel_statement_execute(statement, &executed);
  KernelResultStreamPtr stream;
  kernel_executed_statement_get_result_stream(executed, OutHandle(stream));
  kernel_executed_statement_close(executed);
  kernel_statement_close(statement);
  kernel_session_close(session);
  return stream;
}

// A null kernel stream still gives a working Arrow stream: its callbacks can be called and answer
// EINVAL, without an error text. It counts as a kernel stream until release clears the release
// pointer, and since there was no handle, nothing may be closed in the kernel.
TEST_F(KernelArrowStreamTest, StreamOverNoKernelStream) {
  ArrowArrayStream stream{};
  MakeKernelArrowArrayStream(nullptr, &stream);
  ArrowSchema schema{};
  ArrowArray array{};
  EXPECT_EQ(stream.get_schema(&stream, &schema), EINVAL);
  EXPECT_EQ(stream.get_next(&stream, &array), EINVAL);
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);
  EXPECT_TRUE(SupportsNonBlockingFetch(&stream));
  EXPECT_EQ(MakeKernelResultStreamCanceller(&stream), nullptr);
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);
  EXPECT_FALSE(SupportsNonBlockingFetch(&stream));
  EXPECT_EQ(fake_kernel::CountCalls("kernel_result_stream_close"), 0u);
}

TEST_F(KernelArrowStreamTest, ReadsBatchesAndClosesTheKernelStreamOnRelease) {
  // The outer list holds batches and the inner ones rows: the first batch has rows a and b, the
  // second a single null. Three rows in two batches, so the loop below must count 2.
  fake_kernel::SetResult("q", {{"c"}, {{{"a"}, {"b"}}, {{std::nullopt}}}});
  ArrowArrayStream stream{};
  MakeKernelArrowArrayStream(KernelStreamOf("q"), &stream);
  ArrowSchema schema{};
  ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
  EXPECT_EQ(schema.n_children, 1);
  schema.release(&schema);
  int batches = 0;
  while (true) {
    ArrowArray array{};
    ASSERT_EQ(stream.get_next(&stream, &array), 0);
    // The Arrow stream interface has no code of its own for the end: get_next returns 0 and leaves
    // the array without a release callback. Testing only the return value would loop forever.
    if (array.release == nullptr) break;
    ++batches;
    // Each array belongs to the consumer and must be released separately from the stream.
    array.release(&array);
  }
  EXPECT_EQ(batches, 2);
  stream.release(&stream);
  EXPECT_EQ(fake_kernel::CountCalls("kernel_result_stream_close"), 1u);
  EXPECT_EQ(fake_kernel::OpenHandles(), 0);
  stream.release = nullptr;  // releasing twice is harmless
}

TEST_F(KernelArrowStreamTest, FailedCallsKeepTheKernelMessageOrAFallback) {
  ArrowArrayStream stream{};
  MakeKernelArrowArrayStream(KernelStreamOf("q"), &stream);
  fake_kernel::FailNext("kernel_result_stream_next_batch", {KERNEL_STATUS_NETWORK_ERROR, "link expired", "", 0});
  ArrowArray array{};
  EXPECT_EQ(stream.get_next(&stream, &array), EIO);
  EXPECT_STREQ(stream.get_last_error(&stream), "link expired");
  EXPECT_STREQ(KernelStreamLastSqlState(&stream), "08S01");  // the link failed on an open connection
  // After a failed fetch the array stays empty, so the caller has nothing to release.
  EXPECT_EQ(array.release, nullptr);

  // The failure is armed on try_next_batch because a non-blocking fetch takes that kernel call,
  // whereas get_next takes next_batch.
  fake_kernel::FailNext("kernel_result_stream_try_next_batch", {KERNEL_STATUS_NETWORK_ERROR, "reset", "", 0});
  KernelBatchFetchResult result = KernelBatchFetchResult::Pending;
  EXPECT_EQ(FetchKernelResultBatch(&stream, true, &array, &result), EIO);
  EXPECT_STREQ(stream.get_last_error(&stream), "reset");
  fake_kernel::FailNext("kernel_result_stream_next_batch", {KERNEL_STATUS_TIMEOUT, "slow", "", 0});
  EXPECT_EQ(stream.get_next(&stream, &array), EIO);
  // Both kinds of failure return EIO, so the errno cannot tell a time-out from a lost link; the
  // SQLSTATE has to be asked for separately.
  EXPECT_STREQ(KernelStreamLastSqlState(&stream), "HYT00");  // the kernel's kind picks the SQLSTATE
  EXPECT_EQ(array.release, nullptr);
  stream.release(&stream);
}

TEST_F(KernelArrowStreamTest, NonBlockingFetchAndFallbackForOtherStreams) {
  fake_kernel::SetResult("q", {{"c"}, {{{"a"}}}});
  ArrowArrayStream stream{};
  MakeKernelArrowArrayStream(KernelStreamOf("q"), &stream);
  ArrowArray array{};
  // Starting from Pending makes sure that the Ready seen below was written by the call.
  KernelBatchFetchResult result = KernelBatchFetchResult::Pending;
  ASSERT_EQ(FetchKernelResultBatch(&stream, true, &array, &result), 0);
  EXPECT_EQ(result, KernelBatchFetchResult::Ready);
  ASSERT_NE(array.release, nullptr);
  array.release(&array);
  ASSERT_EQ(FetchKernelResultBatch(&stream, true, &array, &result), 0);
  EXPECT_EQ(result, KernelBatchFetchResult::Ready);
  EXPECT_EQ(array.release, nullptr);  // end of stream
  EXPECT_EQ(FetchKernelResultBatch(&stream, true, nullptr, &result), EINVAL);

  const size_t frees = fake_kernel::CountCalls("kernel_result_stream_canceller_free");
  // The returned owner is a temporary that dies at the end of this statement, so the free count
  // has already risen by one on the next line.
  EXPECT_NE(MakeKernelResultStreamCanceller(&stream), nullptr);  // freed by its owner
  EXPECT_EQ(fake_kernel::CountCalls("kernel_result_stream_canceller_free"), frees + 1);
  stream.release(&stream);

  // Any other stream: its own blocking get_next.
  ArrowArrayStream other{};
  // A stream that ends at once. Lambdas without captures convert to the plain C function pointers
  // that the Arrow struct holds.
  other.get_next = [](ArrowArrayStream*, ArrowArray* out) {
    *out = ArrowArray{};
    return 0;
  };
  other.release = [](ArrowArrayStream* s) { s->release = nullptr; };
  EXPECT_FALSE(SupportsNonBlockingFetch(&other));
  result = KernelBatchFetchResult::Pending;
  // Non-blocking is requested, but a foreign stream can only be read with its get_next, so the
  // answer is Ready and can never be Pending.
  EXPECT_EQ(FetchKernelResultBatch(&other, true, &array, &result), 0);
  EXPECT_EQ(result, KernelBatchFetchResult::Ready);
  EXPECT_EQ(MakeKernelResultStreamCanceller(&other), nullptr);
  other.release(&other);
}

TEST_F(KernelArrowStreamTest, AResultSetCancelledWhileItClosesFreesItsCancellerOnceAfterTheLastUse) {
  // The value of SQL_C_CHAR, written as a number because this file includes no ODBC header
  // directly.
  constexpr int16_t kCChar = 1;
  constexpr int kRounds = 20;
  // Fifty batches, of which Move reads one row, leave the prefetch work to do while the result set
  // is being closed.
  fake_kernel::SetResult("q", {{"c"}, std::vector<std::vector<fake_kernel::Row>>(50, {{"a"}, {"b"}})});
  for (int round = 0; round < kRounds; ++round) {
    ArrowArrayStream stream{};
    MakeKernelArrowArrayStream(KernelStreamOf("q"), &stream);
    auto result_set = std::make_shared<KernelResultSet>(stream, TypeReportingOptions{});
    char value[8];
    int64_t length = 0;
    result_set->BindColumn(1, kCChar, 0, 0, value, sizeof(value), &length);
    ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);  // the prefetch thread runs, with its canceller
    // Twenty cancels race with Close on the main thread. The lambda holds result_set by reference,
    // so the join must come before the end of the round.
    std::thread cancels([&] {
      for (int i = 0; i < 20; ++i) result_set->Cancel();
    });
    result_set->Close();
    cancels.join();
  }
  // The calls are not cleared between rounds, so the totals must equal the rounds: one canceller
  // made and one freed in each. A double free or a leak in a single round would shift the second
  // count.
  EXPECT_EQ(fake_kernel::CountCalls("kernel_result_stream_canceller_new"), static_cast<size_t>(kRounds));
  EXPECT_EQ(fake_kernel::CountCalls("kernel_result_stream_canceller_free"), static_cast<size_t>(kRounds));
  EXPECT_EQ(fake_kernel::OpenHandles(), 0);
}

}  // namespace
}  // namespace quorvantel::odbc
