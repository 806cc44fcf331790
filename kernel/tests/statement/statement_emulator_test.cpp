// Statements through the kernel's C interface against the emulator: time-outs, submit and poll,
// cancel from another thread, invalidation and background closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <map>
#include <set>
#include <thread>

#include "../reader/kernel_session_fixture.h"

namespace kernel_query_test {
namespace {

class StatementEmulator : public KernelQueryTest {
 protected:
  static std::size_t cancels_of(const std::string& id) { return count_requests("POST", "/statements/" + id + "/cancel"); }
  static std::size_t closes_of(const std::string& id) { return count_requests("DELETE", "/statements/" + id); }

  // The first statement DELETE in the journal.
  static std::optional<quorvantel::testing::JournalEntry> statement_delete() {
    for (const auto& entry : emulator().journal()) {
      if (entry.method == "DELETE" && entry.path.find("/statements/") != std::string::npos) return entry;
    }
    return std::nullopt;
  }

  // With the statement's DELETE `sent` still unanswered (a hanging fault rule): closing the session
  // gives that DELETE up without trying it again, and sends the session's DELETE only once the
  // statement's has ended; nothing of the statement follows its DELETE.
  void close_session_after_hanging_delete(const quorvantel::testing::JournalEntry& sent) {
    EXPECT_EQ(kernel_session_close(session_), KERNEL_STATUS_SUCCESS) << last_error_text();
    session_ = nullptr;
    const std::string id = sent.path.substr(sent.path.rfind('/') + 1);
    std::optional<quorvantel::testing::JournalEntry> session_delete;
    std::size_t deletes = 0;
    for (const auto& entry : emulator().journal()) {
      if (entry.method == "DELETE" && entry.path.find("/sessions/") != std::string::npos) session_delete = entry;
      if (entry.path.find(id) == std::string::npos) continue;
      if (entry.method == "DELETE") ++deletes;
      EXPECT_LE(entry.seq, sent.seq) << entry.method << " " << entry.path << " after the statement's DELETE";
    }
    EXPECT_EQ(deletes, 1u);  // given up on, not tried again
    ASSERT_TRUE(session_delete.has_value());
    EXPECT_GT(session_delete->seq, sent.seq);
    const auto ended = statement_delete()->ended_after;
    ASSERT_TRUE(ended.has_value()) << "the statement's DELETE was still on the wire after the session's";
    EXPECT_LT(*ended, session_delete->seq);
  }
};

// Runs `call` on a thread of its own, so that a call that waits for a request that never ends fails
// the test instead of holding it (such a thread is left behind with what it uses). Its status once
// it has returned; none if it never did.
std::optional<KernelStatusCode> returned(std::function<KernelStatusCode()> call) {
  auto status = std::make_shared<std::promise<KernelStatusCode>>();
  auto done = status->get_future();
  std::thread([call = std::move(call), status] { status->set_value(call()); }).detach();
  if (!quorvantel::testing::eventually(
          [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
    return std::nullopt;
  }
  return done.get();
}

// Executes `stmt`, which the server runs for far longer than any try here, with a client time-out
// until one expires after the server named the statement; the last error is then that time-out's.
// A time-out before the server's first answer (a loaded machine) names nothing: the next try waits
// longer. False when an execute ends in anything but a time-out.
bool execute_until_timed_out_with_id(kernel_statement_t* stmt) {
  for (std::uint64_t ms = 300;; ms *= 2) {
    kernel_executed_statement_t* exec = nullptr;
    const KernelStatusCode status = kernel_statement_execute_with_timeout_ms(stmt, ms, &exec);
    EXPECT_EQ(status, KERNEL_STATUS_TIMEOUT) << last_error_text();
    if (status != KERNEL_STATUS_TIMEOUT) return false;
    if (last_error().query_id != nullptr) return true;
  }
}

TEST_F(StatementEmulator, ClientTimeoutCancelsAndClosesTheServerStatementOnce) {
  emulator().script_statement(R"({"match":"SELECT 42","runningMs":600000})");
  kernel_statement_t* stmt = statement("SELECT 42");
  ASSERT_TRUE(execute_until_timed_out_with_id(stmt));
  const kernel_last_error_t error = last_error();
  ASSERT_NE(error.sql_state, nullptr);
  EXPECT_STREQ(error.sql_state, "HYT00");
  EXPECT_STREQ(error.message, "Client query timeout expired");
  const std::string id = error.query_id;
  EXPECT_TRUE(eventually([&] { return cancels_of(id) >= 1 && closes_of(id) >= 1; }));
  ASSERT_TRUE(background_settled());
  EXPECT_EQ(cancels_of(id), 1u);
  EXPECT_EQ(closes_of(id), 1u);
  EXPECT_TRUE(every_statement_closed());  // also those of earlier tries
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

TEST_F(StatementEmulator, ExecuteOfAStatementTheServiceFailedClosesItAndSendsNoCancel) {
  emulator().script_statement(
      R"({"match":"SELECT 'bad'","runningMs":200,"endState":"FAILED","error":{"message":"boom SQLSTATE: 42000","sql_state":"42000"}})");
  kernel_statement_t* stmt = statement("SELECT 'bad'");
  kernel_executed_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_execute_with_timeout_ms(stmt, 0, &exec), KERNEL_STATUS_SQL_ERROR);
  ASSERT_NE(last_error().query_id, nullptr);
  const std::string id = last_error().query_id;
  EXPECT_TRUE(eventually([&] { return closes_of(id) >= 1; }));  // closed in the background
  ASSERT_TRUE(background_settled());
  EXPECT_EQ(closes_of(id), 1u);
  // A cancel would have been sent at the failure, ahead of this next execution's requests.
  ASSERT_EQ(kernel_statement_set_sql(stmt, "SELECT 1"), KERNEL_STATUS_SUCCESS);
  ASSERT_EQ(kernel_statement_execute_with_timeout_ms(stmt, 0, &exec), KERNEL_STATUS_SUCCESS) << last_error_text();
  EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(cancels_of(id), 0u);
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
  std::uint32_t kind = 0;
  KernelStatusCode status = KERNEL_STATUS_SUCCESS;
  const bool ended = quorvantel::testing::eventually([&] {
    status = kernel_executed_async_statement_status(exec, &kind);
    return kind >= KERNEL_STATEMENT_STATUS_SUCCEEDED || status != KERNEL_STATUS_SUCCESS;
  });
  return ended ? std::make_pair(kind, status) : std::make_pair(std::uint32_t{0}, KERNEL_STATUS_SUCCESS);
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
  emulator().script_statement(R"({"match":"SELECT 'slow'","runningMs":600000})");
  kernel_statement_t* stmt = statement("SELECT 'slow'");
  kernel_statement_canceller_t* canceller = nullptr;
  ASSERT_EQ(kernel_statement_canceller_new(stmt, &canceller), KERNEL_STATUS_SUCCESS);
  bool sent = true;
  ASSERT_EQ(kernel_statement_canceller_cancel(canceller, &sent), KERNEL_STATUS_SUCCESS);
  EXPECT_FALSE(sent);  // nothing in flight yet

  std::atomic<int> execute_status{-1};
  std::string failed_id;
  std::string failed_message;
  std::thread executing([&] {
    kernel_executed_statement_t* exec = nullptr;
    execute_status = kernel_statement_execute(stmt, &exec);
    if (exec) kernel_executed_statement_close(exec);
    const kernel_last_error_t error = last_error();  // the last error is per thread
    if (error.query_id) failed_id = error.query_id;
    if (error.message) failed_message = error.message;
  });
  // Retried until the execute has published its id; only the cancel ends the statement.
  EXPECT_TRUE(eventually([&] {
    EXPECT_EQ(kernel_statement_canceller_cancel(canceller, &sent), KERNEL_STATUS_SUCCESS) << last_error_text();
    return sent;
  }));
  executing.join();
  // The server reports the statement CANCELED; the cancel went to the id the execute published.
  EXPECT_EQ(execute_status.load(), KERNEL_STATUS_CANCELLED) << failed_message;
  EXPECT_EQ(failed_message, "Statement was canceled");
  ASSERT_FALSE(failed_id.empty());
  EXPECT_GE(cancels_of(failed_id), 1u);
  EXPECT_EQ(count_requests("POST", "/cancel"), cancels_of(failed_id));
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
  ASSERT_TRUE(background_settled());
  EXPECT_EQ(closes_of(first_id), 1u);

  // Dropped unread: closed in the background, once.
  const std::string second_id = kernel_executed_statement_query_id(second);
  EXPECT_EQ(kernel_executed_statement_close(second), KERNEL_STATUS_SUCCESS);
  EXPECT_TRUE(eventually([&] { return closes_of(second_id) >= 1; }));
  ASSERT_TRUE(background_settled());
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

TEST_F(StatementEmulator, SubmitWithTimeoutExpiresOnPollAndCleansUpOnce) {
  emulator().script_statement(R"({"match":"SELECT 'late'","runningMs":600000})");
  kernel_statement_t* stmt = statement("SELECT 'late'");
  kernel_executed_async_statement_t* exec = nullptr;
  // The submit itself has to beat the time-out; a machine too loaded for that tries a longer one.
  for (std::uint64_t ms = 200; exec == nullptr; ms *= 2) {
    const KernelStatusCode submitted = kernel_statement_submit_with_timeout_ms(stmt, ms, &exec);
    ASSERT_TRUE(submitted == KERNEL_STATUS_SUCCESS || submitted == KERNEL_STATUS_TIMEOUT) << last_error_text();
  }
  const std::string id = kernel_executed_async_statement_query_id(exec);
  auto [kind, status] = poll_to_end(exec);
  ASSERT_EQ(status, KERNEL_STATUS_TIMEOUT) << last_error_text();
  kernel_last_error_t error = last_error();
  EXPECT_STREQ(error.message, "Client query timeout expired");
  EXPECT_STREQ(error.sql_state, "HYT00");
  ASSERT_NE(error.query_id, nullptr);
  EXPECT_EQ(std::string(error.query_id), id);

  // Later polls give the same error without asking the server, and hand nothing more to clean-up.
  const std::size_t polls = count_requests("GET", "/statements/" + id);
  std::uint32_t again = 0;
  EXPECT_EQ(kernel_executed_async_statement_status(exec, &again), KERNEL_STATUS_TIMEOUT);
  EXPECT_EQ(count_requests("GET", "/statements/" + id), polls);
  EXPECT_TRUE(eventually([&] { return cancels_of(id) >= 1 && closes_of(id) >= 1; }));
  // The clean-up's DELETE is the statement's close: closing the handle sends no second one.
  EXPECT_EQ(kernel_executed_async_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
  ASSERT_TRUE(background_settled());
  EXPECT_EQ(cancels_of(id), 1u);
  EXPECT_EQ(closes_of(id), 1u);
  EXPECT_TRUE(every_statement_closed());  // also those of earlier tries
}

TEST_F(StatementEmulator, SubmitWithZeroTimeoutHasNoClientLimit) {
  emulator().script_statement(R"({"match":"SELECT 'steady'","runningMs":300})");
  kernel_statement_t* stmt = statement("SELECT 'steady'");
  kernel_executed_async_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_submit_with_timeout_ms(stmt, 0, &exec), KERNEL_STATUS_SUCCESS) << last_error_text();
  auto [kind, status] = poll_to_end(exec);
  EXPECT_EQ(status, KERNEL_STATUS_SUCCESS) << last_error_text();
  EXPECT_EQ(kind, KERNEL_STATEMENT_STATUS_SUCCEEDED);
  EXPECT_EQ(kernel_executed_async_statement_close(exec), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

TEST_F(StatementEmulator, DmlRowCounts) {
  kernel_statement_t* stmt = statement("CREATE OR REPLACE TABLE stmt_dml_counts (a INT)");
  auto execute_count = [&](const char* sql) -> std::int64_t {
    EXPECT_EQ(kernel_statement_set_sql(stmt, sql), KERNEL_STATUS_SUCCESS);
    kernel_executed_statement_t* exec = nullptr;
    EXPECT_EQ(kernel_statement_execute(stmt, &exec), KERNEL_STATUS_SUCCESS) << sql << ": " << last_error_text();
    if (exec == nullptr) return -2;
    const std::int64_t rows = kernel_executed_statement_num_modified_rows(exec);
    EXPECT_EQ(kernel_executed_statement_close(exec), KERNEL_STATUS_SUCCESS);
    return rows;
  };
  execute_count("CREATE OR REPLACE TABLE stmt_dml_counts (a INT)");
  EXPECT_EQ(execute_count("INSERT INTO stmt_dml_counts VALUES (1), (2), (3)"), 3);
  EXPECT_EQ(execute_count("UPDATE stmt_dml_counts SET a = a + 10 WHERE a > 1"), 2);
  EXPECT_EQ(execute_count("SELECT a FROM stmt_dml_counts"), -1);  // a query has no count

  // Submitted: this server leaves the count out of the status; the status read takes it from the
  // inline result of the terminal poll, and fetching the result keeps it.
  ASSERT_EQ(kernel_statement_set_sql(stmt, "DELETE FROM stmt_dml_counts WHERE a > 10"), KERNEL_STATUS_SUCCESS);
  kernel_executed_async_statement_t* async_exec = nullptr;
  ASSERT_EQ(kernel_statement_submit(stmt, &async_exec), KERNEL_STATUS_SUCCESS) << last_error_text();
  auto [kind, status] = poll_to_end(async_exec);
  ASSERT_EQ(kind, KERNEL_STATEMENT_STATUS_SUCCEEDED) << last_error_text();
  EXPECT_EQ(kernel_executed_async_statement_num_modified_rows(async_exec), 2);
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_async_statement_get_result_stream(async_exec, &stream), KERNEL_STATUS_SUCCESS)
      << last_error_text();
  EXPECT_EQ(kernel_executed_async_statement_num_modified_rows(async_exec), 2);
  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(kernel_executed_async_statement_close(async_exec), KERNEL_STATUS_SUCCESS);

  // A server that reports the count in the status is believed as it stands.
  emulator().configure(R"({"modifiedRowsInStatus":true})");
  EXPECT_EQ(execute_count("DELETE FROM stmt_dml_counts"), 1);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

// A burst of client time-outs well beyond the clean-up limit: every statement still gets its
// cancel and close, so no clean-up slot is lost along the way.
TEST_F(StatementEmulator, BurstOfTimeoutsIsCleanedUpEveryTime) {
  emulator().script_statement(R"({"match":"SELECT 'stuck'","runningMs":600000})");
  // More time-outs with a known statement id than there are clean-up slots. A time-out that comes
  // before the server's first answer has no id and nothing to clean up; it is not counted, and the
  // thread waits longer next time (a loaded machine answers slowly).
  constexpr int kThreads = 8;
  constexpr int kWanted = 72;
  std::atomic<int> with_id{0};
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      kernel_statement_t* stmt = statement("SELECT 'stuck'");
      std::uint64_t timeout_ms = 60;
      for (int attempt = 0; attempt < 1000 && with_id.load() < kWanted; ++attempt) {
        kernel_executed_statement_t* exec = nullptr;
        if (kernel_statement_execute_with_timeout_ms(stmt, timeout_ms, &exec) != KERNEL_STATUS_TIMEOUT) continue;
        const kernel_last_error_t error = last_error();
        if (error.query_id == nullptr) {
          timeout_ms = std::min<std::uint64_t>(timeout_ms * 2, 60000);
          continue;
        }
        ids[t].push_back(error.query_id);
        ++with_id;
      }
      kernel_statement_close(stmt);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> all;
  for (const auto& list : ids) all.insert(all.end(), list.begin(), list.end());
  ASSERT_GE(all.size(), static_cast<std::size_t>(kWanted));
  // Requests per statement id, from one read of the journal.
  auto cleanup_requests = [] {
    std::map<std::string, std::pair<int, int>> seen;  // id -> (cancels, closes)
    for (const auto& entry : emulator().journal()) {
      const auto at = entry.path.find("/statements/");
      if (at == std::string::npos) continue;
      std::string rest = entry.path.substr(at + 12);
      if (entry.method == "POST" && rest.ends_with("/cancel")) {
        ++seen[rest.substr(0, rest.size() - 7)].first;
      } else if (entry.method == "DELETE" && rest.find('/') == std::string::npos) {
        ++seen[rest].second;
      }
    }
    return seen;
  };
  std::map<std::string, std::pair<int, int>> seen;
  EXPECT_TRUE(eventually([&] {
    seen = cleanup_requests();
    std::size_t closed = 0;
    for (const auto& id : all) closed += seen[id].second >= 1 ? 1 : 0;
    return closed == all.size();
  }));
  ASSERT_TRUE(background_settled());
  seen = cleanup_requests();
  for (const std::string& id : all) EXPECT_EQ(seen[id], std::make_pair(1, 1)) << id;
  EXPECT_TRUE(every_statement_closed());  // also those whose time-out came before their id
}

// When the deadline passes before the server has even answered the first request, no statement id
// is known: the error carries none, and the statement the late answer names is cancelled and closed
// in the background once that answer comes.
TEST_F(StatementEmulator, TimeoutBeforeTheFirstAnswerCleansUpWhenTheIdArrives) {
  // The answer comes long after the client's deadline, however slowly the client's timer runs.
  emulator().add_fault(R"({"method":"POST","path":"/statements$","action":"delay","delayMs":3000})");
  kernel_statement_t* stmt = statement("SELECT 1");
  kernel_executed_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_execute_with_timeout_ms(stmt, 150, &exec), KERNEL_STATUS_TIMEOUT);
  kernel_last_error_t error = last_error();
  EXPECT_STREQ(error.sql_state, "HYT00");
  EXPECT_EQ(error.query_id, nullptr);

  kernel_executed_async_statement_t* async_exec = nullptr;
  ASSERT_EQ(kernel_statement_submit_with_timeout_ms(stmt, 150, &async_exec), KERNEL_STATUS_TIMEOUT);
  error = last_error();
  EXPECT_STREQ(error.message, "Client query timeout expired");
  EXPECT_EQ(error.query_id, nullptr);
  EXPECT_EQ(async_exec, nullptr);

  // Both late statements, and only they, are cancelled and closed once each.
  EXPECT_TRUE(eventually([&] {
    return count_requests("POST", "/cancel") >= 2 && count_requests("DELETE", "/statements/") >= 2;
  }));
  ASSERT_TRUE(background_settled());
  std::multiset<std::string> cancelled;
  std::multiset<std::string> closed;
  const std::string prefix = "/api/2.0/sql/statements/";
  for (const auto& entry : emulator().journal()) {
    if (entry.path.rfind(prefix, 0) != 0) continue;
    const std::string rest = entry.path.substr(prefix.size());
    if (entry.method == "POST" && rest.size() > 7 && rest.ends_with("/cancel")) {
      cancelled.insert(rest.substr(0, rest.size() - 7));
    }
    if (entry.method == "DELETE") closed.insert(rest);
  }
  EXPECT_EQ(cancelled.size(), 2u);
  EXPECT_EQ(cancelled, closed);
  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
}

// A result whose first chunk is corrupt fails to open, and the DELETE of its statement hangs: the
// execute reports the failure without waiting for that DELETE, the session's close still comes
// after it (once given up on, its transfer ended), and nothing of the statement follows its DELETE.
TEST_F(StatementEmulator, ResultThatFailsToOpenReturnsWhileItsDeleteHangs) {
  emulator().configure(R"({"inlineMaxBytes":1000,"rowsPerChunk":1000})");
  emulator().script_statement(R"json({"match":"range\\(5000\\)","corruptChunks":[0]})json");
  emulator().add_fault(R"({"method":"DELETE","path":"/statements/","action":"hang"})");
  kernel_statement_t* stmt = statement("SELECT * FROM range(5000)");

  const auto status = returned([stmt] {
    kernel_executed_statement_t* exec = nullptr;
    return kernel_statement_execute(stmt, &exec);
  });
  ASSERT_TRUE(status.has_value()) << "the execute waited for the hanging DELETE";
  const auto returned_at = emulator().journal().back().seq;
  EXPECT_NE(*status, KERNEL_STATUS_SUCCESS);

  ASSERT_TRUE(eventually([&] { return statement_delete().has_value(); }));  // sent in the background
  const quorvantel::testing::JournalEntry sent = *statement_delete();
  EXPECT_TRUE(!sent.ended_after || *sent.ended_after > returned_at) << "the execute returned after its DELETE ended";

  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);
  close_session_after_hanging_delete(sent);
}

// A submitted statement polled to its end and its result read, then every statement DELETE hangs:
// closing the handle returns at once, as an executed statement's close does, its DELETE goes out
// once, in the background, and the session's close comes after it.
TEST_F(StatementEmulator, SubmittedCloseReturnsWhileItsDeleteHangs) {
  kernel_statement_t* stmt = statement("SELECT 1");
  kernel_executed_async_statement_t* exec = nullptr;
  ASSERT_EQ(kernel_statement_submit(stmt, &exec), KERNEL_STATUS_SUCCESS) << last_error_text();
  ASSERT_EQ(poll_to_end(exec).first, KERNEL_STATEMENT_STATUS_SUCCEEDED) << last_error_text();
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_executed_async_statement_get_result_stream(exec, &stream), KERNEL_STATUS_SUCCESS);
  EXPECT_EQ(read_all(stream).size(), 1u);
  EXPECT_EQ(kernel_result_stream_close(stream), KERNEL_STATUS_SUCCESS);
  const std::string id = kernel_executed_async_statement_query_id(exec);
  emulator().add_fault(R"({"method":"DELETE","path":"/statements/","action":"hang"})");

  const auto status = returned([exec] { return kernel_executed_async_statement_close(exec); });
  ASSERT_TRUE(status.has_value()) << "the close waited for the hanging DELETE";
  EXPECT_EQ(*status, KERNEL_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return statement_delete().has_value(); }));
  const quorvantel::testing::JournalEntry sent = *statement_delete();
  EXPECT_NE(sent.path.find(id), std::string::npos);
  EXPECT_FALSE(sent.ended_after.has_value());  // the close returned while its DELETE was unanswered

  EXPECT_EQ(kernel_statement_close(stmt), KERNEL_STATUS_SUCCESS);  // sends nothing more
  close_session_after_hanging_delete(sent);
}

}  // namespace
}  // namespace kernel_query_test
