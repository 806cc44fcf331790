// Handles whose parent went away (statement executed again or closed, executed handle closed,
// session closed) but that were not freed yet: every export on them answers with its own status and
// text, and every one of them can still be closed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "c_abi/session_handle.h"
#include "eventually.h"
#include "session_support.h"

using namespace kernel_session_testing;

namespace {

class HandleLifecycle : public EmulatorSessionTest {};

constexpr const char* kExecutedPrefix =
    "executed statement was invalidated by a re-execute or close on its parent statement; ";
constexpr const char* kStreamInvalidated =
    "result stream's executed statement was invalidated by a re-execute or close on its parent statement; "
    "drain/close the stream before closing the statement";
constexpr const char* kSubmittedInvalidated =
    "executed-statement handle has been invalidated by a re-execute on its parent Statement";

struct Expect {
  const char* name;
  std::function<int()> call;  // a status, or 0/-1 translated from a value-returning export
  int status;
  std::string message;  // empty: no last error expected
};

// Status of a value-returning export: 0 on a value, else the last error's code (0 if none).
int status_of(bool failed) { return failed ? last_code() : 0; }

void run_table(const std::vector<Expect>& table, const std::string& scenario) {
  for (const auto& e : table) {
    const int status = e.call();
    EXPECT_EQ(status, e.status) << scenario << ": " << e.name;
    if (e.message.empty()) {
      kernel_last_error_t record{};
      EXPECT_FALSE(kernel_get_last_error(&record)) << scenario << ": " << e.name;
    } else {
      EXPECT_EQ(last_message(), e.message) << scenario << ": " << e.name;
    }
  }
}

uint32_t poll_until_terminal(kernel_executed_async_statement_t* submitted) {
  uint32_t kind = 0;
  quorvantel::testing::eventually([&] {
    return kernel_executed_async_statement_status(submitted, &kind) != 0 || kind >= KERNEL_STATEMENT_STATUS_SUCCEEDED;
  });
  return kind;
}

}  // namespace

