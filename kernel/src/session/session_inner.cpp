#include "session/session_inner.h"

#include "session/timeout_cleanup.h"

namespace quorvantel_sql_kernel::session {

SessionInner::SessionInner(util::runtime::RuntimeHandle runtime, logging::Span span,
                           std::shared_ptr<feature_flags::FeatureFlagResolver> feature_flags,
                           SessionSettings settings, std::string session_id,
                           client::transport::SharedTransport transport,
                           std::shared_ptr<statement::timeout::TimeoutCleanupManager> cleanup,
                           std::shared_ptr<telemetry::runtime::ConnectionTelemetry> telemetry,
                           bool ignore_transactions)
    : runtime_(std::move(runtime)),
      span_(std::move(span)),
      feature_flags_(std::move(feature_flags)),
      settings_(std::move(settings)),
      session_id_(std::move(session_id)),
      transport_(std::move(transport)),
      cleanup_(std::move(cleanup)),
      telemetry_(std::move(telemetry)),
      ignore_transactions_(ignore_transactions) {}

SessionInner::~SessionInner() {
  bool expected = false;
  if (!closed_.compare_exchange_strong(expected, true)) return;
  if (!runtime_ || !transport_) return;
  // Dropped without a successful close: delete the server session once, in the background.
  util::runtime::spawn_detached(
      *runtime_,
      [](client::transport::SharedTransport transport) -> asio::awaitable<void> {
        auto deleting = transport->delete_session();
        (void)co_await std::move(deleting);
      }(transport_),
      "session close-on-drop");
}

void SessionInner::dispatch_timeout_cleanup(const std::optional<std::string>& statement_id) const {
  if (cleanup_) cleanup_->dispatch(runtime_, transport_, statement_id);
}

}  // namespace quorvantel_sql_kernel::session
