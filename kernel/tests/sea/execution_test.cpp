// Statement execution against the emulator: inline answers, polling, failures, the client deadline
// with its grace, orphan closes, submission, DML counts and retried requests.
#include <future>

#include "columnar/scalar.h"
#include "types/result_reader.h"
#include "eventually.h"
#include "sea_fixture.h"
#include "client/transport/timeout.h"

namespace sea_test {
namespace {

using transport::ExecutionTimeout;
using State = quorvantel_sql_kernel::types::sea::StatementState;

// Runs statements through the transport and checks the outcome, the requests in the emulator's
// journal and, where it matters, the in-flight cell that hands the statement id to the caller.
// Scripts decide how long a statement stays pending or running and how it ends, and faults delay,
// replace or withhold single answers. SetUp opens a session and clears the journal, so each test
// counts from its own first request. Tests that need other transport settings build a transport of
// their own but reuse the fixture's session id. Closes sent in the background must be awaited
// before they are counted.
class Execution : public SeaEmulatorTest {
 protected:
  void SetUp() override {
    SeaEmulatorTest::SetUp();
    transport_ = make_transport();
    auto id = run(transport_->create_session(std::nullopt, std::nullopt, {}));
    ASSERT_TRUE(id.has_value()) << id.error();
    session_id_ = *id;
    emulator().clear_journal();
  }

  Result<transport::ExecuteResult> execute(const std::string& sql, ExecutionTimeout timeout = ExecutionTimeout::no_limit(),
                                           transport::ExecuteOptions options = {}) {
    return run(transport_->execute_statement(session_id_, sql, std::move(options), timeout));
  }

  // Options whose in-flight cell a test can look at.
  static transport::ExecuteOptions tracked() {
    transport::ExecuteOptions options;
    // The cell is shared, so a copy of these options passed to the transport still reports the id
    // to the test's copy.
    options.in_flight_statement_id = std::make_shared<transport::InFlightStatementId>();
    return options;
  }
  static ExecutionTimeout deadline_in(std::chrono::milliseconds wait) {
    // The deadline is a point in time fixed here, so whatever runs between this call and the
    // request already uses it up.
    return ExecutionTimeout::at(transport::MonotonicClock::now() + wait);
  }

  // Reads one batch from the result's reader, so a second call would look at the next batch. Going
  // through text makes the integer width of the column irrelevant. A failed read, an end of data
  // or an empty batch gives -1, which no test expects as a value.
  std::int64_t first_value(transport::ExecuteResult& result) {
    auto batch = run(result.reader->next_batch());
    EXPECT_TRUE(batch.has_value());
    if (!batch || !*batch || (*batch)->num_rows() == 0) return -1;
    auto scalar = (*batch)->column(0)->GetScalar(0);
    return scalar.ok() ? std::stoll((*scalar)->ToString()) : -1;
  }

  // The closes of failed statements go out in the background: waits until `count` have arrived
  // and nothing of the background holds `transport` any more, so that the list is final.
  std::vector<quorvantel::testing::JournalEntry> settled_closes(const std::shared_ptr<sea::SeaRestTransport>& transport,
                                                                std::size_t count) {
    // Waiting for at least `count` closes lets a surplus one show up in the returned list, where
    // the caller's exact comparison catches it.
    EXPECT_TRUE(quorvantel::testing::eventually([&] { return requests("DELETE", "/statements/").size() >= count; }));
    // A count of 1 means that only the caller's own pointer is left. The caller must therefore
    // hold exactly one, or this wait runs to its bound and fails.
    EXPECT_TRUE(quorvantel::testing::eventually([&] { return transport.use_count() == 1; }));
    return requests("DELETE", "/statements/");
  }

  std::shared_ptr<sea::SeaRestTransport> transport_;
  std::string session_id_;
};

// The server may wait up to five seconds before its first answer, so the statement is already
// finished in the reply to the POST. Hence no status request is sent, and one reader is built.
TEST_F(Execution, TerminalFirstAnswerNeedsNoPolling) {
  emulator().configure(R"({"defaultWaitSeconds":5})");
  auto result = execute("SELECT 41 + 1");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status.state, State::Succeeded);
  EXPECT_FALSE(result->statement_id.empty());
  EXPECT_EQ(first_value(*result), 42);
  EXPECT_TRUE(requests("GET", "/statements/").empty());
  EXPECT_EQ(factory_->calls, 1);