// The two ways a parent statement retires the handles of its last run.
TEST_F(HandleLifecycle, HandlesOfARetiredRunReportInvalidationAndStillClose) {
  for (const bool close_parent : {false, true}) {
    const std::string scenario = close_parent ? "parent closed" : "parent executed again";
    kernel_session_t* session = open();
    ASSERT_NE(session, nullptr);
    kernel_statement_t* sync_stmt = nullptr;
    kernel_statement_t* async_stmt = nullptr;
    ASSERT_EQ(kernel_session_new_statement(session, &sync_stmt), 0);
    ASSERT_EQ(kernel_session_new_statement(session, &async_stmt), 0);

    kernel_executed_statement_t* exec = execute(sync_stmt, "SELECT 1 AS x");
    ASSERT_NE(exec, nullptr);
    kernel_result_stream_t* stream = nullptr;
    ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), 0);

    ASSERT_EQ(kernel_statement_set_sql(async_stmt, "SELECT 2 AS y"), 0);
    kernel_executed_async_statement_t* submitted = nullptr;
    ASSERT_EQ(kernel_statement_submit(async_stmt, &submitted), 0) << last_message();
    ASSERT_EQ(poll_until_terminal(submitted), KERNEL_STATEMENT_STATUS_SUCCEEDED) << last_message();
    kernel_executed_async_statement_canceller_t* async_canceller = nullptr;
    ASSERT_EQ(kernel_executed_async_statement_canceller_new(submitted, &async_canceller), 0);

    kernel_executed_statement_t* rerun_sync = nullptr;
    kernel_executed_statement_t* rerun_async = nullptr;
    if (close_parent) {
      ASSERT_EQ(kernel_statement_close(sync_stmt), 0);
      ASSERT_EQ(kernel_statement_close(async_stmt), 0);
    } else {
      rerun_sync = execute(sync_stmt, "SELECT 3 AS x");
      rerun_async = execute(async_stmt, "SELECT 4 AS y");
    }

    ArrowArray array{};
    ArrowSchema schema{};
    bool ready = true;
    kernel_result_stream_t* second = nullptr;
    kernel_result_stream_canceller_t* stream_canceller = nullptr;
    kernel_executed_async_statement_canceller_t* late_canceller = nullptr;
    uint32_t kind = 99;
    const std::vector<Expect> table = {
        {"executed get_result_stream", [&] { return (int)kernel_executed_statement_get_result_stream(exec, &second); },
         11, std::string(kExecutedPrefix) + "drain/close result streams and executed handles before closing the statement"},
        {"executed num_modified_rows", [&] { return status_of(kernel_executed_statement_num_modified_rows(exec) == -1); },
         11, std::string(kExecutedPrefix) + "query num_modified_rows before closing the statement"},
        {"executed query_id", [&] { return status_of(kernel_executed_statement_query_id(exec) == nullptr); }, 11,
         std::string(kExecutedPrefix) + "read query_id before closing the statement"},
        {"stream get_schema", [&] { return (int)kernel_result_stream_get_schema(stream, &schema); }, 11,
         kStreamInvalidated},
        {"stream next_batch", [&] { return (int)kernel_result_stream_next_batch(stream, &array, &schema); }, 11,
         kStreamInvalidated},
        {"stream try_next_batch",
         [&] { return (int)kernel_result_stream_try_next_batch(stream, &ready, &array, &schema); }, 11,
         kStreamInvalidated},
        {"stream canceller_new", [&] { return (int)kernel_result_stream_canceller_new(stream, &stream_canceller); }, 0,
         ""},
        {"submitted status", [&] { return (int)kernel_executed_async_statement_status(submitted, &kind); }, 11,
         kSubmittedInvalidated},
        {"submitted get_result_stream",
         [&] { return (int)kernel_executed_async_statement_get_result_stream(submitted, &second); }, 11,
         kSubmittedInvalidated},
        // The recorded count and the id need no live parent.
        {"submitted num_modified_rows",
         [&] { return status_of(kernel_executed_async_statement_num_modified_rows(submitted) == -1); }, 0, ""},
        {"submitted query_id", [&] { return status_of(kernel_executed_async_statement_query_id(submitted) == nullptr); },
         0, ""},
        {"submitted canceller made before", [&] { return (int)kernel_executed_async_statement_canceller_cancel(async_canceller); },
         11, kSubmittedInvalidated},
        {"submitted canceller made after",
         [&] {
           const int made = kernel_executed_async_statement_canceller_new(submitted, &late_canceller);
           return made != 0 ? made : (int)kernel_executed_async_statement_canceller_cancel(late_canceller);
         },
         11, kSubmittedInvalidated},
    };
    run_table(table, scenario);
    EXPECT_FALSE(ready) << scenario;
    EXPECT_EQ(kind, 0u) << scenario;  // the status out-value is reset before the poll
    EXPECT_EQ(second, nullptr) << scenario;
    EXPECT_EQ(array.release, nullptr) << scenario;

    // Everything still closes, in any order.
    EXPECT_EQ(kernel_result_stream_canceller_cancel(stream_canceller), 0);
    EXPECT_EQ(kernel_result_stream_canceller_free(stream_canceller), 0);
    EXPECT_EQ(kernel_executed_async_statement_canceller_free(async_canceller), 0);
    EXPECT_EQ(kernel_executed_async_statement_canceller_free(late_canceller), 0);
    EXPECT_EQ(kernel_executed_statement_close(exec), 0) << scenario;
    EXPECT_EQ(kernel_result_stream_close(stream), 0) << scenario;
    EXPECT_EQ(kernel_executed_async_statement_close(submitted), 0) << scenario << ": " << last_message();
    if (!close_parent) {
      EXPECT_EQ(kernel_executed_statement_close(rerun_sync), 0);
      EXPECT_EQ(kernel_executed_statement_close(rerun_async), 0);
      EXPECT_EQ(kernel_statement_close(sync_stmt), 0);
      EXPECT_EQ(kernel_statement_close(async_stmt), 0);
    }
    EXPECT_EQ(kernel_session_close(session), 0);
  }
}

