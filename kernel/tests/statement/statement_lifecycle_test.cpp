/*
 * Drives a statement through parameter checks, execute or submit, polling, fetching, cancelling,
 * time-out and close against a fake transport that records the requests it gets. A test sets
 * switches on the transport before the call they should affect, runs the returned task with
 * fx.run, then compares the recorded cancel and close ids. Closes and clean-ups run in the
 * background, so the tests wait for an expected count or for fx.settled() before trusting those
 * lists. The fake numbers statements per fixture: "stmt-1" is the first execution, "stmt-2" the
 * second.
 */
#include "statement/statement.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "c_abi/statement_handles.h"
#include "fake_transport.h"

namespace quorvantel_sql_kernel::statement {
namespace {

using kernel_error::ErrorKind;
using testing::SessionFixture;
using types::sea::StatementState;

TEST(StatementDispatch, PrepareChecksAndParameterForms) {
  SessionFixture fx;
  Statement statement(fx.session);
  auto missing = statement.prepare_for_dispatch(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "StatementSpec.sql must be set before execute()");

  statement.set_sql("SELECT ?, ?, ?");
  // Only the third of three markers is bound, so dispatch has to fill the gap: the list gets size
  // 3, ordinal 1 becomes a STRING without a value, and ordinal 3 carries BIGINT "7".
  ASSERT_TRUE(statement.bind(3, TypedValue::int64(7)));
  auto padded = statement.prepare_for_dispatch(std::nullopt);
  ASSERT_TRUE(padded);
  const auto& params = padded->second.parameters;
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], (StatementParameter{std::nullopt, 1, "STRING", std::nullopt}));
  EXPECT_EQ(params[2], (StatementParameter{std::nullopt, 3, "BIGINT", "7"}));
  EXPECT_FALSE(padded->second.wait_timeout.has_value());

  // Preparing does not consume bindings. The int64 bound above is still there, so adding one raw
  // parameter is enough to make the two forms clash.
  statement.bind_raw(std::string("p"), "INT", std::string("1"));
  auto mixed = statement.prepare_for_dispatch(std::nullopt);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message, "raw parameters cannot be mixed with positional/named TypedValue params");

  statement.set_query_tags("team:data");
  statement.set_sql("SELECT 1");  // clears parameters, keeps tags
  // Raw parameters without a name take their ordinals from the order of the bind_raw calls, here 1
  // and then 2.
  statement.bind_raw(std::nullopt, "INT", std::string("1"));
  statement.bind_raw(std::string(""), "STRING", std::nullopt);  // an empty name counts as none
  auto raw = statement.prepare_for_dispatch(std::string("0s"));
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->second.parameters.size(), 2u);
  EXPECT_EQ(raw->second.parameters[0].ordinal, 1);
  EXPECT_EQ(raw->second.parameters[1].ordinal, 2);
  // The wait passed to prepare_for_dispatch arrives unchanged and brings CONTINUE with it, whereas
  // the first part of the test showed that std::nullopt leaves wait_timeout unset.
  EXPECT_EQ(raw->second.wait_timeout, "0s");
  EXPECT_EQ(raw->second.on_wait_timeout, "CONTINUE");
  ASSERT_EQ(raw->second.query_tags.size(), 1u);
  // The tag text is split at the colon: "team:data" gives one tag whose value is "data".
  EXPECT_EQ(raw->second.query_tags[0].value, "data");

  // The two unnamed raw parameters from above are still bound, so a single named one makes the
  // list mixed. This check is separate from the one between raw and typed parameters and has its
  // own message.
  statement.bind_raw(std::string("named"), "INT", std::string("2"));
  auto raw_mixed = statement.prepare_for_dispatch(std::nullopt);
  ASSERT_FALSE(raw_mixed);
  EXPECT_EQ(raw_mixed.error().message, "positional and named raw parameters are mutually exclusive; pass only one");

  statement.set_sql("SELECT 1");
  // The bind itself accepts a binary value; the refusal comes only when the statement is prepared.
  // A caller therefore has to handle this error at execute time as well as at bind time.
  ASSERT_TRUE(statement.bind(1, TypedValue::binary({1})));
  auto binary = statement.prepare_for_dispatch(std::nullopt);
  ASSERT_FALSE(binary);
  EXPECT_TRUE(binary.error().message.starts_with("TypedValue::Binary"));
}

TEST(StatementExecute, ReadingToTheEndClosesOnceInTheBackground) {
  SessionFixture fx;
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  auto executed = fx.run(statement.execute());
  ASSERT_TRUE(executed) << executed.error().to_string();
  auto handle = std::move(executed).value();
  EXPECT_EQ(handle->statement_id(), "stmt-1");
  EXPECT_EQ(fx.run(handle->next_batch()).value()->num_rows(), 2);
  // The fake's default result is one batch of two rows followed by a null batch that marks the
  // end. Reading that null is what starts the close: the handle is still alive when the wait below
  // sees it.
  EXPECT_EQ(fx.run(handle->next_batch()).value(), nullptr);
  ASSERT_TRUE(fx.wait_for_closes(1));
  handle.reset();
  // A re-execute after the end sends no second close for the first statement.
  auto again = fx.run(statement.execute());
  ASSERT_TRUE(again);
  // This second result is dropped unread, so here the drop causes the close, not the end of the
  // rows. Both ways must lead to exactly one request per statement.
  again.value().reset();
  ASSERT_TRUE(fx.wait_for_closes(2));
  // Two closes have already been seen, but a surplus one could still be on its way. Letting the
  // background work settle first gives it the chance to show up in the list compared below.
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closed_ids(), (std::vector<std::string>{"stmt-1", "stmt-2"}));
}

