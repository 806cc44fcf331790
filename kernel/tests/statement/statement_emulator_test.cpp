// Statements through the kernel's C interface against the emulator: time-outs, submit and poll,
// cancel from another thread, invalidation and background closes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../reader/kernel_session_fixture.h"

namespace kernel_query_test {
namespace {

class StatementEmulator : public KernelQueryTest {
 protected:
  static std::size_t cancels_of(const std::string& id) { return count_requests("POST", "/statements/" + id + "/cancel"); }
  static std::size_t closes_of(const std::string& id) { return count_requests("DELETE", "/statements/" + id); }
};

TEST_F(StatementEmulator, ClientTimeoutCancelsAndClosesTheServerStatementOnce) {
  emulator().script_statement(R"({"match":"SELECT 42","runningMs":5000})");
  kernel_statement_t* stmt = statement("SELECT 42");
  kernel_executed_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_execute_with_timeout_ms(stmt, 300, &exec), KERNEL_STATUS_TIMEOUT);
  const kernel_last_error_t error = last_error();
  ASSERT_NE(error.sql_state, nullptr);
  EXPECT_STREQ(error.sql_state, "HYT00");
  EXPECT_STREQ(error.message, "Client query timeout expired");
  ASSERT_NE(error.query_id, nullptr);
  const std::string id = error.query_id;
  EXPECT_TRUE(eventually([&] { return cancels_of(id) >= 1 && closes_of(id) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cancels_of(id), 1u);
  EXPECT_EQ(closes_of(id), 1u);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

TEST_F(StatementEmulator, ExecuteWithoutTimeoutWaitsForTheResult) {
  emulator().script_statement(R"({"match":"SELECT 7","pendingMs":100,"runningMs":400})");
  kernel_statement_t* stmt = statement("SELECT 7");
  kernel_executed_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_execute_with_timeout_ms(stmt, 0, &exec), KERNEL_STATUS_SUCCESS) << last_error_text();
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), KERNEL_STATUS_SUCCESS);
  auto batches = read_all(stream);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]->num_rows(), 1);
  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

