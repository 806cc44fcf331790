// The session's own SQL (transaction statements, the connection probe) and close. It lives with the
// statements because it runs through them: one synchronous kernel statement whose result is dropped
// unread (its server statement is then closed in the background).

#include <limits>

#include "session/session.h"
#include "logging/log.h"
#include "statement/statement.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::session {

using kernel_error::Error;

std::unique_ptr<statement::Statement> Session::statement() const {
  return std::make_unique<statement::Statement>(inner_);
}

Task<void> Session::run_sql(std::string sql) const {
  // Awaitables are named locals: GCC 12 may destroy class temporaries inside co_await twice.
  // Abandoning this coroutine (a lost race against the test's deadline) drops the statement, whose
  // guard cancels the server statement in the background when its id is known.
  auto stmt = statement();
  stmt->set_sql(std::move(sql));
  auto executing = stmt->execute();
  auto executed = co_await std::move(executing);
  if (!executed) co_return std::move(executed).error();
  co_return kernel_error::ok();
}

Task<void> Session::commit() const {
  if (inner_->ignore_transactions()) co_return kernel_error::ok();
  auto running = run_sql("COMMIT");
  co_return co_await std::move(running);
}

Task<void> Session::rollback() const {
  if (inner_->ignore_transactions()) co_return kernel_error::ok();
  auto running = run_sql("ROLLBACK");
  co_return co_await std::move(running);
}

Task<void> Session::set_autocommit(bool enabled) const {
  if (inner_->ignore_transactions()) co_return kernel_error::ok();
  auto running = run_sql(enabled ? "SET AUTOCOMMIT = TRUE" : "SET AUTOCOMMIT = FALSE");
  KERNEL_CO_TRY(co_await std::move(running));
  inner_->autocommit().store(enabled);
  co_return kernel_error::ok();
}

Task<void> Session::test(std::optional<std::chrono::seconds> timeout) const {
  auto probe = run_sql("SELECT 1");
  const auto deadline = timeout ? util::runtime::deadline_after(*timeout) : std::nullopt;
  if (!deadline) co_return co_await std::move(probe);
  auto racing = util::runtime::race_deadline(std::move(probe), *deadline);
  auto raced = co_await std::move(racing);
  if (raced) co_return std::move(*raced);
  co_return Error::timeout()
      .format("connection test did not complete within {} second(s)", timeout->count())
      .with_retryable(true);
}

namespace {

// Closing is best-effort: a server that is gone or never answers must not hold the caller (a process
// that closes many connections on its way out) for the whole retry budget. A session left behind is
// reclaimed by the server's idle time-out. The delete and the final telemetry flush share one budget;
// the flush keeps a share of it, so a delete that never ends still lets the session's last
// telemetry (the failed close among it) go out.
constexpr std::chrono::seconds kCloseBudget{8};
constexpr std::chrono::seconds kFlushShare{2};
constexpr std::chrono::seconds kStatementCloseShare{3};  // of the delete's part, the first seconds
// Statement requests given up on stop at once; their transfers end at libcurl's next progress check.
constexpr std::chrono::seconds kAbandonedCloseEnd{2};

}  // namespace

Task<void> Session::close() const {
  if (inner_->closed().load()) co_return kernel_error::ok();
  const auto started = util::runtime::Clock::now();
  const auto deadline = started + kCloseBudget;
  // The statements' requests (their closes, cancels and time-out clean-ups) go first: nothing of
  // them may follow the delete, and the service refuses a statement close once the session is gone.
  // Past their share of the budget the delete goes out regardless.
  auto settling = inner_->statement_requests().idle();
  auto racing_closes = util::runtime::race_deadline(std::move(settling), started + kStatementCloseShare);
  const auto settled = co_await std::move(racing_closes);
  if (!settled) {
    // Given up on: the requests still running stop, and the delete waits until what they have on the
    // wire has ended, so that none of them, nor a retry, reaches the server after it.
    inner_->abandon_statement_requests();
    auto ending = inner_->statement_requests().idle();
    auto racing_end = util::runtime::race_deadline(std::move(ending), started + kStatementCloseShare + kAbandonedCloseEnd);
    const auto ended = co_await std::move(racing_end);
    if (!ended) KERNEL_LOG_DEBUG("abandoned statement requests still running at the session delete");
  }
  auto deleting = inner_->transport()->delete_session();
  auto racing = util::runtime::race_deadline(std::move(deleting), deadline - kFlushShare);
  auto raced = co_await std::move(racing);
  const bool abandoned = !raced;
  kernel_error::Result<void> deleted =
      abandoned ? kernel_error::Result<void>(Error::timeout().format(
                      "session close abandoned after {} s; the server reclaims the session when its idle time-out "
                      "ends",
                      (kCloseBudget - kFlushShare).count()))
                : std::move(*raced);
  const auto elapsed = std::chrono::duration_cast<telemetry::Latency>(util::runtime::Clock::now() - started);
  inner_->telemetry()->emit_operation(telemetry::models::OperationType::DELETE_SESSION, elapsed,
                                      deleted ? nullptr : &deleted.error());
  // The flush is bounded by the telemetry's own time-out too; whichever ends first ends it.
  auto finishing = inner_->telemetry()->finish();
  auto flushing = util::runtime::race_deadline(std::move(finishing), deadline);
  auto flushed = co_await std::move(flushing);
  if (!flushed) KERNEL_LOG_DEBUG("final telemetry flush abandoned at the end of the close budget");
  if (abandoned) {
    KERNEL_LOG_WARN(deleted.error().message, logging::field("session_id", inner_->session_id()));
    // Abandoned like a failed DELETE: no second attempt in the background either.
    inner_->closed().store(true);
    co_return kernel_error::ok();
  }
  if (deleted) inner_->closed().store(true);
  co_return deleted;
}

}  // namespace quorvantel_sql_kernel::session
