/*
 * Drives the kernel's C interface from opening a session to closing it, against an emulated
 * service whose replies, failures and hangs the tests can script. A typical test opens a session
 * with the fixture's helpers, then walks down the chain of handles from session to statement to
 * executed statement to result stream, and closes them again. Failed calls are checked twice, by
 * the returned code or sentinel and by the last-error record. The emulator keeps a journal of
 * requests, which lets a test show that something was sent, or that nothing was.
 */
#include <columnar/array/array_primitive.h>
#include <columnar/c/bridge.h>
#include <columnar/record_batch.h>

#include <chrono>
#include <thread>

#include "eventually.h"
#include "session_support.h"
#include "util/runtime/runtime.h"

using namespace kernel_session_testing;

namespace {

// Adds nothing to the fixture but a suite name. GoogleTest runs the suite-level set-up once for
// all tests under that name, so they share the one static emulator.
class SessionOpen : public EmulatorSessionTest {};

// Reads every batch of a stream; returns the values of an int32/int64 first column.
std::vector<std::int64_t> read_first_column(kernel_result_stream_t* stream) {
  // Stays empty for a stream without rows, and keeps the values in stream order.
  std::vector<std::int64_t> values;
  while (true) {
    ArrowArray array{};
    ArrowSchema schema{};
    // EXPECT is used since ASSERT cannot appear in a function that returns a value. Both structs
    // start zeroed, so a call that fails without filling them leaves release null and the loop
    // ends instead of spinning.
    EXPECT_EQ(kernel_result_stream_next_batch(stream, &array, &schema), 0) << last_message();
    // Status 0 with a null release callback marks the end of the stream; it is not an error.
    if (array.release == nullptr) break;
    // The import takes over both C structs, so the loop needs no release call of its own and
    // begins the next turn with fresh ones.
    auto batch = columnar::ImportRecordBatch(&array, &schema);
    EXPECT_TRUE(batch.ok());
    if (!batch.ok()) break;
    auto column = (*batch)->column(0);
    for (std::int64_t i = 0; i < column->length(); ++i) {
      // The cast gives null for any other type, so at most one of the two lines adds a value per
      // row. A column of a third type adds nothing and shows up as a failed comparison in the
      // caller. Null slots are not told apart from values.
      if (auto ints = std::dynamic_pointer_cast<columnar::Int32Array>(column)) values.push_back(ints->Value(i));
      if (auto longs = std::dynamic_pointer_cast<columnar::Int64Array>(column)) values.push_back(longs->Value(i));
    }
  }
  return values;
}

}  // namespace

TEST_F(SessionOpen, ChecksRunInOrderAndConsumeTheConfiguration) {
  kernel_session_t* session = nullptr;
  kernel_session_config_t* config = nullptr;
  ASSERT_EQ(kernel_session_config_new(&config), 0);
  // This configuration lacks both a connection and auth, and the message names the connection,
  // which fixes the order of those two checks. The open uses up the configuration even when it
  // fails, so the pointer must not be used or freed afterwards and the next case makes a new one.
  EXPECT_EQ(kernel_session_open(config, &session), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_message(), "session config requires a connection (set_warehouse or set_http_path)");

  ASSERT_EQ(kernel_session_config_new(&config), 0);
  ASSERT_EQ(kernel_session_config_set_warehouse(config, emulator().url().c_str(), "emulator-wh"), 0);
  EXPECT_EQ(kernel_session_open(config, &session), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_message(),
            "session config requires auth (set_auth_pat, set_auth_m2m, set_auth_m2m_jwt, or set_auth_u2m)");

  ASSERT_EQ(kernel_session_config_new(&config), 0);
  // The setter takes the path as it is; the pattern is matched only in the open. Here the 2.0
  // segment is what breaks it, as the pattern wants 1.0.
  ASSERT_EQ(kernel_session_config_set_http_path(config, emulator().url().c_str(), "/sql/2.0/warehouses/abc"), 0);
  ASSERT_EQ(kernel_session_config_set_auth_pat(config, "t"), 0);
  EXPECT_EQ(kernel_session_open(config, &session), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_message(),
            "http_path '/sql/2.0/warehouses/abc' does not match /sql/1.0/warehouses/{id} or /sql/1.0/endpoints/{id}");

  ASSERT_EQ(kernel_session_config_new(&config), 0);
  ASSERT_EQ(kernel_session_config_set_warehouse(config, emulator().url().c_str(), "emulator-wh"), 0);
  // An empty token counts as auth being set, so the open gets past the missing-auth check and
  // fails on the token itself.
  ASSERT_EQ(kernel_session_config_set_auth_pat(config, ""), 0);
  EXPECT_EQ(kernel_session_open(config, &session), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_message(), "PAT auth requires a non-empty access token");

  // A valid configuration with a NULL out is consumed too.
  EXPECT_EQ(kernel_session_open(make_config(), nullptr), KERNEL_STATUS_INVALID_ARGUMENT);
  // One variable served all four failing opens with an out pointer, so a null here shows that none
  // of them wrote a handle.
  EXPECT_EQ(session, nullptr);
  // No session request in the journal means that all these refusals were made locally, before the
  // service was asked.
  EXPECT_EQ(count_requests("POST", "/sessions$"), 0);
}

