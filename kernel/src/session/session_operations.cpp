// Operations on an open session: its own SQL (transaction statements, the connection probe) and
// close. The session's SQL goes straight through the transport as one synchronous statement whose
// result is dropped unread (its server statement is closed in the background).

#include <limits>

#include "reader/result_reader.h"
#include "session/session.h"

namespace quorvantel_sql_kernel::session {

using kernel_error::Error;

namespace {

// Closes a server statement in the background; failures are only logged by the transport.
void close_in_background(const SharedSessionInner& inner, std::string statement_id, bool cancel_first) {
  if (statement_id.empty()) return;
  util::runtime::spawn_detached(
      *inner->runtime(),
      [](client::transport::SharedTransport transport, std::string id, bool cancel) -> asio::awaitable<void> {
        if (cancel) {
          auto cancelling = transport->cancel_statement(id);
          (void)co_await std::move(cancelling);
        }
        auto closing = transport->close_statement(id);
        (void)co_await std::move(closing);
      }(inner->transport(), std::move(statement_id), cancel_first),
      "session statement close");
}

Task<void> run_on(SharedSessionInner inner, std::string sql,
                  std::shared_ptr<client::transport::InFlightStatementId> in_flight) {
  client::transport::ExecuteOptions options;
  options.in_flight_statement_id = in_flight;
  // Awaitables are named locals: GCC 12 may destroy class temporaries inside co_await twice.
  auto executing = inner->transport()->execute_statement(inner->session_id(), std::move(sql), std::move(options),
                                                         client::transport::ExecutionTimeout::no_limit());
  auto result = co_await std::move(executing);
  if (!result) co_return std::move(result).error();
  std::string id = result->statement_id;
  result->reader.reset();
  close_in_background(inner, std::move(id), false);
  co_return kernel_error::ok();
}

// Abandoning an execution whose server id is known cancels it in the background.
struct AbandonGuard {
  SharedSessionInner inner;
  std::shared_ptr<client::transport::InFlightStatementId> in_flight;
  bool finished = false;
  ~AbandonGuard() {
    if (finished || !in_flight) return;
    if (auto id = in_flight->get()) close_in_background(inner, *id, true);
  }
};

}  // namespace

Task<void> Session::run_sql(std::string sql) const {
  auto in_flight = std::make_shared<client::transport::InFlightStatementId>();
  auto running = run_on(inner_, std::move(sql), in_flight);
  co_return co_await std::move(running);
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
  auto in_flight = std::make_shared<client::transport::InFlightStatementId>();
  auto probe = run_on(inner_, "SELECT 1", in_flight);
  if (!timeout) co_return co_await std::move(probe);
  // A deadline the clock cannot represent means no deadline.
  const auto now = util::runtime::Clock::now();
  const auto max_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(util::runtime::Clock::time_point::max() - now);
  if (timeout->count() < 0 || *timeout >= max_seconds) co_return co_await std::move(probe);
  AbandonGuard guard{inner_, in_flight};
  auto racing = util::runtime::race_deadline(std::move(probe), now + *timeout);
  auto raced = co_await std::move(racing);
  if (raced) {
    guard.finished = true;
    co_return std::move(*raced);
  }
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
