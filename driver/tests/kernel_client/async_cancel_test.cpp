/*
 * Drives the driver statement's asynchronous executions and its Cancel against the scripted fake
 * kernel. A test scripts a result for a SQL text, starts it, then polls or cancels, and checks the
 * driver's answer together with the kernel calls the fake recorded. Cancels may travel through
 * tasks of the process-wide BackgroundExecutor, so tests that count them first close its
 * environment, which waits for outstanding tasks, and then open it again so that later tasks are
 * accepted. The fixture ends by requiring that no kernel handle is left open, so leaks show up in
 * every test here.
 */
#include <chrono>
#include <functional>
#include <thread>

#include "executor/background_executor.h"
#include "kernel_client_fixture.h"
#include "statement/kernel_statement.h"

namespace quorvantel::odbc {
namespace {

using namespace std::chrono_literals;

class AsyncCancelTest : public FakeKernelTest {
 protected:
  // The executor is a singleton that outlives a test, so its state is reset and one environment
  // opened before a statement can hand it tasks.
  void SetUp() override {
    FakeKernelTest::SetUp();
    BackgroundExecutor::Instance().ResetForTest();
    BackgroundExecutor::Instance().EnvironmentOpened();
    kernel_session_config_t* config = nullptr;
    kernel_session_config_new(&config);
    // Opening takes over the config on every path, so the fixture must not free it.
    kernel_session_open(config, &session_);
    statement_ = std::make_unique<KernelStatement>(session_, TypeReportingOptions{}, nullptr);
  }
  // The order matters: the statement goes first, then the executor is drained because a cancel
  // task may still hold a canceller handle, then the session closes. Only after all three can the
  // handle count be zero.
  void TearDown() override {
    statement_.reset();
    BackgroundExecutor::Instance().EnvironmentClosed(10000ms);  // waits for cancel tasks
    kernel_session_close(session_);
    EXPECT_EQ(fake_kernel::OpenHandles(), 0);
  }
  kernel_session_t* session_ = nullptr;
  std::unique_ptr<KernelStatement> statement_;
};

TEST_F(AsyncCancelTest, PollsUntilTheResultIsReady) {
  // With running_polls = 2 the fake answers Running to its first two status calls. The start uses
  // the first, the first PollAsync the second, and the second PollAsync sees success.
  fake_kernel::SetResult("SELECT 1", {.columns = {"c"}, .batches = {{{"1"}}}, .running_polls = 2});
  statement_->Prepare("SELECT 1");
  EXPECT_EQ(statement_->StartAsyncPrepared(), core::Statement::ASYNC_RUNNING);
  EXPECT_TRUE(statement_->IsAsyncExecuting());
  EXPECT_EQ(CaughtDriverException([&] { statement_->StartAsyncPrepared(); }).GetMessageText(),
            "An asynchronous execution is already active");
  EXPECT_EQ(statement_->PollAsync(), core::Statement::ASYNC_RUNNING);
  EXPECT_EQ(statement_->PollAsync(), core::Statement::ASYNC_DONE_WITH_RESULT);
  EXPECT_FALSE(statement_->IsAsyncExecuting());
  ASSERT_NE(statement_->GetResultSet(), nullptr);
  EXPECT_EQ(result_set_double::Made()[0]->ReadFirstColumn(), std::vector<std::string>{"1"});
  EXPECT_EQ(CaughtDriverException([&] { statement_->PollAsync(); }).GetMessageText(),
            "The asynchronous execution has already completed");

  // Cancel after completion sends nothing for the finished execution.
  statement_->Cancel();
  // A count taken right after Cancel could miss a task that has not started yet; closing the
  // environment waits for it.
  BackgroundExecutor::Instance().EnvironmentClosed(10000ms);
  BackgroundExecutor::Instance().EnvironmentOpened();
  EXPECT_EQ(fake_kernel::CountCalls("kernel_executed_async_statement_canceller_cancel"), 0u);
}

// No Running polls are scripted, so the first status is already final and the start itself
// completes. The script has a column but no rows, yet the driver must report the update count and
// no result set.
TEST_F(AsyncCancelTest, ImmediateDmlCompletion) {
  fake_kernel::SetResult("DELETE FROM t", {.columns = {"num_affected_rows"}, .modified_rows = 4});
  statement_->Prepare("DELETE FROM t");
  EXPECT_EQ(statement_->StartAsyncPrepared(), core::Statement::ASYNC_DONE_WITHOUT_RESULT);
  EXPECT_EQ(statement_->GetUpdateCount(), 4);
  EXPECT_EQ(statement_->GetResultSet(), nullptr);
}

TEST_F(AsyncCancelTest, AFailedStatementEndsTheOperation) {
  // The single Running answer is used up by the start, so the scripted error surfaces in the first
  // PollAsync.
  fake_kernel::SetResult("SELECT bad", {.error = fake_kernel::Error{KERNEL_STATUS_SQL_ERROR, "syntax", "42601", 0},
                                        .running_polls = 1});
  statement_->Prepare("SELECT bad");
  EXPECT_EQ(statement_->StartAsyncPrepared(), core::Statement::ASYNC_RUNNING);
  const auto e = CaughtDriverException([&] { statement_->PollAsync(); });
  EXPECT_EQ(e.GetMessageText(), "kernel_executed_async_statement_status: syntax");
  EXPECT_EQ(e.GetSqlState(), "42601");
  EXPECT_FALSE(statement_->IsAsyncExecuting());
  // A failure drops the operation altogether, so the next poll finds none active, whereas a poll
  // after a success is told that it has already completed.
  EXPECT_EQ(CaughtDriverException([&] { statement_->PollAsync(); }).GetMessageText(),
            "No asynchronous execution is active");
  // Exactly one close: the failed execution is not leaked, and the second poll does not close it
  // again.
  EXPECT_EQ(fake_kernel::CountCalls("kernel_executed_async_statement_close"), 1u);
}

TEST_F(AsyncCancelTest, CancelOfARunningAsyncExecution) {
  // 1000 Running answers are far more than the two status calls made here, so the execution can
  // only end through the cancel.
  fake_kernel::SetResult("SELECT slow", {.columns = {"c"}, .running_polls = 1000});
  statement_->Prepare("SELECT slow");
  EXPECT_EQ(statement_->StartAsyncPrepared(), core::Statement::ASYNC_RUNNING);
  statement_->Cancel();
  BackgroundExecutor::Instance().EnvironmentClosed(10000ms);  // the cancel task has run
  BackgroundExecutor::Instance().EnvironmentOpened();
  EXPECT_EQ(fake_kernel::CountCalls("kernel_executed_async_statement_canceller_cancel"), 1u);
  // The async canceller just sets a flag in the fake; the driver learns of it from the next status
  // call, which it reports as HY008.
  const auto e = CaughtDriverException([&] { statement_->PollAsync(); });
  EXPECT_EQ(e.GetSqlState(), "HY008");
  EXPECT_FALSE(statement_->IsAsyncExecuting());
}

// The calling thread is blocked inside the kernel call, so the cancel has to come from a second
// thread while the first one waits.
TEST_F(AsyncCancelTest, CancelFromAnotherThreadEndsAnExecutionOrASubmissionStillWaiting) {
  // A submission waiting for its first answer is cancellable like a synchronous execution.
  const std::vector<std::pair<std::string, std::function<void(KernelStatement&)>>> cases = {
      {"SELECT forever", [](KernelStatement& statement) { statement.Execute("SELECT forever"); }},
      {"SELECT slow start", [](KernelStatement& statement) { statement.StartAsync("SELECT slow start"); }},
  };
  for (const auto& [sql, run] : cases) {
    SCOPED_TRACE(sql);
    fake_kernel::ClearCalls();
    fake_kernel::SetResult(sql, {.block_until_cancelled = true});
    std::thread canceller([&] {
      // The fake's canceller does nothing unless an execution is waiting. A cancel sent earlier
      // would be dropped and the execution would go on waiting.
      fake_kernel::WaitForBlockedExecution();
      statement_->Cancel();
    });
    const auto e = CaughtDriverException([&] { run(*statement_); });
    // Joining first makes sure the canceller thread has finished with the statement and its
    // canceller before the calls are counted.
    canceller.join();
    EXPECT_EQ(e.GetSqlState(), "HY008");
    EXPECT_FALSE(statement_->IsAsyncExecuting());
    EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_cancel"), 1u);
    EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_free"), 1u);
  }
}

TEST_F(AsyncCancelTest, CancelWithNothingRunningDoesNothing) {
  fake_kernel::ClearCalls();
  statement_->Cancel();
  EXPECT_TRUE(fake_kernel::Calls().empty());
  EXPECT_EQ(BackgroundExecutor::Instance().OutstandingCount(), 0u);
}

// Both cancels reach the client's result set, but only the first is passed on to the server.
TEST_F(AsyncCancelTest, CancelWhileRowsStreamCancelsOnceOnTheServer) {
  fake_kernel::SetResult("SELECT rows", {{"c"}, {{{"a"}}}});
  EXPECT_TRUE(statement_->Execute("SELECT rows"));
  statement_->Cancel();
  statement_->Cancel();
  BackgroundExecutor::Instance().EnvironmentClosed(10000ms);
  BackgroundExecutor::Instance().EnvironmentOpened();
  EXPECT_EQ(result_set_double::Made()[0]->cancels.load(), 2);
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_cancel"), 1u);
}

// Holding the executor's tasks makes the race repeatable: the first cancel is queued, the next
// execution starts and blocks, and only then is the queued task released.
TEST_F(AsyncCancelTest, AResultsCancelThatStartsLateLeavesTheNextExecutionAlone) {
  // SQLCancel while rows stream sends its server cancel from a task, which a busy machine may start
  // only after the application has closed the result (or not) and executed again on the same
  // statement. The kernel's canceller reaches whatever the statement runs last: that cancel must not
  // be sent.
  for (const bool close_cursor_first : {true, false}) {
    SCOPED_TRACE(close_cursor_first ? "cursor closed first" : "executed again at once");
    fake_kernel::ClearCalls();
    fake_kernel::SetResult("SELECT rows", {{"c"}, {{{"a"}}}});
    fake_kernel::SetResult("SELECT next", {.block_until_cancelled = true});
    ASSERT_TRUE(statement_->Execute("SELECT rows"));
    BackgroundExecutor::Instance().HoldTasksForTest(true);
    statement_->Cancel();
    if (close_cursor_first) statement_->CloseCursor();
    // Written by the next thread and read only after its join, so it needs no lock.
    core::DriverException next_failure("", "");
    std::thread next([&] { next_failure = CaughtDriverException([&] { statement_->Execute("SELECT next"); }); });
    // The late task must run while the next execution is waiting, as that is the only time a
    // wrongly sent cancel would take effect.
    fake_kernel::WaitForBlockedExecution();
    BackgroundExecutor::Instance().HoldTasksForTest(false);
    BackgroundExecutor::Instance().EnvironmentClosed(10000ms);  // the late task has run
    BackgroundExecutor::Instance().EnvironmentOpened();
    EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_cancel"), 0u);

    // The application's own cancel of the next execution still reaches it.
    statement_->Cancel();
    next.join();
    EXPECT_EQ(next_failure.GetSqlState(), "HY008");
  }
}

TEST_F(AsyncCancelTest, CancelAfterTheCursorIsClosedSendsNothing) {
  // The result of a synchronous execute and that of a submitted statement alike: once the cursor
  // is closed, nothing of it is left to stop, on the client or on the server.
  const std::vector<std::pair<std::string, std::function<void(KernelStatement&)>>> cases = {
      {"execute", [](KernelStatement& statement) { EXPECT_TRUE(statement.Execute("SELECT rows")); }},
      {"submit",
       [](KernelStatement& statement) {
         EXPECT_EQ(statement.StartAsync("SELECT rows"), core::Statement::ASYNC_DONE_WITH_RESULT);
       }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    fake_kernel::ClearCalls();
    // Forgets the result sets of the previous case, so Made()[0] below is the one made by this
    // case.
    result_set_double::Reset();
    fake_kernel::SetResult("SELECT rows", {{"c"}, {{{"a"}, {"b"}}}});
    run(*statement_);
    statement_->CloseCursor();
    EXPECT_EQ(statement_->GetResultSet(), nullptr);
    EXPECT_GE(result_set_double::Made()[0]->closes.load(), 1);
    statement_->Cancel();
    BackgroundExecutor::Instance().EnvironmentClosed(10000ms);  // any cancel task has run
    BackgroundExecutor::Instance().EnvironmentOpened();
    EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_cancel"), 0u);
    EXPECT_EQ(fake_kernel::CountCalls("kernel_executed_async_statement_canceller_cancel"), 0u);
    EXPECT_EQ(result_set_double::Made()[0]->cancels.load(), 0);
  }
}

TEST_F(AsyncCancelTest, RefusedCancelTasksRunInlineOrAreSkipped) {
  // Draining: every spawn is refused.
  BackgroundExecutor::Instance().EnvironmentClosed(10000ms);
  fake_kernel::SetResult("SELECT slow", {.columns = {"c"}, .running_polls = 1000});
  statement_->Prepare("SELECT slow");
  statement_->StartAsyncPrepared();
  statement_->Cancel();  // runs the async cancel on this thread
  EXPECT_EQ(fake_kernel::CountCalls("kernel_executed_async_statement_canceller_cancel"), 1u);
  // The cancel ran on this thread, so its effect is visible to the very next poll without draining
  // the executor.
  EXPECT_THROW(statement_->PollAsync(), core::DriverException);

  fake_kernel::SetResult("SELECT rows", {{"c"}, {{{"a"}}}});
  statement_->Execute("SELECT rows");
  // The execution may have freed cancellers of its own, so the check below compares against this
  // baseline.
  const size_t frees = fake_kernel::CountCalls("kernel_statement_canceller_free");
  statement_->Cancel();  // the streaming server cancel is skipped and its canceller freed
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_cancel"), 0u);
  EXPECT_EQ(fake_kernel::CountCalls("kernel_statement_canceller_free"), frees + 1);
  // Opens the environment again so that the close in TearDown has one to match.
  BackgroundExecutor::Instance().EnvironmentOpened();
}

// The loop checks no values. It gives a memory or thread checker overlapping polls, cancels and
// closes to watch, and TearDown's handle count catches leaks.
TEST_F(AsyncCancelTest, ConcurrentPollsCancelsAndNewExecutionsNeverUseAFreedHandle) {
  fake_kernel::SetResult("SELECT slow", {.columns = {"c"}, .running_polls = 1000000});
  for (int round = 0; round < 20; ++round) {
    statement_->Prepare("SELECT slow");
    statement_->StartAsyncPrepared();
    std::thread cancel_thread([&] {
      for (int i = 0; i < 5; ++i) statement_->Cancel();
    });
    for (int i = 0; i < 5; ++i) {
      // Once a cancel has landed a poll throws, and so do the later ones of the round, which find
      // no active execution; both outcomes are expected.
      try {
        statement_->PollAsync();
      } catch (const core::DriverException&) {
      }
    }
    cancel_thread.join();
    statement_->Execute("SELECT 1");  // closes whatever async operation is left
  }
}

}  // namespace
}  // namespace quorvantel::odbc
