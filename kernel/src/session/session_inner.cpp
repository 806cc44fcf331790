/*
 * Carries out the teardown of a session's shared state and the requests that end its statements.
 * Closes, cancels and time-out clean-ups each take a hold on one request count and are given the
 * same abandon signal, so the session's delete can wait for them or call them off. Closes go
 * through a close lane, cancels through the statement's gate. The destructor gives up on these
 * requests first, then deletes the server session only if nobody has set the closed flag.
 */
#include "session/session_inner.h"

#include "session/timeout_cleanup.h"

namespace quorvantel_sql_kernel::session {

namespace {

using logging::field;

// Takes `id` by value because the coroutine runs on after its caller has returned.
// `failure_warning` is kept as a bare pointer, so its text must outlive the task. Only an error is
// logged; a successful result of false, meaning nothing was sent, passes silently.
util::runtime::Awaitable<void> cancel_in_background(client::transport::Task<bool> cancelling, std::string id,
                                                    const char* failure_warning) {
  auto cancelled = co_await std::move(cancelling);
  if (!cancelled && failure_warning != nullptr) {
    KERNEL_LOG_WARN(failure_warning, field("statement_id", id), field("error", cancelled.error()));
  }
}

}  // namespace

SessionInner::SessionInner(util::runtime::RuntimeHandle runtime, logging::Span span,
                           std::shared_ptr<feature_flags::FeatureFlagResolver> feature_flags,
                           SessionSettings settings, std::string session_id,
                           client::transport::SharedTransport transport,
                           std::shared_ptr<statement::timeout::TimeoutCleanupManager> cleanup,
                           std::shared_ptr<telemetry::runtime::ConnectionTelemetry> telemetry,
                           bool ignore_transactions, client::transport::SharedCloseLane close_lane)
    : runtime_(std::move(runtime)),
      span_(std::move(span)),
      feature_flags_(std::move(feature_flags)),
      settings_(std::move(settings)),
      session_id_(std::move(session_id)),
      transport_(std::move(transport)),
      cleanup_(std::move(cleanup)),
      telemetry_(std::move(telemetry)),
      ignore_transactions_(ignore_transactions),
      close_lane_(close_lane ? std::move(close_lane) : client::transport::BackgroundCloseLane::process()) {}

SessionInner::~SessionInner() {
  // Statement closes still running are given up with the session: nothing of its statements may
  // follow its delete. This also lets go of their waits on the signal, which they hold.
  abandon_statement_requests();
  bool expected = false;
  // The exchange tests and sets the flag in one step, so a session already marked closed gets no
  // second delete.
  if (!closed_.compare_exchange_strong(expected, true)) return;
  if (!runtime_ || !transport_) return;
  // Dropped without a successful close: delete the server session once, in the background.
  util::runtime::spawn_detached(
      *runtime_,
      [](client::transport::SharedTransport transport) -> asio::awaitable<void> {
        // The transport comes in as a parameter, not a capture: the coroutine frame then owns it,
        // while captures would die with the temporary lambda. The result is dropped because no
        // holder of the session is left to receive it.
        auto deleting = transport->delete_session();
        (void)co_await std::move(deleting);
      }(transport_),
      "session close-on-drop");
}

// Each call adds one to the count; copies of the returned pass share that hold, which ends with
// the last of them.
client::transport::TransferPass SessionInner::count_statement_request() const {
  return std::make_shared<const util::runtime::TaskCount::Hold>(statement_requests_.hold());
}

void SessionInner::abandon_statement_requests() const {
  // The signal goes first, so a close leaving the lane in between already finds it set. The lane
  // can serve other sessions too, hence the transport pointer that picks out this session's
  // closes.
  statement_requests_abandoned_.cancel();
  if (transport_) close_lane_->drop_session(transport_.get());
}

void SessionInner::spawn_statement_close(std::string statement_id, const char* failure_warning, const char* task_name,
                                         client::transport::SharedCloseGate gate) const {
  // Done before this call returns, not when the close gets its turn, so a cancel requested right
  // afterwards already sends nothing. The hold below is likewise taken now, which makes a close
  // still queued count as outstanding.
  if (gate) gate->begin_close();
  client::transport::BackgroundClose close{.runtime = runtime_,
                                           .transport = transport_,
                                           .statement_id = std::move(statement_id),
                                           .counted = count_statement_request(),
                                           .abandoned = statement_requests_abandoned_,
                                           .failure_warning = failure_warning};
  client::transport::close_through_gate(std::move(close), std::move(gate), close_lane_, task_name);
}

client::transport::Task<bool> SessionInner::cancel_statement(std::string statement_id,
                                                             client::transport::SharedCloseGate gate) const {
  // Without a gate from the caller, a fresh one is used that no close shares, so nothing holds
  // this cancel back.
  if (!gate) gate = std::make_shared<client::transport::StatementCloseGate>();
  return client::transport::cancel_through_gate(transport_, std::move(gate), std::move(statement_id),
                                                count_statement_request(), statement_requests_abandoned_);
}

void SessionInner::spawn_statement_cancel(std::string statement_id, client::transport::SharedCloseGate gate,
                                          const char* failure_warning, const char* task_name) const {
  // Passes a copy of the id, since the original is moved into the logging task below. Building the
  // cancel here also counts it before the task is spawned.
  auto cancelling = cancel_statement(statement_id, std::move(gate));
  util::runtime::spawn_detached(*runtime_,
                                cancel_in_background(std::move(cancelling), std::move(statement_id), failure_warning),
                                task_name);
}

void SessionInner::dispatch_timeout_cleanup(const std::optional<std::string>& statement_id,
                                            client::transport::SharedCloseGate gate) const {
  // A session without a clean-up manager sends nothing for an expired statement.
  if (cleanup_) {
    cleanup_->dispatch(runtime_, transport_, statement_id, count_statement_request(), statement_requests_abandoned_,
                       std::move(gate), close_lane_);
  }
}

}  // namespace quorvantel_sql_kernel::session