TEST(StatementExecute, ReExecuteInvalidatesAndClosesThePreviousOnce) {
  SessionFixture fx;
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  auto first = std::move(fx.run(statement.execute())).value();
  auto second = std::move(fx.run(statement.execute())).value();
  // The new execution invalidates the older handle at once. A cancel through that handle then
  // fails locally with InvalidStatementHandle and no request goes out, which the empty
  // cancelled_ids further down confirms.
  EXPECT_FALSE(first->is_valid());
  auto cancel = fx.run(first->cancel());
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().kind, ErrorKind::InvalidStatementHandle);
  ASSERT_TRUE(fx.wait_for_closes(1));
  first.reset();  // the statement already closed it: nothing more
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"});
  EXPECT_TRUE(fx.transport->cancelled_ids().empty());
  EXPECT_TRUE(second->is_valid());
  // The second handle gets three occasions to close: two explicit calls and its destruction. Only
  // the first may send a request, so "stmt-2" appears once in the final list.
  second->close();
  second->close();  // once
  second.reset();
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closed_ids(), (std::vector<std::string>{"stmt-1", "stmt-2"}));
}

TEST(StatementExecute, ClosedResponseNeverSendsAClose) {
  SessionFixture fx;
  // The execute response already reports the statement as closed, so the server has nothing left
  // to release. The handle has to remember that state, or its destruction would send a close for a
  // finished statement.
  fx.transport->execute_state = StatementState::Closed;
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  auto handle = std::move(fx.run(statement.execute())).value();
  handle.reset();
  ASSERT_TRUE(fx.settled());
  EXPECT_TRUE(fx.transport->closed_ids().empty());
}

TEST(StatementExecute, DmlCountComesFromTheResultWhenTheServiceLeftItOut) {
  SessionFixture fx;
  // The fake answers with a single row holding 4 in a column named num_affected_rows. The status
  // carries no count of its own, so the execute has to look into the result to find it.
  fx.transport->batch = [] { return testing::int64_batch("num_affected_rows", {4}); };
  Statement statement(fx.session);
  statement.set_sql("DELETE FROM t");
  auto handle = std::move(fx.run(statement.execute())).value();
  // The count is known before the test asks for any batch, so the first one was read ahead. It has
  // to be kept and handed out again, or the caller would lose the row.
  EXPECT_EQ(handle->status().num_modified_rows, 4);
  EXPECT_EQ(fx.run(handle->next_batch()).value()->num_rows(), 1);  // still delivered
}

TEST(StatementExecute, FailureCancelsTheKnownStatementAndRefusalStillInvalidates) {
  SessionFixture fx;
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  auto first = std::move(fx.run(statement.execute())).value();
  // Switched on only after the first execution, so "stmt-1" succeeds and "stmt-2" fails. The
  // failed one already had an id, and that is why it can be cancelled.
  fx.transport->fail_execute = true;
  auto failed = fx.run(statement.execute());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::SqlError);
  ASSERT_TRUE(fx.wait_for_cancels(1));
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-2"});
  // The older handle is lost even though its replacement failed: invalidation happens when a new
  // execution begins, not when it succeeds.
  EXPECT_FALSE(first->is_valid());

  Statement fresh(fx.session);
  auto refused = fx.run(fresh.execute());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "StatementSpec.sql must be set before execute()");
}