  auto posts = requests("POST", "/statements");
  ASSERT_EQ(posts.size(), 1u);
  // The body is compared as exact text, so the order of the fields counts too. No wait fields
  // appear, because the options leave them unset.
  EXPECT_EQ(posts[0].body,
            R"({"warehouse_id":")" + emulator().warehouse_id() + R"(","statement":"SELECT 41 + 1","session_id":")" +
                session_id_ + R"(","session_version":{"version_id":)" +
                std::to_string(*transport_->current_session_version()) +
                R"(},"disposition":"INLINE_OR_EXTERNAL_LINKS","format":"ARROW_STREAM","result_compression":"LZ4_FRAME"})");
}

TEST_F(Execution, PendingRunningSucceededAcrossPolls) {
  emulator().script_statement(R"({"match":"SELECT 7","pendingMs":1000,"runningMs":1000})");
  auto options = tracked();
  auto result = execute("SELECT 7", ExecutionTimeout::no_limit(), options);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(first_value(*result), 7);
  // Success does not empty the cell: the id can still be read after the call.
  EXPECT_EQ(options.in_flight_statement_id->get(), result->statement_id);

  auto polls = requests("GET", "/statements/" + result->statement_id);
  EXPECT_GE(polls.size(), 3u);  // 2 s of work at a 50 ms interval: room for slow round trips
  EXPECT_TRUE(requests("DELETE", "/statements/").empty()) << "a successful statement stays open";
}

TEST_F(Execution, FailedWithSqlStateClosesTheStatementOnce) {
  // The message names state 22012 and the separate field 42000, to show which one wins: the field
  // is reported, and the message is passed on unchanged.
  emulator().script_statement(
      R"({"match":"SELECT 'boom'","runningMs":100,"endState":"FAILED","error":{"message":"it broke SQLSTATE: 22012","sql_state":"42000","error_code":"BAD_REQUEST"}})");
  auto result = execute("SELECT 'boom'");
  ASSERT_FALSE(result.has_value());
  const Error& error = result.error();
  EXPECT_EQ(error.kind, ErrorKind::SqlError);
  EXPECT_EQ(error.message, "it broke SQLSTATE: 22012");
  EXPECT_EQ(error.sql_state, "42000");
  EXPECT_EQ(error.error_code, "BAD_REQUEST");
  ASSERT_TRUE(error.query_id.has_value());
  // The error can reach the caller before the background close reaches the server, so the close
  // has to be awaited.
  auto closes = settled_closes(transport_, 1);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].path, "/api/2.0/sql/statements/" + *error.query_id);
}

// With the field switched off in the status, the state has to be taken from the message text. The
// test compares the two instead of naming a code, so it does not depend on which one the server
// picks.
TEST_F(Execution, FailedWithSqlStateOnlyInTheMessage) {
  emulator().configure(R"({"sqlStateInStatus":false})");
  auto result = execute("SELECT * FROM no_such_table_here");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::SqlError);
  EXPECT_TRUE(result.error().sql_state.has_value()) << result.error();
  EXPECT_NE(result.error().message.find("SQLSTATE: " + *result.error().sql_state), std::string::npos);
}

// The cancellation here is the server's end state and not a request of this client. It becomes an
// error of its own kind, and the statement is closed just like a failed one.
TEST_F(Execution, CanceledStatementGivesCancelledAndIsClosed) {
  emulator().script_statement(R"({"match":"SELECT 5","runningMs":100,"endState":"CANCELED"})");
  auto result = execute("SELECT 5");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(result.error().message, "Statement was canceled");
  EXPECT_EQ(settled_closes(transport_, 1).size(), 1u);
}

