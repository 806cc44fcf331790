// Operations on an open session: its own SQL (transaction statements, the connection probe) and
// close. The session's SQL runs as one synchronous kernel statement whose result is dropped unread
// (its server statement is then closed in the background).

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
// reclaimed by the server's idle time-out.
constexpr std::chrono::seconds kCloseBudget{8};

Task<void> close_on_server(SharedSessionInner inner) {
  const auto started = std::chrono::steady_clock::now();
  auto deleting = inner->transport()->delete_session();
  auto deleted = co_await std::move(deleting);
  const auto elapsed = std::chrono::duration_cast<telemetry::Latency>(std::chrono::steady_clock::now() - started);
  inner->telemetry()->emit_operation(telemetry::models::OperationType::DELETE_SESSION, elapsed,
                                     deleted ? nullptr : &deleted.error());
  auto finishing = inner->telemetry()->finish();
  co_await std::move(finishing);
  co_return deleted;
}

}  // namespace

Task<void> Session::close() const {
  if (inner_->closed().load()) co_return kernel_error::ok();
  auto closing = close_on_server(inner_);
  auto racing = util::runtime::race_deadline(std::move(closing), util::runtime::Clock::now() + kCloseBudget);
  auto raced = co_await std::move(racing);
  if (raced) {
    if (*raced) inner_->closed().store(true);
    co_return std::move(*raced);
  }
  KERNEL_LOG_WARN(kernel_error::format_text(
                      "session close abandoned after {} s; the server reclaims the session when its idle time-out ends",
                      kCloseBudget.count()),
                  logging::field("session_id", inner_->session_id()));
  // Abandoned like a failed DELETE: no second attempt in the background either.
  inner_->closed().store(true);
  co_return kernel_error::ok();
}

}  // namespace quorvantel_sql_kernel::session