TEST(StatementExecute, ClientTimeoutHandsTheStatementToCleanup) {
  SessionFixture fx;
  // Keeps the execution from finishing, although its id becomes known, so the 30 ms deadline below
  // is certain to expire while the statement counts as running on the server.
  fx.transport->hold_execute.emplace();
  Statement statement(fx.session);
  statement.set_sql("SELECT sleep");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  auto result = fx.run(statement.execute_with(client::transport::ExecutionTimeout::at(deadline)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sql_state, "HYT00");
  // After the time-out the statement no longer holds the id. The clean-up has taken it over and
  // sends both the cancel and the close, so each list below has "stmt-1" exactly once.
  EXPECT_FALSE(statement.last_statement_id().has_value());
  ASSERT_TRUE(fx.wait_for_cancels(1));
  ASSERT_TRUE(fx.wait_for_closes(1));
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-1"});  // exactly once
  EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"});
  fx.transport->hold_execute->cancel();
}

TEST(StatementCancel, CancellerUsesTheInFlightId) {
  SessionFixture fx;
  // Kept on the heap so that the test can destroy the statement while its canceller lives on.
  auto statement = std::make_unique<Statement>(fx.session);
  // Taken before anything runs. It holds no fixed id but looks into a slot shared with the
  // statement, so it also reaches executions started later.
  auto canceller = statement->canceller();
  EXPECT_FALSE(fx.run(canceller.cancel()).value());  // nothing executed yet
  EXPECT_TRUE(fx.transport->cancelled_ids().empty());

  fx.transport->hold_execute.emplace();
  statement->set_sql("SELECT sleep");
  // The fixture's run blocks until the execute ends, and the hold prevents that, so it needs a
  // thread of its own. The loop below waits until the id has been published; a cancel before that
  // would have nothing to send.
  std::thread executing([&] { (void)fx.run(statement->execute()); });
  while (!canceller.statement_id()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // True means that a cancel request was sent, false that there was nothing to send. The other
  // cancels in this test return false for that reason.
  EXPECT_TRUE(fx.run(canceller.cancel()).value());
  // Let the execute go before the join, since the thread ends only when its run returns.
  fx.transport->hold_execute->cancel();
  executing.join();
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-1"});
  statement.reset();
  // Still usable on the shared slot, but the dropped handle has begun its statement's close: nothing
  // of the statement is sent any more.
  EXPECT_FALSE(fx.run(canceller.cancel()).value());
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-1"});
}

TEST(StatementCancel, CancelBeforeTheIdIsSentWhenItArrives) {
  SessionFixture fx;
  Statement statement(fx.session);
  auto canceller = statement.canceller();
  statement.set_sql("SELECT 1");
  EXPECT_FALSE(fx.run(canceller.cancel()).value());  // idle: not remembered for the next execution
  ASSERT_TRUE(fx.run(statement.execute()));
  EXPECT_TRUE(fx.transport->cancelled_ids().empty());

  // Announced from the caller's thread, as the C interface does, then cancelled twice: once before
  // the execution task runs and once while its first answer is still out.
  fx.transport->hold_first_response.emplace();
  statement.set_sql("SELECT sleep");
  // Marks an execution as under way before its task exists. Without this call the cancel on the
  // next line would count as idle, like the one at the top of the test, and would be forgotten.
  statement.begin_execution();
  EXPECT_FALSE(fx.run(canceller.cancel()).value());
  std::thread executing([&] { (void)fx.run(statement.execute()); });
  // This cancel may land before or after the thread has started its execute. The result is the
  // same in both cases, because the id comes only with the first response, which is still held.
  EXPECT_FALSE(fx.run(canceller.cancel()).value());
  ASSERT_TRUE(fx.settled());
  EXPECT_TRUE(fx.transport->cancelled_ids().empty());  // nothing to send before the id
  // Releasing the response delivers the id, and the remembered cancel goes out with it. Two
  // cancels were asked for, yet they collapse into one request for "stmt-2".
  fx.transport->hold_first_response->cancel();
  executing.join();
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-2"});  // once, as soon as it came
}

// Runs `statement` into a client time-out 30 ms away, by an execute, or by a submit and then status
// polls (a loaded machine may miss the deadline in the submit already); the error that reports it.
Error run_into_time_out(SessionFixture& fx, Statement& statement, bool submit) {
  const auto timeout =
      client::transport::ExecutionTimeout::at(std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  if (!submit) {
    auto executed = fx.run(statement.execute_with(timeout));
    // Finishing in time is turned into an error too, so the callers can compare one returned Error
    // with the "HYT00" they expect.
    return executed ? Error::internal().context("the execute did not time out") : executed.error();
  }
  auto submitted = fx.run(statement.submit(timeout));
  if (!submitted) return submitted.error();
  auto handle = std::move(submitted).value();
  Result<StatementStatus> status = fx.run(handle->status());
  while (status) status = fx.run(handle->status());
  return status.error();
}

TEST(StatementTimeout, ExpiryBeforeTheIdCancelsAndClosesWhenItArrives) {
  for (const bool submit : {false, true}) {
    SCOPED_TRACE(submit ? "submit" : "execute");
    SessionFixture fx;
    // Holds back the very first answer, so the deadline passes while the client does not yet know
    // an id. Both the execute and the submit then fail inside their own wait.
    fx.transport->hold_first_response.emplace();
    Statement statement(fx.session);
    statement.set_sql("SELECT sleep");
    const Error error = run_into_time_out(fx, statement, submit);
    EXPECT_EQ(error.sql_state, "HYT00");
    EXPECT_FALSE(error.query_id);  // the submit's own wait timed out, before any poll
    // Nothing can be cancelled without an id, so the background work is quiet at this point. The
    // duty to clean up is still pending and is carried out when the late answer brings "stmt-1".
    ASSERT_TRUE(fx.settled());
    EXPECT_TRUE(fx.transport->cancelled_ids().empty());
    fx.transport->hold_first_response->cancel();  // the server's answer comes late
    ASSERT_TRUE(fx.wait_for_cancels(1));
    ASSERT_TRUE(fx.wait_for_closes(1));
    EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-1"});
    EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"});
  }
}

TEST(TimeoutCleanup, PermitsAreLimitedAndReturned) {
  SessionFixture fx;
  // Both workers of the fixture's runtime held: no clean-up can run, let alone end and give its
  // permit back, until the test lets them go (a clean-up whose cancel is answered at once is over
  // within microseconds).
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  for (int i = 0; i < 2; ++i) {
    // Each task copies the shared_future, so both can wait for the same promise. Once the counter
    // reads 2, both workers are blocked inside wait and no other task can start.
    asio::post(fx.runtime->executor(), [&holding, released] {
      ++holding;
      released.wait();
    });
  }
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return holding == 2; }));
  // Permits are taken in dispatch itself, on the calling thread, not when the clean-up starts to
  // run. That is why 64 calls bring the count to 0 although both workers are blocked.
  for (int i = 0; i < 64; ++i) {
    fx.cleanup->dispatch(fx.runtime, fx.transport, std::string("s").append(std::to_string(i)));
  }
  EXPECT_EQ(fx.cleanup->available_permits(), 0u);
  fx.cleanup->dispatch(fx.runtime, fx.transport, std::string("dropped"));  // saturated: dropped
  fx.cleanup->dispatch(fx.runtime, fx.transport, std::string());           // no id: nothing
  release.set_value();
  ASSERT_TRUE(fx.wait_for_closes(64));
  // A close can be recorded before its clean-up has returned the permit, so the count of 64 is
  // read only after everything has settled.
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.cleanup->available_permits(), 64u);
  const auto closes = fx.transport->closed_ids();
  EXPECT_EQ(std::count(closes.begin(), closes.end(), "dropped"), 0);
}