TEST_F(Execution, CancelThenCloseASubmittedStatement) {
  // Ten minutes of running time keep the statement alive until the cancel arrives.
  emulator().script_statement(R"({"match":"SELECT 9","runningMs":600000})");
  auto submitted = run(transport_->submit_statement(session_id_, "SELECT 9", {}));
  ASSERT_TRUE(submitted.has_value()) << submitted.error();
  const std::string id = submitted->statement_id;
  ASSERT_TRUE(run(transport_->cancel_statement(id)).has_value());
  // Reading the status of a cancelled or closed statement succeeds and gives its state; it does
  // not turn into an error as it does during execution.
  auto status = run(transport_->statement_status(id, false));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status.state, State::Canceled);
  ASSERT_TRUE(run(transport_->close_statement(id)).has_value());
  status = run(transport_->statement_status(id, false));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status.state, State::Closed);

  auto cancels = requests("POST", "/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  // The cancel request has no body, and so no content type either.
  EXPECT_EQ(cancels[0].body, "");
  EXPECT_FALSE(cancels[0].header("Content-Type").has_value());

  // An explicit close reports an unknown statement to its caller rather than hiding the failure.
  auto gone = run(transport_->close_statement("no-such-statement"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
}

TEST_F(Execution, ClientDeadlineWhileSleepingLeavesTheStatementToTheCaller) {
  emulator().script_statement(R"({"match":"SELECT 11","runningMs":600000})");
  // The deadline has to come after the server's first answer; a machine too loaded for that tries
  // again with a later one.
  transport::ExecuteOptions options;
  Result<transport::ExecuteResult> result = Error::internal();
  // Tries deadlines of 200, 400, 800 ms and so on. Only a client timeout without a query id is
  // tried again, since then the deadline came before the first answer; every other outcome leaves
  // the loop and is judged below.
  for (auto wait = std::chrono::milliseconds(200);; wait *= 2) {
    // Each attempt gets a new cell, so the id compared below belongs to the last attempt and not
    // to an earlier one.
    options = tracked();
    result = execute("SELECT 11", deadline_in(wait), options);
    if (result || result.error().sql_state != "HYT00" || result.error().query_id) break;
  }
  ASSERT_FALSE(result.has_value());
  const Error& error = result.error();
  EXPECT_EQ(error.kind, ErrorKind::Timeout);
  EXPECT_EQ(error.message, "Client query timeout expired");
  EXPECT_EQ(error.sql_state, "HYT00");
  EXPECT_TRUE(error.retryable);
  ASSERT_TRUE(error.query_id.has_value());
  // The id is available both from the error and from the cell, and the two must agree, since the
  // caller uses it to cancel and close.
  EXPECT_EQ(error.query_id, options.in_flight_statement_id->get());
  EXPECT_TRUE(quorvantel_sql_kernel::statement::timeout::is_client_query_timeout(error));
  // Cancelling and closing a deadline victim is the statement layer's job, not the transport's.
  EXPECT_TRUE(requests("DELETE", "/statements/").empty());
  EXPECT_TRUE(requests("POST", "/cancel").empty());
}

TEST_F(Execution, WhatCameBeforeTheIdFollowsItsArrival) {
  // The first answer comes only after the server's one-second wait, the statement still running.
  emulator().configure(R"({"defaultWaitSeconds":1})");
  emulator().script_statement(R"({"match":"SELECT 13","runningMs":600000})");
  auto options = tracked();
  bool remembered = false;
  // No id is known yet, so there is nothing to cancel and the call returns false. The flag reports
  // that the wish was stored in the cell, to be acted on when the id arrives.
  EXPECT_FALSE(options.in_flight_statement_id->request_cancel(&remembered));
  EXPECT_TRUE(remembered);
  auto cancelled = execute("SELECT 13", ExecutionTimeout::no_limit(), options);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  const auto id = options.in_flight_statement_id->get();
  ASSERT_TRUE(id.has_value());
  // The stored wish leads to exactly one cancel request, for the id that the first answer brought.
  auto cancels = requests("POST", "/cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].path, "/api/2.0/sql/statements/" + *id + "/cancel");

  // A deadline that passes before the first answer: the request goes on, and its id reaches
  // whoever gave up waiting. The server's wait leaves the client's timer seconds to spare.
  emulator().configure(R"({"defaultWaitSeconds":5})");
  emulator().script_statement(R"({"match":"SELECT 14","runningMs":600000})");
  auto late = tracked();
  // The deadline of 200 ms passes long before the server's five-second wait ends, so the error
  // cannot name a statement yet.
  auto expired = execute("SELECT 14", deadline_in(std::chrono::milliseconds(200)), late);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().sql_state, "HYT00");
  EXPECT_FALSE(expired.error().query_id.has_value());
  std::promise<std::string> learnt;
  // While the id is unknown, this returns false and keeps the callback. The late answer to the
  // original request then calls it with the id, and the promise hands that over to the waiting
  // test.
  EXPECT_FALSE(late.in_flight_statement_id->abandon([&](const std::string& arrived) { learnt.set_value(arrived); }));
  auto arrived = learnt.get_future();
  ASSERT_EQ(arrived.wait_for(quorvantel::testing::kEventuallyBound), std::future_status::ready);
  EXPECT_EQ(arrived.get(), late.in_flight_statement_id->get());
}

// Both tests below need the first status poll to leave before the deadline: a run in which the
// deadline passed first (a loaded machine still sending the statement) sent no poll and is tried
// again with a later deadline.
TEST_F(Execution, PollInFlightAtTheDeadlineMayStillFinishWithinTheGrace) {
  // A grace no loaded machine outlasts: what counts is that the poll in flight is waited for.
  auto transport = make_transport({.deadline_grace = std::chrono::seconds(120)});
  emulator().script_statement(R"({"match":"SELECT 12","runningMs":300})");
  for (auto wait = std::chrono::milliseconds(200);; wait *= 2) {
    // The delay depends on this round's deadline. A fault left unused by a round without a poll
    // would otherwise answer the next round's poll with the old, shorter delay.
    emulator().clear_faults();
    emulator().clear_journal();
    // The first poll is answered a second after the deadline, the statement long finished.
    emulator().add_fault(R"({"method":"GET","path":"/statements/[^/]+$","delayMs":)" + std::to_string(wait.count() + 1000) +
                         R"(,"times":1})");
    auto result = run(transport->execute_statement(session_id_, "SELECT 12", {}, deadline_in(wait)));
    // No status request in the journal means that the deadline came before the first poll, which
    // says nothing about the grace. With a poll sent, a timeout is a real failure and reaches the
    // assertion.
    if (!result && result.error().sql_state == "HYT00" && requests("GET", "/statements/").empty()) continue;
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(first_value(*result), 12);
    return;
  }
}

TEST_F(Execution, PollOutlastingTheGraceIsAbandoned) {
  auto transport = make_transport({.deadline_grace = std::chrono::milliseconds(300)});
  emulator().script_statement(R"({"match":"SELECT 13","runningMs":600000})");
  // Without a limit on its uses, this fault serves every round, so it is set once before the loop
  // and only the journal is cleared inside.
  emulator().add_fault(R"({"method":"GET","path":"/statements/[^/]+$","action":"hang"})");  // never answered
  for (auto wait = std::chrono::milliseconds(200);; wait *= 2) {
    emulator().clear_journal();
    // The deadline is kept in a variable so that the overrun can be measured from it rather than
    // from the start of the call.
    const auto deadline = transport::MonotonicClock::now() + wait;
    auto result = run(transport->execute_statement(session_id_, "SELECT 13", {}, ExecutionTimeout::at(deadline)));
    const auto ended = transport::MonotonicClock::now();
    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(result.error().sql_state, "HYT00") << result.error();
    if (requests("GET", "/statements/").empty()) continue;
    // The grace is 300 ms; the lower bound of 250 shows that it was granted, with 50 ms of room
    // for timer inaccuracy.
    EXPECT_GE(ended - deadline, std::chrono::milliseconds(250));
    EXPECT_LT(ended - deadline, std::chrono::seconds(60));  // not waiting for an answer that never comes
    EXPECT_TRUE(requests("DELETE", "/statements/").empty());
    return;
  }
}

// The transport's default timeout sets no client deadline, so its own polling limit of 200 ms ends
// the wait. The error has a different message from a client deadline, and here the transport
// closes the statement itself.
TEST_F(Execution, PollingLimitWithoutDeadlineClosesTheOrphanOnce) {
  auto transport = make_transport({.poll_timeout = std::chrono::milliseconds(200)});
  emulator().script_statement(R"({"match":"SELECT 14","runningMs":600000})");
  auto result = run(transport->execute_statement(session_id_, "SELECT 14", {}, ExecutionTimeout::transport_default()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(result.error().message, "Statement execution timed out");
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(settled_closes(transport, 1).size(), 1u);
}

TEST_F(Execution, SubmitThenPollThenComplete) {
  emulator().script_statement(R"({"match":"SELECT 21","runningMs":2000})");  // still running when submitted
  transport::ExecuteOptions options;
  // Submission must return at once and leave the statement running, so these two settings are
  // overridden in the request: the body says 0s and CONTINUE. The caller's own options keep their
  // values.
  options.wait_timeout = "30s";
  options.on_wait_timeout = "CANCEL";
  auto submitted = run(transport_->submit_statement(session_id_, "SELECT 21", options));
  ASSERT_TRUE(submitted.has_value()) << submitted.error();
  EXPECT_FALSE(quorvantel_sql_kernel::types::sea::is_terminal(submitted->status.state));
  EXPECT_EQ(options.wait_timeout, "30s");
  auto posts = requests("POST", "/statements");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find(R"("wait_timeout":"0s","on_wait_timeout":"CONTINUE")"), std::string::npos);

  // A copy is passed, because the id is needed again below. A statement that is still running
  // gives an empty optional and no error, so callers can tell "not yet" from "failed".
  auto pending = run(transport_->completed_result(*submitted, false, nullptr));
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->has_value());

  transport::ExecuteResponse status;
  quorvantel::testing::eventually([&] {
    auto read = run(transport_->statement_status(submitted->statement_id, false));
    EXPECT_TRUE(read.has_value()) << read.error();
    if (read) status = std::move(*read);
    // A failed read ends the wait as well; the state assertion after it then decides the test.
    return !read || quorvantel_sql_kernel::types::sea::is_terminal(status.status.state);
  });
  ASSERT_EQ(status.status.state, State::Succeeded);
  auto completed = run(transport_->completed_result(std::move(status), false, nullptr));
  ASSERT_TRUE(completed.has_value()) << completed.error();
  ASSERT_TRUE(completed->has_value());
  EXPECT_EQ(first_value(**completed), 21);
}

TEST_F(Execution, DirectExecutionReturnsTheRunningAnswerAsIs) {
  emulator().script_statement(R"({"match":"SELECT 22","runningMs":600000})");
  auto options = tracked();
  // Direct execution does not poll. Its outcome is either the raw response of an unfinished
  // statement or a result ready to read, and the caller has to ask which one it holds.
  auto outcome = run(transport_->execute_statement_direct(session_id_, "SELECT 22", options));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  auto* response = std::get_if<transport::ExecuteResponse>(&*outcome);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(options.in_flight_statement_id->get(), response->statement_id);
  EXPECT_TRUE(requests("DELETE", "/statements/").empty());
}

TEST_F(Execution, DirectExecutionThatFailsClosesTheStatement) {
  emulator().configure(R"({"defaultWaitSeconds":5})");
  emulator().script_statement(R"({"match":"SELECT 23","endState":"FAILED","error":{"message":"nope"}})");
  // The failure is already in the first answer, and the statement is still closed in the
  // background, as after a failed poll.
  auto outcome = run(transport_->execute_statement_direct(session_id_, "SELECT 23", {}));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, ErrorKind::SqlError);
  EXPECT_EQ(outcome.error().message, "nope");
  EXPECT_EQ(settled_closes(transport_, 1).size(), 1u);

  // The server's wait set above still applies, so this statement finishes within the first answer
  // and the other alternative is returned.
  auto done = run(transport_->execute_statement_direct(session_id_, "SELECT 24", {}));
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_TRUE(std::holds_alternative<transport::ExecuteResult>(*done));
  EXPECT_EQ(first_value(std::get<transport::ExecuteResult>(*done)), 24);
}

TEST_F(Execution, DmlCountReadFromTheResultWhenTheStatusHasNone) {
  ASSERT_TRUE(execute("CREATE TABLE dml_counts(a INT)").has_value());
  // Only the first INSERT is slowed down and so needs polling; the script is then used up, and the
  // second one is answered at once.
  emulator().script_statement(R"({"match":"INSERT INTO dml_counts","runningMs":100,"times":1})");
  auto polled = execute("INSERT INTO dml_counts VALUES (1), (2), (3)");
  ASSERT_TRUE(polled.has_value()) << polled.error();
  // Three rows were inserted. The status carries no count, so it was taken from the statement's
  // result.
  EXPECT_EQ(polled->status.num_modified_rows, 3);

  // Answered at once: the count is not read ahead.
  emulator().configure(R"({"defaultWaitSeconds":5})");
  auto inline_answer = execute("INSERT INTO dml_counts VALUES (4)");
  ASSERT_TRUE(inline_answer.has_value()) << inline_answer.error();
  EXPECT_FALSE(inline_answer->status.num_modified_rows.has_value());

  // A status read fills it in as well.
  auto status = run(transport_->statement_status(inline_answer->statement_id, false));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status.num_modified_rows, 1);
}