TEST_F(SessionOpen, WrongTokenIsUnauthenticatedWithTheServiceMessage) {
  kernel_session_t* session = nullptr;
  // A non-empty token replaces the emulator's own. The configuration is well formed, so the
  // refusal has to come from the service, as the 401 below confirms.
  EXPECT_EQ(kernel_session_open(make_config({.token = "wrong-token"}), &session), KERNEL_STATUS_UNAUTHENTICATED);
  kernel_last_error_t record{};
  ASSERT_TRUE(kernel_get_last_error(&record));
  EXPECT_EQ(record.http_status, 401);
  EXPECT_FALSE(std::string(record.message).empty());
  EXPECT_EQ(session, nullptr);
}

TEST_F(SessionOpen, ExecuteAndReadEveryBatch) {
  kernel_session_t* session = open();
  ASSERT_NE(session, nullptr);
  bool flag = false;
  ASSERT_EQ(kernel_session_is_open(session, &flag), 0);
  EXPECT_TRUE(flag);
  // The same flag is reused and was already true, so this relies on the status as well as the
  // value. A new session starts in autocommit mode.
  ASSERT_EQ(kernel_session_get_autocommit(session, &flag), 0);
  EXPECT_TRUE(flag);

  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_executed_statement_t* exec = execute(stmt, "SELECT CAST(range AS INTEGER) AS n FROM range(5)");
  ASSERT_NE(exec, nullptr);
  // -1 stands for "no count" on a SELECT, but an invalidated handle returns -1 too. The empty last
  // error on the next line is what tells the two apart.
  EXPECT_EQ(kernel_executed_statement_num_modified_rows(exec), -1);
  EXPECT_FALSE(kernel_get_last_error(nullptr));
  ASSERT_NE(kernel_executed_statement_query_id(exec), nullptr);

  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), 0);
  kernel_result_stream_t* second = nullptr;
  // The second take is refused although the first stream has not been read or closed yet.
  EXPECT_EQ(kernel_executed_statement_get_result_stream(exec, &second), 1);
  EXPECT_EQ(last_message(), "a result stream has already been taken from this executed statement; only one is allowed");

  ArrowSchema schema{};
  // Reading the schema takes nothing from the stream: all five rows are still there for the read
  // further down.
  ASSERT_EQ(kernel_result_stream_get_schema(stream, &schema), 0) << last_message();
  // "+s" is the struct format of the Arrow C data interface. A batch is exported as a struct whose
  // children are the columns, hence one child named n.
  EXPECT_STREQ(schema.format, "+s");
  ASSERT_EQ(schema.n_children, 1);
  EXPECT_STREQ(schema.children[0]->name, "n");
  // The caller owns the exported schema and has to call its release callback, or its memory leaks.
  schema.release(&schema);

  EXPECT_EQ(read_first_column(stream), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(kernel_result_stream_close(stream), 0);
  EXPECT_EQ(kernel_executed_statement_close(exec), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
  // Counted without waiting, so the delete must have gone out by the time the session close
  // returned.
  EXPECT_EQ(count_requests("DELETE", "/sessions/"), 1);
}

TEST_F(SessionOpen, ClosedButNotFreedHandlesReportInvalidation) {
  kernel_session_t* session = open();
  ASSERT_NE(session, nullptr);
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_executed_statement_t* first = execute(stmt, "SELECT 1 AS x");
  kernel_result_stream_t* stream = nullptr;
  // Taken before the statement runs again, so that the handle and its stream can both be seen to
  // go stale.
  ASSERT_EQ(kernel_executed_statement_get_result_stream(first, &stream), 0);

  // Executing the parent again invalidates the first handle and its stream.
  kernel_executed_statement_t* again = execute(stmt, "SELECT 2 AS x");
  // This getter has no status to return; null is its failure sign and the reason is found in the
  // last error.
  EXPECT_EQ(kernel_executed_statement_query_id(first), nullptr);
  EXPECT_EQ(last_code(), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  EXPECT_EQ(last_message(),
            "executed statement was invalidated by a re-execute or close on its parent statement; read query_id before "
            "closing the statement");
  EXPECT_EQ(kernel_executed_statement_num_modified_rows(first), -1);
  EXPECT_EQ(last_code(), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  ArrowArray array{};
  ArrowSchema schema{};
  // The stream was neither closed nor drained. It fails because it borrows from the executed
  // statement that the second run replaced.
  EXPECT_EQ(kernel_result_stream_next_batch(stream, &array, &schema), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  EXPECT_EQ(last_message(),
            "result stream's executed statement was invalidated by a re-execute or close on its parent statement; "
            "drain/close the stream before closing the statement");

  // Closing the executed handle first: its borrowed stream fails cleanly, and still closes.
  kernel_result_stream_t* live = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(again, &live), 0);
  // Same status as after a re-execute, but the message differs, so a caller can tell which of the
  // two events cut the stream off.
  ASSERT_EQ(kernel_executed_statement_close(again), 0);
  EXPECT_EQ(kernel_result_stream_next_batch(live, &array, &schema), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  EXPECT_EQ(last_message(), "result stream used after its executed statement was closed");
  // Starts as true so that the check below proves the failing call wrote false, and did not just
  // leave the variable alone.
  bool ready = true;
  EXPECT_EQ(kernel_result_stream_try_next_batch(live, &ready, &array, &schema), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  EXPECT_FALSE(ready);
  EXPECT_EQ(kernel_result_stream_close(live), 0);

  // Invalidated handles still have to be closed one by one, and those closes succeed. Invalidation
  // ends their use, not their allocation.
  EXPECT_EQ(kernel_result_stream_close(stream), 0);
  EXPECT_EQ(kernel_executed_statement_close(first), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(SessionOpen, CancelledStreamStaysCancelled) {
  kernel_session_t* session = open();
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_executed_statement_t* exec = execute(stmt, "SELECT 1 AS x");
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), 0);
  kernel_result_stream_canceller_t* canceller = nullptr;
  ASSERT_EQ(kernel_result_stream_canceller_new(stream, &canceller), 0);
  // Cancelled before the first fetch, so a result that is already there is withheld too.
  ASSERT_EQ(kernel_result_stream_canceller_cancel(canceller), 0);
  ArrowArray array{};
  ArrowSchema schema{};
  EXPECT_EQ(kernel_result_stream_next_batch(stream, &array, &schema), KERNEL_STATUS_CANCELLED);
  EXPECT_EQ(last_message(), "result stream was cancelled");
  EXPECT_EQ(kernel_result_stream_close(stream), 0);
  EXPECT_EQ(kernel_result_stream_canceller_cancel(canceller), 0);  // after close, still fine
  // The canceller is a handle of its own: it outlives the stream it was made from and needs its
  // own free.
  EXPECT_EQ(kernel_result_stream_canceller_free(canceller), 0);
  EXPECT_EQ(kernel_executed_statement_close(exec), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(SessionOpen, TransactionStatementsFollowIgnoreTransactions) {
  kernel_session_t* ignoring = open();
  // With the default options the three transaction calls report success but send nothing. Even the
  // switch to false has no effect, as the getter still answers true.
  ASSERT_EQ(kernel_session_set_autocommit(ignoring, false), 0);
  ASSERT_EQ(kernel_session_commit(ignoring), 0);
  ASSERT_EQ(kernel_session_rollback(ignoring), 0);
  bool autocommit = false;
  ASSERT_EQ(kernel_session_get_autocommit(ignoring, &autocommit), 0);
  EXPECT_TRUE(autocommit);
  EXPECT_EQ(count_requests("POST", "/statements$"), 0);
  EXPECT_EQ(kernel_session_close(ignoring), 0);

  // The same calls now reach the service, and the getter follows the mode that was set.
  kernel_session_t* session = open({.ignore_transactions = false});
  ASSERT_EQ(kernel_session_set_autocommit(session, false), 0) << last_message();
  ASSERT_EQ(kernel_session_get_autocommit(session, &autocommit), 0);
  EXPECT_FALSE(autocommit);
  ASSERT_EQ(kernel_session_commit(session), 0) << last_message();
  ASSERT_EQ(kernel_session_rollback(session), 0) << last_message();
  ASSERT_EQ(kernel_session_set_autocommit(session, true), 0) << last_message();
  int sent = 0;
  for (const auto& entry : emulator().journal()) {
    if (entry.method != "POST" || entry.path.find("/statements") == std::string::npos) continue;
    for (const char* sql : {"SET AUTOCOMMIT = FALSE", "COMMIT", "ROLLBACK", "SET AUTOCOMMIT = TRUE"}) {
      // The quotes make the match exact. Without them COMMIT would also be found inside both SET
      // AUTOCOMMIT texts, and the four statements would count as 6.
      if (entry.body.find(std::string("\"") + sql + "\"") != std::string::npos) ++sent;
    }
  }
  EXPECT_EQ(sent, 4);
  // Both ends of the time-out range must work: 0 must not expire at once, and the largest value,
  // taken as seconds, must not overflow into a short wait.
  EXPECT_EQ(kernel_session_test(session, 0), 0) << last_message();
  EXPECT_EQ(kernel_session_test(session, UINT64_MAX), 0) << last_message();
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(SessionOpen, FailedTransactionStatementKeepsTheMode) {
  kernel_session_t* session = open({.ignore_transactions = false});
  emulator().script_statement(
      R"({"match":"SET AUTOCOMMIT = FALSE","endState":"FAILED","error":{"message":"nope SQLSTATE: 25000","sql_state":"25000"}})");
  // The service accepts the request and then ends the statement as FAILED, so this is an SQL error
  // that carries the scripted state.
  EXPECT_EQ(kernel_session_set_autocommit(session, false), KERNEL_STATUS_SQL_ERROR);
  kernel_last_error_t record{};
  ASSERT_TRUE(kernel_get_last_error(&record));
  EXPECT_STREQ(record.sql_state, "25000");
  // Starts as false, so reading true shows that the getter wrote it and that the refused statement
  // left the mode as it was.
  bool autocommit = false;
  ASSERT_EQ(kernel_session_get_autocommit(session, &autocommit), 0);
  EXPECT_TRUE(autocommit);
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(SessionOpen, SessionDroppedWithoutCloseIsDeletedOnceInTheBackground) {
  kernel_session_t* session = open();
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  // A close refused on a runtime thread still frees the handle; the statement keeps the session.
  {
    // The mark lasts until the end of this block, so the statement close further down runs as an
    // ordinary thread again.
    quorvantel_sql_kernel::util::runtime::RuntimeThreadMark mark;
    EXPECT_EQ(kernel_session_close(session), KERNEL_STATUS_INTERNAL);
  }
  // The handle is gone, but the open statement still holds the session, so nothing may be deleted
  // yet.
  EXPECT_EQ(count_requests("DELETE", "/sessions/"), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);  // last holder: background delete
  // The delete runs in the background and has to be waited for. Polling stops at one or more; the
  // exact count after it then catches a duplicate that has already arrived.
  EXPECT_TRUE(quorvantel::testing::eventually([&] { return count_requests("DELETE", "/sessions/") >= 1; }));
  EXPECT_EQ(count_requests("DELETE", "/sessions/"), 1);
}

TEST_F(SessionOpen, ConnectionTestTimesOut) {
  kernel_session_t* session = open();
  // 600000 ms is ten minutes, against a time-out of one second in the call below.
  emulator().script_statement(R"({"match":"SELECT 1","runningMs":600000})");  // only the time-out ends it
  EXPECT_EQ(kernel_session_test(session, 1), KERNEL_STATUS_TIMEOUT);
  kernel_last_error_t record{};
  ASSERT_TRUE(kernel_get_last_error(&record));
  EXPECT_STREQ(record.message, "connection test did not complete within 1 second(s)");
  EXPECT_EQ(record.retryable, 1);
  // A timed-out test does not spoil the session; it still closes normally.
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(SessionOpen, OpenTimeoutBoundsTheWholeOpen) {
  // The server accepts the session request and never answers; without the bound the request
  // time-out and every retry would run out first.
  emulator().add_fault(R"({"method":"POST","path":"/sessions$","action":"hang","times":1})");
  kernel_session_config_t* config = make_config();
  ASSERT_EQ(kernel_session_config_set_open_timeout(config, 1000), 0);
  kernel_session_t* session = nullptr;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(kernel_session_open(config, &session), KERNEL_STATUS_TIMEOUT);
  // A loose limit: far above the 1000 ms bound, so a slow machine does not fail the test, yet
  // short enough to notice an open that waits out the request time-out and its retries.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(last_message(), "session open did not complete within the open time-out of 1000 ms");
  EXPECT_EQ(session, nullptr);

  // 0 means no bound; the next open succeeds.
  config = make_config();
  // The failed open used up its configuration, and the fault was scripted for one request only, so
  // this open gets a normal answer.
  ASSERT_EQ(kernel_session_config_set_open_timeout(config, 0), 0);
  ASSERT_EQ(kernel_session_open(config, &session), 0) << last_message();
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(SessionOpen, CloseIsBestEffortAgainstAServerThatNeverAnswers) {
  kernel_session_t* session = open();
  // Added after the open, and for a single request, so just the delete sent by the close is left
  // hanging.
  emulator().add_fault(R"({"method":"DELETE","path":"/sessions/","action":"hang","times":1})");
  const auto started = std::chrono::steady_clock::now();
  // Success here means that the handle was dealt with, not that the service confirmed the delete.
  EXPECT_EQ(kernel_session_close(session), 0) << last_message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST_F(SessionOpen, SubmittedStatementPollFetchAndClose) {
  kernel_session_t* session = open();
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  ASSERT_EQ(kernel_statement_set_sql(stmt, "SELECT CAST(range AS INTEGER) AS n FROM range(3)"), 0);
  kernel_executed_async_statement_t* submitted = nullptr;
  ASSERT_EQ(kernel_statement_submit(stmt, &submitted), 0) << last_message();
  ASSERT_NE(kernel_executed_async_statement_query_id(submitted), nullptr);
  uint32_t kind = 0;
  // The comparison relies on the order of the status constants, with unfinished states below
  // SUCCEEDED. The result of the wait is ignored because the assertion after it fails anyway if
  // the statement never finished.
  quorvantel::testing::eventually([&] {
    EXPECT_EQ(kernel_executed_async_statement_status(submitted, &kind), 0) << last_message();
    return kind >= KERNEL_STATEMENT_STATUS_SUCCEEDED;
  });
  ASSERT_EQ(kind, KERNEL_STATEMENT_STATUS_SUCCEEDED);
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_async_statement_get_result_stream(submitted, &stream), 0) << last_message();
  kernel_result_stream_t* again = nullptr;
  EXPECT_EQ(kernel_executed_async_statement_get_result_stream(submitted, &again), 1);
  EXPECT_EQ(last_message(), "a result stream has already been taken from this async statement");
  EXPECT_EQ(read_first_column(stream), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(kernel_result_stream_close(stream), 0);

  // A submitted-statement canceller of an earlier run fails once the parent statement runs again.
  kernel_executed_async_statement_canceller_t* canceller = nullptr;
  // Made from the submitted handle itself, which is still valid although its stream has been
  // closed.
  ASSERT_EQ(kernel_executed_async_statement_canceller_new(submitted, &canceller), 0);
  kernel_executed_statement_t* exec = execute(stmt, "SELECT 1 AS x");
  // The stale canceller gets an error, so it cannot be mistaken for one that stops the new run of
  // the same statement.
  EXPECT_EQ(kernel_executed_async_statement_canceller_cancel(canceller), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  EXPECT_EQ(kernel_executed_async_statement_canceller_free(canceller), 0);
  EXPECT_EQ(kernel_executed_async_statement_close(submitted), 0) << last_message();
  EXPECT_EQ(kernel_executed_statement_close(exec), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(SessionOpen, FailedSubmittedStatementReportsItsError) {
  kernel_session_t* session = open();
  emulator().script_statement(
      R"({"match":"SELECT 42","endState":"FAILED","error":{"message":"boom SQLSTATE: 42000","sql_state":"42000"}})");
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  ASSERT_EQ(kernel_statement_set_sql(stmt, "SELECT 42"), 0);
  kernel_executed_async_statement_t* submitted = nullptr;
  // Submitting succeeds even though the statement is scripted to fail; the failure appears only
  // when the status is polled.
  ASSERT_EQ(kernel_statement_submit_with_timeout_ms(stmt, 60000, &submitted), 0) << last_message();
  uint32_t kind = 0;
  KernelStatusCode status = KERNEL_STATUS_SUCCESS;
  quorvantel::testing::eventually([&] {
    // The call fails once the statement has failed, yet still fills in kind, so both are kept for
    // the checks below. Stopping on an error status as well avoids polling on after a call that
    // can no longer succeed.
    status = kernel_executed_async_statement_status(submitted, &kind);
    return kind >= KERNEL_STATEMENT_STATUS_SUCCEEDED || status != 0;
  });
  EXPECT_EQ(kind, KERNEL_STATEMENT_STATUS_FAILED);
  EXPECT_EQ(status, KERNEL_STATUS_SQL_ERROR);
  kernel_last_error_t record{};
  ASSERT_TRUE(kernel_get_last_error(&record));
  EXPECT_STREQ(record.sql_state, "42000");
  EXPECT_EQ(kernel_executed_async_statement_num_modified_rows(submitted), -1);
  // A failed statement keeps its handle, which is closed like any other.
  EXPECT_EQ(kernel_executed_async_statement_close(submitted), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
}