TEST(TimeoutCleanup, BudgetFreesThePermitOfAHangingCancelAndTheLaneGivesUpItsHangingClose) {
  // Nobody gives this clean-up up (no session's signal): only the budget ends its cancel, and only
  // the close lane's answer bound its DELETE.
  auto lane = client::transport::BackgroundCloseLane::make({.answer_bound = std::chrono::milliseconds(20)});
  SessionFixture fx(lane);
  fx.transport->hang_cancels = true;
  fx.transport->close_delay = std::chrono::hours(1);
  fx.cleanup->set_budget_for_testing(std::chrono::milliseconds(20));
  fx.cleanup->dispatch(fx.runtime, fx.transport, std::string("slow"), nullptr, std::nullopt, nullptr, lane);
  // The three waits follow the path of one clean-up: the budget ends the hanging cancel and the
  // permit comes back, the DELETE starts, and the lane then stops waiting for it.
  EXPECT_TRUE(quorvantel::testing::eventually([&] { return fx.cleanup->available_permits() == 64u; }));
  EXPECT_TRUE(quorvantel::testing::eventually([&] { return fx.transport->closes_started == 1; }));
  EXPECT_TRUE(quorvantel::testing::eventually([&] { return lane->counts().in_flight == 0; }));
  EXPECT_TRUE(fx.settled());
  // The fake records a cancel when it arrives, even one that hangs, but here lists no close
  // without an answer. The closes_started counter is therefore what shows that the DELETE went
  // out.
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"slow"});
  EXPECT_TRUE(fx.transport->closed_ids().empty());  // its DELETE went out and was never answered
}

TEST(TimeoutCleanup, AnUnansweredCancelIsGivenUpAndTheCloseFollowsOnce) {
  // The clean-up's cancel holds its close no longer than any cancel under way at a close: given up
  // on after the close gate's answer wait, it lets the close go, after it, for a synchronous
  // execute and for a submitted statement alike.
  for (const bool submit : {false, true}) {
    SCOPED_TRACE(submit ? "submit" : "execute");
    SessionFixture fx;
    fx.transport->hang_cancels = true;
    // Keeps each poll at Running, so the submitted statement never reaches a terminal state and
    // its poll loop ends through the deadline.
    fx.transport->status_script = {StatementState::Running};
    Statement statement(fx.session);
    statement.set_sql("SELECT sleep");
    fx.transport->hold_execute.emplace();
    EXPECT_EQ(run_into_time_out(fx, statement, submit).sql_state, "HYT00");
    fx.transport->hold_execute->cancel();
    ASSERT_TRUE(fx.wait_for_closes(1));
    ASSERT_TRUE(fx.settled());
    // This list keeps cancels and closes in one sequence, which the two separate id lists cannot
    // show. It proves that the close waited until the unanswered cancel had been given up.
    EXPECT_EQ(fx.transport->sent_requests(), (std::vector<std::string>{"cancel stmt-1", "close stmt-1"}));
    EXPECT_EQ(fx.cleanup->available_permits(), timeout::kMaxConcurrentCleanups);
  }
}

TEST(AsyncStatement, DeadlinePassedBeforeFirstPollSendsNothing) {
  // The submit itself has to beat the deadline (one already passed refuses it); a machine too
  // loaded for that gets a fresh try with a longer one.
  for (auto wait = std::chrono::milliseconds(500);; wait *= 2) {
    SessionFixture fx;
    Statement statement(fx.session);
    statement.set_sql("SELECT 1");
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto submitted = fx.run(statement.submit(client::transport::ExecutionTimeout::at(deadline)));
    if (!submitted) {
      ASSERT_EQ(submitted.error().sql_state, "HYT00") << submitted.error().to_string();
      continue;
    }
    auto handle = std::move(submitted).value();
    // The extra 10 ms puts both polls clearly behind the deadline.
    std::this_thread::sleep_until(deadline + std::chrono::milliseconds(10));
    for (int i = 0; i < 2; ++i) {
      auto status = fx.run(handle->status());
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().sql_state, "HYT00");
      // Unlike a time-out inside the submit, this one happens with the id already known, so the
      // error can name the statement.
      EXPECT_EQ(status.error().query_id, "stmt-1");
    }
    // The deadline is checked before the request is built, so an expired handle reports the
    // time-out without asking the server.
    EXPECT_EQ(fx.transport->status_calls.load(), 0);
    ASSERT_TRUE(fx.wait_for_cancels(1));
    ASSERT_TRUE(fx.settled());
    EXPECT_EQ(fx.transport->cancelled_ids().size(), 1u);  // the cleanup is handed over once
    // Handing the statement to the clean-up also ends the handle for its views: a reader is
    // refused with the same message as after a close or a drop.
    auto view = handle->reader();
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message, "the owning asynchronous statement has been closed or dropped");
    return;
  }
}