TEST_F(HandleLifecycle, StreamOfAClosedExecutedHandle) {
  kernel_session_t* session = open();
  ASSERT_NE(session, nullptr);
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_executed_statement_t* exec = execute(stmt, "SELECT 1 AS x");
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), 0);
  ASSERT_EQ(kernel_executed_statement_close(exec), 0);

  ArrowArray array{};
  ArrowSchema schema{};
  bool ready = true;
  const std::string closed = "result stream used after its executed statement was closed";
  run_table({
                {"get_schema", [&] { return (int)kernel_result_stream_get_schema(stream, &schema); }, 11, closed},
                {"next_batch", [&] { return (int)kernel_result_stream_next_batch(stream, &array, &schema); }, 11, closed},
                {"try_next_batch", [&] { return (int)kernel_result_stream_try_next_batch(stream, &ready, &array, &schema); },
                 11, closed},
            },
            "executed handle closed");
  EXPECT_FALSE(ready);
  EXPECT_EQ(kernel_result_stream_close(stream), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
}

TEST_F(HandleLifecycle, StatementOutlivesItsClosedSessionWithoutASecondDelete) {
  kernel_session_t* session = open();
  ASSERT_NE(session, nullptr);
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_statement_canceller_t* canceller = nullptr;
  ASSERT_EQ(kernel_statement_canceller_new(stmt, &canceller), 0);
  // A share of the session's transport shows when no background task of the session is left.
  const auto transport = session->session.inner()->transport();
  ASSERT_EQ(kernel_session_close(session), 0);
  EXPECT_EQ(count_requests("DELETE", "/sessions/"), 1);

  // The statement handle keeps the shared state: setters work, a cancel with nothing running is a
  // no-op that reports false.
  EXPECT_EQ(kernel_statement_set_sql(stmt, "SELECT 1"), 0);
  EXPECT_EQ(kernel_statement_bind_int64(stmt, 1, 7), 0);
  bool sent = true;
  EXPECT_EQ(kernel_statement_canceller_cancel(canceller, &sent), 0) << last_message();
  EXPECT_FALSE(sent);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  EXPECT_EQ(kernel_statement_canceller_cancel(canceller, nullptr), 0);  // outlives the statement too
  EXPECT_EQ(kernel_statement_canceller_free(canceller), 0);
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return transport.use_count() == 1; }));
  EXPECT_EQ(count_requests("DELETE", "/sessions/"), 1);
}

// Statements closed right before their session: their closes go out in the background, and the
// session's delete waits for them, since the service refuses a statement close once the session is
// gone. A slow statement close would otherwise be overtaken.
TEST_F(HandleLifecycle, SessionDeleteFollowsTheClosesOfItsStatements) {
  kernel_session_t* session = open();
  ASSERT_NE(session, nullptr);
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_executed_statement_t* exec = execute(stmt, "SELECT 1");
  ASSERT_NE(exec, nullptr);
  emulator().add_fault(R"({"method":"DELETE","path":"/statements/","action":"delay","delayMs":300})");
  emulator().clear_journal();
  ASSERT_EQ(kernel_executed_statement_close(exec), 0);
  ASSERT_EQ(kernel_statement_close(stmt), 0);
  ASSERT_EQ(kernel_session_close(session), 0);
  emulator().clear_faults();
  std::int64_t statement_delete = 0;
  std::int64_t session_delete = 0;
  for (const auto& entry : emulator().journal()) {
    if (entry.method != "DELETE") continue;
    if (entry.path.find("/statements/") != std::string::npos) {
      EXPECT_EQ(entry.status, 200);
      statement_delete = entry.seq;
    } else if (entry.path.find("/sessions/") != std::string::npos) {
      session_delete = entry.seq;
    }
  }
  ASSERT_NE(statement_delete, 0);
  EXPECT_LT(statement_delete, session_delete);
}

