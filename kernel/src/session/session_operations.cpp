// Operations on an open session: its own SQL (transaction statements, the connection probe) and
// close. The session's SQL runs as one synchronous kernel statement whose result is dropped unread
// (its server statement is then closed in the background).

#include <limits>

#include "session/session.h"
#include "statement/statement.h"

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
  if (!timeout) co_return co_await std::move(probe);
  // A deadline the clock cannot represent means no deadline.
  const auto now = util::runtime::Clock::now();
  const auto max_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(util::runtime::Clock::time_point::max() - now);
  if (timeout->count() < 0 || *timeout >= max_seconds) co_return co_await std::move(probe);
  auto racing = util::runtime::race_deadline(std::move(probe), now + *timeout);
  auto raced = co_await std::move(racing);
  if (raced) co_return std::move(*raced);
  co_return Error::timeout()
      .format("connection test did not complete within {} second(s)", timeout->count())
      .with_retryable(true);
}

Task<void> Session::close() const {
  if (inner_->closed().load()) co_return kernel_error::ok();
  const auto started = std::chrono::steady_clock::now();
  auto deleting = inner_->transport()->delete_session();
  auto deleted = co_await std::move(deleting);
  const auto elapsed = std::chrono::duration_cast<telemetry::Latency>(std::chrono::steady_clock::now() - started);
  inner_->telemetry()->emit_operation(telemetry::models::OperationType::DELETE_SESSION, elapsed,
                                      deleted ? nullptr : &deleted.error());
  auto finishing = inner_->telemetry()->finish();
  co_await std::move(finishing);
  if (deleted) inner_->closed().store(true);
  co_return deleted;
}

}  // namespace quorvantel_sql_kernel::session