TEST(AsyncStatement, PollToSuccessThenFetchWithoutAnotherStatusRequest) {
  SessionFixture fx;
  fx.transport->status_script = {StatementState::Running, StatementState::Succeeded};
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  auto handle = std::move(fx.run(statement.submit(client::transport::ExecutionTimeout::no_limit()))).value();
  // A submit asks the server not to wait for the result, so it returns at once and leaves the
  // waiting to the polls.
  EXPECT_EQ(fx.transport->executed_options.back().wait_timeout, "0s");
  // A fetch on an unfinished statement makes one status request itself. It uses up the scripted
  // Running, so the explicit poll after it gets Succeeded.
  auto early = fx.run(handle->fetch_result());
  ASSERT_FALSE(early);
  EXPECT_NE(early.error().message.find("(status: Running)"), std::string::npos);
  EXPECT_EQ(fx.run(handle->status()).value().kind(), StatementStatus::Kind::Succeeded);
  const int calls = fx.transport->status_calls.load();
  auto stream = fx.run(handle->fetch_result());
  ASSERT_TRUE(stream) << stream.error().to_string();
  // The response of the successful poll is kept and the stream is opened from it. An unchanged
  // call count shows that no further status request was needed.
  EXPECT_EQ(fx.transport->status_calls.load(), calls);
  EXPECT_EQ(fx.run((*stream)->next_batch()).value()->num_rows(), 2);
  handle->close();
  handle->close();  // the second close sends nothing
  handle.reset();
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"});
}

TEST(AsyncStatement, ViewsAndCancellers) {
  SessionFixture fx;
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  auto handle = std::move(fx.run(statement.submit(client::transport::ExecutionTimeout::no_limit()))).value();
  auto view = std::move(handle->reader()).value();
  // A view can read but must not stop a statement it does not own. Its cancel and the canceller
  // made from it are both refused, each with its own message, while the owner's canceller below is
  // allowed.
  auto refused = fx.run(view->statement().cancel());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("cancel() is not permitted on an attached (read-only)"));
  auto view_canceller = view->statement().canceller();
  EXPECT_TRUE(fx.run(view_canceller.cancel()).error().message.starts_with("cancel() is not permitted on a canceller"));
  auto canceller = handle->canceller();
  EXPECT_TRUE(fx.run(canceller.cancel()));
  statement.set_sql("SELECT 2");
  // The second submit invalidates the first handle, and the canceller taken from that handle fails
  // with it, so it cannot hit the newer statement by mistake.
  auto next = fx.run(statement.submit(client::transport::ExecutionTimeout::no_limit()));  // invalidates the first
  ASSERT_TRUE(next);
  EXPECT_EQ(fx.run(canceller.cancel()).error().kind, ErrorKind::InvalidStatementHandle);
  EXPECT_EQ(handle->num_modified_rows(), std::nullopt);
}

// Submits without a time limit, so the callers' polls never meet a deadline. EXPECT_TRUE is used
// because the fatal ASSERT macros of GoogleTest work only in functions that return void; a failed
// submit therefore gives a null handle.
std::unique_ptr<ExecutedAsyncStatement> submitted(SessionFixture& fx, Statement& statement) {
  statement.set_sql("SELECT 1");
  auto handle = fx.run(statement.submit(client::transport::ExecutionTimeout::no_limit()));
  EXPECT_TRUE(handle);
  return handle ? std::move(handle).value() : nullptr;
}

TEST(AsyncStatement, FetchBeforeTheEndNamesTheState) {
  const std::pair<StatementState, const char*> cases[] = {{StatementState::Pending, "(status: Pending)"},
                                                          {StatementState::Running, "(status: Running)"}};
  for (const auto& [state, text] : cases) {
    SessionFixture fx;
    fx.transport->status_script = {state};
    Statement statement(fx.session);
    auto handle = submitted(fx, statement);
    auto early = fx.run(handle->fetch_result());
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind, ErrorKind::InvalidArgument);
    EXPECT_NE(early.error().message.find(text), std::string::npos) << early.error().message;
    EXPECT_TRUE(early.error().message.starts_with("Statement stmt-1 is not terminal yet"));
  }
}

TEST(AsyncStatement, DmlCountIsReadFromTheFetchedResult) {
  SessionFixture fx;
  fx.transport->status_script = {StatementState::Succeeded};
  fx.transport->batch = [] { return testing::int64_batch("num_affected_rows", {3}); };
  Statement statement(fx.session);
  auto handle = submitted(fx, statement);
  EXPECT_EQ(handle->num_modified_rows(), std::nullopt);  // nothing in the status, nothing fetched
  auto stream = fx.run(handle->fetch_result());
  ASSERT_TRUE(stream) << stream.error().to_string();
  // No batch has been requested from the stream, so the fetch itself must have read the count and
  // stored it where the handle can find it.
  EXPECT_EQ(handle->num_modified_rows(), 3);
}

TEST(AsyncStatement, ClosedResultAndFailedCloses) {
  {
    SessionFixture fx;  // the service reported CLOSED: nobody closes it again
    fx.transport->status_script = {StatementState::Closed};
    Statement statement(fx.session);
    auto handle = submitted(fx, statement);
    ASSERT_TRUE(fx.run(handle->fetch_result()));
    handle.reset();
    ASSERT_TRUE(fx.settled());
    EXPECT_TRUE(fx.transport->closed_ids().empty());
  }
  {
    SessionFixture fx;  // a failed background close is logged, as an executed statement's is
    // The fake still lists a close that it answers with a failure. One entry at the end shows that
    // the drop does not try again: a close counts as done once it has been sent.
    fx.transport->fail_close = true;
    Statement statement(fx.session);
    auto handle = submitted(fx, statement);
    handle->close();
    auto view = handle->reader();
    ASSERT_FALSE(view);  // closing the owned handle ends its views
    EXPECT_EQ(view.error().kind, ErrorKind::InvalidStatementHandle);
    handle.reset();
    ASSERT_TRUE(fx.settled());
    EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"});
  }
}