TEST_F(Execution, DmlCountFromTheStatusIsKept) {
  emulator().configure(R"({"modifiedRowsInStatus":true})");
  ASSERT_TRUE(execute("CREATE TABLE dml_status(a INT)").has_value());
  // Taken after the CREATE TABLE, whose own execution may have built readers that must not be
  // counted here.
  const int calls_before = factory_->calls;
  auto result = execute("INSERT INTO dml_status VALUES (1), (2)");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status.num_modified_rows, 2);
  // The one additional call belongs to the INSERT's own result; reading the count out of the
  // result would have needed another.
  EXPECT_EQ(factory_->calls, calls_before + 1) << "no reader is built just for the count";
}

TEST_F(Execution, ExecuteIsRetriedOnlyWhenTheServerSaysItWasNotProcessed) {
  // 503, with Retry-After or without: the server did not take the statement.
  emulator().add_fault(R"({"method":"POST","path":"/statements$","status":503,"retryAfter":0,"times":1})");
  emulator().add_fault(R"({"method":"POST","path":"/statements$","status":503,"times":1})");
  auto result = execute("SELECT 3");
  ASSERT_TRUE(result.has_value()) << result.error();
  // Two refused attempts and the successful one make three requests.
  EXPECT_EQ(requests("POST", "/statements").size(), 3u);

  // A 502 may come from a gateway after the statement started: one request, then the error.
  emulator().add_fault(R"({"method":"POST","path":"/statements$","bodyMatch":"SELECT 4","status":502,"times":1})");
  auto failed = execute("SELECT 4");
  ASSERT_FALSE(failed.has_value());
  // The three requests from before plus a single new one. The fault works only once, so a second
  // attempt would have shown up here as a fifth request.
  EXPECT_EQ(requests("POST", "/statements").size(), 4u);
}