TEST_F(StatementEmulator, TimeoutAboveTheMaximumIsRefusedBeforeAnyRequest) {
  kernel_statement_t* stmt = statement("SELECT 1");
  emulator().clear_journal();
  kernel_executed_statement_t* exec = nullptr;
  EXPECT_EQ(kernel_statement_execute_with_timeout_ms(stmt, 9223372036855ULL, &exec), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_STREQ(last_error().message, "client query timeout exceeds the maximum of 9223372036854 ms");
  EXPECT_EQ(count_requests("POST", "/statements"), 0u);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

// Polls a submitted statement until a terminal kind; returns that kind and the last call's status.
std::pair<std::uint32_t, KernelStatusCode> poll_to_end(kernel_executed_async_statement_t* exec) {
  for (int i = 0; i < 400; ++i) {
    std::uint32_t kind = 0;
    const KernelStatusCode status = kernel_executed_async_statement_status(exec, &kind);
    if (kind >= KERNEL_STATEMENT_STATUS_SUCCEEDED || status != KERNEL_STATUS_SUCCESS) return {kind, status};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {0, KERNEL_STATUS_SUCCESS};
}

TEST_F(StatementEmulator, SubmitThenPollToEachTerminalState) {
  emulator().script_statement(R"({"match":"SELECT 'ok'","runningMs":200})");
  emulator().script_statement(
      R"({"match":"SELECT 'bad'","runningMs":200,"endState":"FAILED","error":{"message":"boom SQLSTATE: 42000","sql_state":"42000"}})");
  emulator().script_statement(R"({"match":"SELECT 'gone'","runningMs":200,"endState":"CANCELED"})");

  kernel_statement_t* stmt = statement("SELECT 'ok'");
  kernel_executed_async_statement_t* ok = nullptr;
  ASSERT_EQ(kernel_statement_submit(stmt, &ok), KERNEL_STATUS_SUCCESS) << last_error_text();
  auto [ok_kind, ok_status] = poll_to_end(ok);
  EXPECT_EQ(ok_status, KERNEL_STATUS_SUCCESS) << last_error_text();
  EXPECT_EQ(ok_kind, KERNEL_STATEMENT_STATUS_SUCCEEDED);
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_async_statement_get_result_stream(ok, &stream), KERNEL_STATUS_SUCCESS) << last_error_text();
  auto batches = read_all(stream);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_executed_async_statement_close(ok), KERNEL_STATUS_SUCCESS);

  ASSERT_EQ(kernel_statement_set_sql(stmt, "SELECT 'bad'"), KERNEL_STATUS_SUCCESS);
  kernel_executed_async_statement_t* bad = nullptr;
  ASSERT_EQ(kernel_statement_submit(stmt, &bad), KERNEL_STATUS_SUCCESS);
  auto [bad_kind, bad_status] = poll_to_end(bad);
  EXPECT_EQ(bad_kind, KERNEL_STATEMENT_STATUS_FAILED);
  EXPECT_EQ(bad_status, KERNEL_STATUS_SQL_ERROR);
  EXPECT_STREQ(last_error().sql_state, "42000");
  EXPECT_EQ(kernel_executed_async_statement_close(bad), KERNEL_STATUS_SUCCESS);

  ASSERT_EQ(kernel_statement_set_sql(stmt, "SELECT 'gone'"), KERNEL_STATUS_SUCCESS);
  kernel_executed_async_statement_t* gone = nullptr;
  ASSERT_EQ(kernel_statement_submit(stmt, &gone), KERNEL_STATUS_SUCCESS);
  auto [gone_kind, gone_status] = poll_to_end(gone);
  EXPECT_EQ(gone_kind, KERNEL_STATEMENT_STATUS_CANCELED);
  EXPECT_EQ(gone_status, KERNEL_STATUS_CANCELLED);
  EXPECT_EQ(kernel_executed_async_statement_close(gone), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

TEST_F(StatementEmulator, CancelFromAnotherThreadWhileExecuteBlocks) {
  emulator().script_statement(R"({"match":"SELECT 'slow'","runningMs":10000})");
  kernel_statement_t* stmt = statement("SELECT 'slow'");
  kernel_statement_canceller_t* canceller = nullptr;
  ASSERT_EQ(kernel_statement_canceller_new(stmt, &canceller), KERNEL_STATUS_SUCCESS);
  bool sent = true;
  ASSERT_EQ(kernel_statement_canceller_cancel(canceller, &sent), KERNEL_STATUS_SUCCESS);
  EXPECT_FALSE(sent);  // nothing in flight yet

  std::atomic<int> execute_status{-1};
  std::thread executing([&] {
    kernel_executed_statement_t* exec = nullptr;
    execute_status = kernel_statement_execute(stmt, &exec);
    if (exec) kernel_executed_statement_close(exec);
  });
  sent = false;
  for (int i = 0; i < 500 && !sent; ++i) {
    ASSERT_EQ(kernel_statement_canceller_cancel(canceller, &sent), KERNEL_STATUS_SUCCESS) << last_error_text();
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sent);
  executing.join();
  EXPECT_NE(execute_status.load(), KERNEL_STATUS_SUCCESS);
  EXPECT_GE(count_requests("POST", "/cancel"), 1u);
  EXPECT_EQ(kernel_statement_canceller_free(canceller), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

TEST_F(StatementEmulator, SecondExecuteInvalidatesTheFirstAndClosesItOnce) {
  kernel_statement_t* stmt = statement("SELECT 1");
  kernel_executed_statement_t* first = nullptr;
  ASSERT_EQ(kernel_statement_execute(stmt, &first), KERNEL_STATUS_SUCCESS);
  const std::string first_id = kernel_executed_statement_query_id(first);
  kernel_executed_statement_t* second = nullptr;
  ASSERT_EQ(kernel_statement_execute(stmt, &second), KERNEL_STATUS_SUCCESS);
  kernel_result_stream_t* stream = nullptr;
  EXPECT_EQ(kernel_executed_statement_get_result_stream(first, &stream), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  EXPECT_EQ(kernel_executed_statement_close(first), KERNEL_STATUS_SUCCESS);
  EXPECT_TRUE(eventually([&] { return closes_of(first_id) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(closes_of(first_id), 1u);

  // Dropped unread: closed in the background, once.
  const std::string second_id = kernel_executed_statement_query_id(second);
  EXPECT_EQ(kernel_executed_statement_close(second), KERNEL_STATUS_SUCCESS);
  EXPECT_TRUE(eventually([&] { return closes_of(second_id) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(closes_of(second_id), 1u);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

TEST_F(StatementEmulator, BoundParametersReachTheServer) {
  kernel_statement_t* stmt = statement("SELECT ? + 1 AS a, ? AS b");
  ASSERT_EQ(kernel_statement_bind_int64(stmt, 1, 41), KERNEL_STATUS_SUCCESS);
  ASSERT_EQ(kernel_statement_bind_string(stmt, 2, "text"), KERNEL_STATUS_SUCCESS);
  kernel_executed_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_execute(stmt, &exec), KERNEL_STATUS_SUCCESS) << last_error_text();
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), KERNEL_STATUS_SUCCESS);
  auto batches = read_all(stream);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]->num_rows(), 1);
  bool found = false;
  for (const auto& entry : emulator().journal()) {
    if (entry.method == "POST" && entry.path.ends_with("/statements") &&
        entry.body.find(R"("parameters":[{"ordinal":1,"type":"BIGINT","value":"41"})") != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

}  // namespace
}  // namespace kernel_query_test