TEST(AsyncStatement, ViewsFailOnceTheOwnerIsGone) {
  SessionFixture fx;
  Statement statement(fx.session);
  auto handle = submitted(fx, statement);
  auto view = std::move(handle->reader()).value();
  // True means here that the call succeeded, not that a row count exists. After the owner is gone,
  // the same call returns an error.
  EXPECT_TRUE(view->num_modified_rows());
  handle.reset();
  auto rows = view->num_modified_rows();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "the owning asynchronous statement has been closed or dropped");
  EXPECT_EQ(rows.error().query_id, "stmt-1");
  auto polled = fx.run(view->statement().status());
  ASSERT_FALSE(polled);
  EXPECT_EQ(polled.error().kind, ErrorKind::InvalidStatementHandle);
  view.reset();  // a view never closes the statement: only the owner's one close was sent
  ASSERT_TRUE(fx.wait_for_closes(1));
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"});
}

TEST(AsyncStatement, AwaitResultPollsUntilTerminal) {
  SessionFixture fx;
  fx.transport->status_script = {StatementState::Pending, StatementState::Running, StatementState::Succeeded};
  Statement statement(fx.session);
  auto handle = submitted(fx, statement);
  // Polls with 1 ms between them until the state is terminal. The script holds three states, so
  // Pending, Running and Succeeded cost exactly three requests.
  auto stream = fx.run(handle->await_result(std::chrono::milliseconds(1)));
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(fx.transport->status_calls.load(), 3);  // the terminal poll's response is reused
  EXPECT_EQ(fx.run((*stream)->next_batch()).value()->num_rows(), 2);
  ASSERT_TRUE(fx.settled());
  EXPECT_TRUE(fx.transport->cancelled_ids().empty());
}

