/*
 * Supplies the stopping side of the race in open_within(), and the error for an opening that was
 * cancelled.
 */
#include "client/transport/result_opening.h"

namespace quorvantel_sql_kernel::client::transport {

asio::awaitable<OpenStop> open_stopped(std::optional<MonotonicClock::time_point> deadline,
                                       util::runtime::CancelSignal cancelled) {
  using namespace asio::experimental::awaitable_operators;
  auto cancel = cancelled.wait();
  // Without a deadline there is no timer to race, so only the cancel can complete this wait.
  if (!deadline) {
    co_await std::move(cancel);
    co_return OpenStop::Cancelled;
  }
  auto timer = util::runtime::sleep_until(*deadline);
  auto raced = co_await (std::move(timer) || std::move(cancel));
  // The index follows the operand order above: 0 is the timer, 1 the cancel.
  co_return raced.index() == 0 ? OpenStop::Deadline : OpenStop::Cancelled;
}

Error opening_cancelled_error(const std::string& statement_id) {
  return Error::cancelled()
      .context("Statement was canceled before its result was ready")
      .with_retryable(false)
      .with_query_id(statement_id);
}

}  // namespace quorvantel_sql_kernel::client::transport