// The statement itself succeeds on the server, but without a factory its result cannot be turned
// into a reader. The caller gets an error, and no close is sent.
TEST_F(Execution, MissingReaderFactoryIsReportedWithoutClosing) {
  auto transport = make_transport({.install_factory = false});
  emulator().configure(R"({"defaultWaitSeconds":5})");
  auto result = run(transport->execute_statement(session_id_, "SELECT 1", {}, ExecutionTimeout::no_limit()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "SeaRestTransport reader_factory not initialized");
  EXPECT_TRUE(requests("DELETE", "/statements/").empty());
}

TEST_F(Execution, StatementIdsAreOnePathSegment) {
  // The slashes, the question mark and the hash are escaped, so the id can neither reach another
  // resource nor start a query. The dots may stay, because next to an escaped slash they are not a
  // segment of their own.
  auto status = run(transport_->statement_status("../../sessions/x?y#z", false));
  ASSERT_FALSE(status.has_value());
  auto gets = requests("GET", "/statements/");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].path, "/api/2.0/sql/statements/..%2F..%2Fsessions%2Fx%3Fy%23z");
  EXPECT_EQ(gets[0].query, "");
  // An id of just two dots would be a parent-directory segment, which URL handling may resolve
  // away, so here the dots are escaped as well.
  ASSERT_FALSE(run(transport_->close_statement("..")).has_value());
  EXPECT_EQ(requests("DELETE", "/statements/").at(0).path, "/api/2.0/sql/statements/%2E%2E");
}

}  // namespace
}  // namespace sea_test