TEST(AsyncStatement, AwaitResultReportsFailedAndCancelledStatements) {
  {
    SessionFixture fx;
    fx.transport->status_script = {StatementState::Running, StatementState::Failed};
    Statement statement(fx.session);
    auto handle = submitted(fx, statement);
    // await_result turns a failed or cancelled statement into an error, since there is no result
    // to return. A plain status() call instead succeeds and reports the same states as a value.
    auto failed = fx.run(handle->await_result(std::chrono::milliseconds(1)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::SqlError);
    EXPECT_EQ(failed.error().query_id, "stmt-1");
  }
  {
    SessionFixture fx;
    fx.transport->status_script = {StatementState::Canceled};
    Statement statement(fx.session);
    auto handle = submitted(fx, statement);
    auto cancelled = fx.run(handle->await_result(std::chrono::milliseconds(1)));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(cancelled.error().message, "Statement stmt-1 was cancelled");
    ASSERT_TRUE(fx.settled());
    EXPECT_TRUE(fx.transport->cancelled_ids().empty());  // the wait ended: nothing to cancel
  }
}

TEST(AsyncStatement, AbandonedAwaitResultCancelsTheStatement) {
  SessionFixture fx;
  // A script with one entry keeps answering with that state, so the wait below cannot end by
  // itself.
  fx.transport->status_script = {StatementState::Running};
  Statement statement(fx.session);
  auto handle = submitted(fx, statement);
  // Creates the wait without running it yet. The race abandons it after 50 ms, time for about ten
  // polls at this interval, and giving up an unfinished wait is what sends the cancel.
  auto waiting = handle->await_result(std::chrono::milliseconds(5));
  auto abandoned = fx.run(util::runtime::race_timeout(std::move(waiting), std::chrono::milliseconds(50)));
  EXPECT_FALSE(abandoned.has_value());
  ASSERT_TRUE(fx.wait_for_cancels(1));
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-1"});
}

// Records what the statement reports to telemetry.
class SpyObserver final : public telemetry::statement::StatementOperationObserver {
 public:
  void on_statement_submitted(std::string_view) override {}
  void on_result_metadata(telemetry::models::ExecutionResultFormat, std::optional<bool>) override {}
  void record_poll(std::chrono::nanoseconds) override { ++polls; }
  void record_result_batch() override {}
  void record_result_consumed() override {}
  void record_chunk_metrics(const telemetry::statement::ChunkMetrics&) override {}
  // A null pointer means that the statement ended without an error. Just the kind is copied, so
  // nothing refers to the error after the call. Entries are appended, not overwritten, so that a
  // repeated finalization stays visible, and the mutex covers calls from the runtime's threads
  // while the test reads.
  void finalize(const kernel_error::Error* error) override {
    std::lock_guard lock(mutex);
    finals.push_back(error ? std::optional<ErrorKind>(error->kind) : std::nullopt);
  }
  std::vector<std::optional<ErrorKind>> finalized() {
    std::lock_guard lock(mutex);
    return finals;
  }

  std::atomic<int> polls{0};

 private:
  std::mutex mutex;
  std::vector<std::optional<ErrorKind>> finals;
};

// Builds a handle directly, without a submit, so that the spy can be passed in. It starts as
// Pending and therefore still has to poll. The id "stmt-9" is chosen here and does not come from
// the fake's numbering.
std::unique_ptr<ExecutedAsyncStatement> spied(SessionFixture& fx, const std::shared_ptr<SpyObserver>& spy,
                                              client::transport::ExecutionTimeout timeout) {
  types::sea::StatementStatus pending;
  pending.state = StatementState::Pending;
  return ExecutedAsyncStatement::create(fx.session, "stmt-9", ValidityFlag(), std::make_shared<std::atomic<bool>>(false),
                                        pending, spy, timeout);
}

TEST(AsyncStatementTelemetry, WhatFinalizesTheObserver) {
  using Finals = std::vector<std::optional<ErrorKind>>;
  {
    SessionFixture fx;  // dropped without a fetch: finalized without error
    auto spy = std::make_shared<SpyObserver>();
    spied(fx, spy, client::transport::ExecutionTimeout::no_limit()).reset();
    EXPECT_EQ(spy->finalized(), (Finals{std::nullopt}));
  }
  {
    SessionFixture fx;  // dropped after a fetch: the stream finalizes, not the handle
    fx.transport->status_script = {StatementState::Succeeded};
    auto spy = std::make_shared<SpyObserver>();
    auto handle = spied(fx, spy, client::transport::ExecutionTimeout::no_limit());
    auto stream = fx.run(handle->fetch_result());
    ASSERT_TRUE(stream);
    handle.reset();
    // The stream is still alive at this point. An empty list shows that the dropped handle left
    // the final report to it; without a fetch, the drop itself would have reported.
    EXPECT_EQ(spy->finalized(), Finals{});
  }
  {
    SessionFixture fx;  // a failed and a cancelled status each finalize with their error
    fx.transport->status_script = {StatementState::Failed};
    auto spy = std::make_shared<SpyObserver>();
    auto handle = spied(fx, spy, client::transport::ExecutionTimeout::no_limit());
    EXPECT_EQ(fx.run(handle->status()).value().kind(), StatementStatus::Kind::Failed);
    EXPECT_EQ(spy->polls.load(), 1);
    // A terminal state does not stop later polls from asking the server, so a changed script
    // yields a second state. The observer is finalized for each of them, which gives two entries.
    fx.transport->status_script = {StatementState::Canceled};
    EXPECT_EQ(fx.run(handle->status()).value().kind(), StatementStatus::Kind::Canceled);
    EXPECT_EQ(spy->finalized(), (Finals{ErrorKind::SqlError, ErrorKind::Cancelled}));
  }
  {
    SessionFixture fx;  // every expiry finalizes again; the clean-up is handed over once
    auto spy = std::make_shared<SpyObserver>();
    // The deadline has already passed when the handle is made. Creating it still succeeds; the
    // expiry shows up at the polls, which neither reach the server nor count as polls in
    // telemetry.
    auto handle = spied(fx, spy, client::transport::ExecutionTimeout::at(std::chrono::steady_clock::now()));
    EXPECT_FALSE(fx.run(handle->status()));
    EXPECT_FALSE(fx.run(handle->status()));
    EXPECT_EQ(spy->finalized(), (Finals{ErrorKind::Timeout, ErrorKind::Timeout}));
    EXPECT_EQ(spy->polls.load(), 0);
    ASSERT_TRUE(fx.wait_for_cancels(1));
    ASSERT_TRUE(fx.settled());
    EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-9"});
  }
}

// Through the C interface: a status poll or a fetch whose request fails ends the statement's
// telemetry with that error, once; the close that follows adds nothing.
TEST(AsyncStatementTelemetry, FailedRequestsAtTheCInterfaceFinalizeWithTheirError) {
  using Finals = std::vector<std::optional<ErrorKind>>;
  using Export = KernelStatusCode (*)(kernel_executed_async_statement_t*);
  const std::pair<const char*, Export> exports[] = {
      {"status",
       [](kernel_executed_async_statement_t* exec) {
         std::uint32_t kind = 0;
         return kernel_executed_async_statement_status(exec, &kind);
       }},
      {"get_result_stream",
       [](kernel_executed_async_statement_t* exec) {
         kernel_result_stream_t* stream = nullptr;
         return kernel_executed_async_statement_get_result_stream(exec, &stream);
       }},
  };
  for (const auto& [name, call] : exports) {
    SessionFixture fx;
    // One failing status answer serves both cases, because a fetch on a statement still Pending
    // has to ask for its status first.
    fx.transport->status_error = kernel_error::Error::network_error().context("connection reset by peer");
    auto spy = std::make_shared<SpyObserver>();
    auto exec = std::make_unique<kernel_executed_async_statement_t>();
    // The C wrapper is filled by hand around the spied handle, as no C call created it here.
    exec->executed = spied(fx, spy, client::transport::ExecutionTimeout::no_limit());
    exec->query_id = "stmt-9";
    EXPECT_EQ(call(exec.get()), KERNEL_STATUS_NETWORK_ERROR) << name;
    EXPECT_EQ(spy->finalized(), (Finals{ErrorKind::NetworkError})) << name;
    // The close takes over the released pointer, so exec is empty afterwards and must not be used
    // again.
    EXPECT_EQ(kernel_executed_async_statement_close(exec.release()), KERNEL_STATUS_SUCCESS) << name;
    EXPECT_EQ(spy->finalized().front(), ErrorKind::NetworkError) << name;
  }
}

TEST(AsyncStatement, DeadlineNoLongerMattersOnceTerminalWasSeen) {
  // The first poll has to come before the deadline; a machine too loaded for that gets a fresh try
  // with a longer one.
  for (auto wait = std::chrono::milliseconds(30);; wait *= 2) {
    SessionFixture fx;
    fx.transport->status_script = {StatementState::Succeeded};
    auto spy = std::make_shared<SpyObserver>();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto handle = spied(fx, spy, client::transport::ExecutionTimeout::at(deadline));
    auto first = fx.run(handle->status());
    // Only a time-out justifies another try; a different error stops the test at the assertion.
    if (!first) {
      ASSERT_EQ(first.error().sql_state, "HYT00") << first.error().to_string();
      continue;
    }
    EXPECT_EQ(first.value().kind(), StatementStatus::Kind::Succeeded);
    std::this_thread::sleep_until(deadline + std::chrono::milliseconds(10));
    EXPECT_EQ(fx.run(handle->status()).value().kind(), StatementStatus::Kind::Succeeded);  // past the deadline
    // The second poll was sent as well: a terminal state switches off the deadline check, not the
    // request.
    EXPECT_EQ(fx.transport->status_calls.load(), 2);
    ASSERT_TRUE(fx.settled());
    EXPECT_TRUE(fx.transport->cancelled_ids().empty());
    return;
  }
}

// A cancel while the statement runs goes to the server. Once a poll has seen it finished there is
// nothing to stop there: the cancel sends nothing and ends the fetch that follows instead, even for
// a result that opens at once, with the statement closed once, in the background.
TEST(AsyncStatement, ACancelAfterTheStatementEndedEndsTheFetchAndSendsNothing) {
  SessionFixture fx;
  fx.transport->status_script = {StatementState::Running, StatementState::Succeeded};
  auto handle = spied(fx, std::make_shared<SpyObserver>(), client::transport::ExecutionTimeout::no_limit());
  const ExecutedAsyncCanceller canceller = handle->canceller();
  EXPECT_EQ(fx.run(handle->status()).value().kind(), StatementStatus::Kind::Running);
  ASSERT_TRUE(fx.run(canceller.cancel()));
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-9"});

  EXPECT_EQ(fx.run(handle->status()).value().kind(), StatementStatus::Kind::Succeeded);
  // This cancel reports success although it sends nothing. It leaves a mark that the fetch below
  // finds, and the fetch then fails with Cancelled.
  ASSERT_TRUE(fx.run(canceller.cancel()));
  // Used as a gate: the fake does not answer the close until this signal is fired. The copy given
  // to the transport shares its state, so cancelling this one releases it.
  util::runtime::CancelSignal answer_close;
  fx.transport->hold_close = answer_close;
  auto fetched = fx.run(handle->fetch_result());  // does not wait for the DELETE it starts
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(fetched.error().message, "Statement was canceled before its result was ready");
  EXPECT_EQ(fetched.error().query_id, "stmt-9");
  // Empty because the DELETE is still held. The fetch has already returned, which proves that it
  // does not wait for the close.
  EXPECT_TRUE(fx.transport->closed_ids().empty());
  answer_close.cancel();
  ASSERT_TRUE(fx.wait_for_closes(1));
  // The fetch has already started the one close, so neither this call nor the drop after it may
  // add another.
  handle->close();
  handle.reset();
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->cancelled_ids(), std::vector<std::string>{"stmt-9"});
  EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-9"});
}