// A statement close that never gets an answer: the session's close gives up on it after its share
// of the budget, and from then on nothing of the statement is sent, neither what was still on its
// way nor a retry. The session's delete is the last request the session makes.
TEST_F(HandleLifecycle, AStatementCloseGivenUpOnSendsNothingAfterTheSessionDelete) {
  kernel_session_config_t* config = make_config();
  // Each DELETE attempt ends after a second and is tried again at once, more times than fit the
  // statement closes' share of the session's close.
  ASSERT_EQ(kernel_session_config_set_request_timeout(config, 1000), 0);
  ASSERT_EQ(kernel_session_config_set_retry_config(config, 10, 20, 8, 60000), 0);
  kernel_session_t* session = nullptr;
  ASSERT_EQ(kernel_session_open(config, &session), 0) << last_message();
  const auto transport = session->session.inner()->transport();
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_executed_statement_t* exec = execute(stmt, "SELECT 1");
  ASSERT_NE(exec, nullptr);
  emulator().add_fault(R"({"method":"DELETE","path":"/statements/","action":"hang"})");
  emulator().clear_journal();
  ASSERT_EQ(kernel_executed_statement_close(exec), 0);
  ASSERT_EQ(kernel_statement_close(stmt), 0);
  ASSERT_EQ(kernel_session_close(session), 0);
  // Every background task of the session has let go of it: what they sent is in the journal.
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return transport.use_count() == 1; }));
  emulator().clear_faults();
  std::int64_t session_delete = 0;
  std::vector<std::int64_t> statement_deletes;
  for (const auto& entry : emulator().journal()) {
    if (entry.method != "DELETE") continue;
    if (entry.path.find("/statements/") != std::string::npos) {
      statement_deletes.push_back(entry.seq);
    } else if (entry.path.find("/sessions/") != std::string::npos) {
      session_delete = entry.seq;
    }
  }
  ASSERT_NE(session_delete, 0);
  ASSERT_FALSE(statement_deletes.empty());
  for (std::int64_t seq : statement_deletes) EXPECT_LT(seq, session_delete);
}

// A read that is waiting for a chunk when the executed handle and its parent statement are closed
// under it: the stream shares the executed statement's state, so the read ends cleanly on live
// objects (with the chunk, or with the service's answer for the statement the close just ended) and
// only later reads see the closed handle.
TEST_F(HandleLifecycle, ClosingUnderAWaitingReadKeepsItsDataAlive) {
  emulator().configure(R"({"inlineStreaming":true,"inlineMaxBytes":64,"rowsPerChunk":100})");
  emulator().add_fault(R"({"method":"GET","path":"/result/chunks/2","delayMs":1500})");
  kernel_session_t* session = open();
  ASSERT_NE(session, nullptr);
  kernel_statement_t* stmt = nullptr;
  ASSERT_EQ(kernel_session_new_statement(session, &stmt), 0);
  kernel_executed_statement_t* exec = execute(stmt, "SELECT range AS n FROM range(300)");
  ASSERT_NE(exec, nullptr);
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), 0);

  std::int64_t next_value = 0;
  auto check_batch = [&](ArrowArray& array, ArrowSchema& schema) {
    const ArrowArray* column = array.children[0];
    const auto* values = static_cast<const std::int64_t*>(column->buffers[1]);
    for (std::int64_t i = 0; i < column->length; ++i) EXPECT_EQ(values[column->offset + i], next_value++);
    array.release(&array);
    schema.release(&schema);
  };
  for (int chunk = 0; chunk < 2; ++chunk) {
    ArrowArray array{};
    ArrowSchema schema{};
    ASSERT_EQ(kernel_result_stream_next_batch(stream, &array, &schema), 0) << last_message();
    ASSERT_NE(array.release, nullptr);
    check_batch(array, schema);
  }

  std::atomic<bool> reading{false};
  KernelStatusCode status = KERNEL_STATUS_INTERNAL;
  std::string reader_message;
  ArrowArray array{};
  ArrowSchema schema{};
  std::thread reader([&] {
    reading = true;
    status = kernel_result_stream_next_batch(stream, &array, &schema);  // waits for the delayed chunk
    if (status != 0) reader_message = last_message();
  });
  while (!reading) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(kernel_executed_statement_close(exec), 0);
  EXPECT_EQ(kernel_statement_close(stmt), 0);
  reader.join();

  if (status == KERNEL_STATUS_SUCCESS) {
    ASSERT_NE(array.release, nullptr);
    check_batch(array, schema);
    EXPECT_EQ(next_value, 300);
  } else {
    // Closing the executed handle closes the server statement, so the chunk may no longer exist.
    EXPECT_NE(status, KERNEL_STATUS_INTERNAL) << reader_message;
    EXPECT_NE(reader_message, "<none>");
    EXPECT_EQ(array.release, nullptr);
  }
  ArrowArray after{};
  ArrowSchema after_schema{};
  EXPECT_EQ(kernel_result_stream_next_batch(stream, &after, &after_schema), KERNEL_STATUS_INVALID_STATEMENT_HANDLE);
  EXPECT_EQ(last_message(), "result stream used after its executed statement was closed");
  EXPECT_EQ(kernel_result_stream_close(stream), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
}