TEST(StatementExecute, RefusedDispatchStillClosesThePreviousStatement) {
  SessionFixture fx;
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  auto first = std::move(fx.run(statement.execute())).value();
  // Binding both forms makes the next dispatch fail locally, before any request. The execute has
  // still given up its previous statement by then, so "stmt-1" is invalidated and closed.
  ASSERT_TRUE(statement.bind(1, TypedValue::int64(1)));
  statement.bind_raw(std::nullopt, "INT", std::string("2"));
  auto refused = fx.run(statement.execute());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "raw parameters cannot be mixed with positional/named TypedValue params");
  EXPECT_FALSE(first->is_valid());
  EXPECT_FALSE(statement.last_statement_id().has_value());
  ASSERT_TRUE(fx.wait_for_closes(1));
  // The statement has already closed "stmt-1", so dropping the stale handle must not send a second
  // close.
  first.reset();
  ASSERT_TRUE(fx.settled());
  EXPECT_EQ(fx.transport->closed_ids(), std::vector<std::string>{"stmt-1"});
  EXPECT_EQ(fx.transport->executed_options.size(), 1u);  // the refused one sent nothing
}

TEST(StatementSubmit, ExpiredDeadlineSendsNothing) {
  SessionFixture fx;
  Statement statement(fx.session);
  statement.set_sql("SELECT 1");
  // A deadline of now has passed by the time the submit looks at it. The refusal comes before the
  // execute request, so there is no id to report and nothing to cancel or close.
  auto late = fx.run(statement.submit(client::transport::ExecutionTimeout::at(std::chrono::steady_clock::now())));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(late.error().sql_state, "HYT00");
  EXPECT_FALSE(late.error().retryable);
  EXPECT_FALSE(late.error().query_id.has_value());
  EXPECT_TRUE(fx.transport->executed_options.empty());
  ASSERT_TRUE(fx.settled());
  EXPECT_TRUE(fx.transport->cancelled_ids().empty());
  EXPECT_TRUE(fx.transport->closed_ids().empty());
}

}  // namespace
}  // namespace quorvantel_sql_kernel::statement
