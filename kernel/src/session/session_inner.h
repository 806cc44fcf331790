#pragma once
// The shared state of one open session. The session handle, every statement made from it and a
// close in progress hold it; when the last holder lets go without a successful close, the server
// session is deleted in the background, once.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "client/transport/close_gate.h"
#include "client/transport/transport.h"
#include "logging/log.h"
#include "session/session_settings.h"
#include "telemetry/connection_telemetry.h"
#include "util/runtime/runtime.h"
#include "util/runtime/task_count.h"

namespace quorvantel_sql_kernel::feature_flags {
class FeatureFlagResolver;
}
namespace quorvantel_sql_kernel::statement::timeout {
class TimeoutCleanupManager;
}

namespace quorvantel_sql_kernel::session {

class SessionInner {
 public:
  SessionInner(util::runtime::RuntimeHandle runtime, logging::Span span,
               std::shared_ptr<feature_flags::FeatureFlagResolver> feature_flags, SessionSettings settings,
               std::string session_id, client::transport::SharedTransport transport,
               std::shared_ptr<statement::timeout::TimeoutCleanupManager> cleanup,
               std::shared_ptr<telemetry::runtime::ConnectionTelemetry> telemetry, bool ignore_transactions,
               client::transport::SharedCloseLane close_lane = nullptr);
  ~SessionInner();  // deletes the server session in the background unless it was closed
  SessionInner(const SessionInner&) = delete;
  SessionInner& operator=(const SessionInner&) = delete;

  const util::runtime::RuntimeHandle& runtime() const { return runtime_; }
  const logging::Span& span() const { return span_; }
  const std::shared_ptr<feature_flags::FeatureFlagResolver>& feature_flags() const { return feature_flags_; }
  const SessionSettings& settings() const { return settings_; }
  const std::string& session_id() const { return session_id_; }
  const client::transport::SharedTransport& transport() const { return transport_; }
  const std::shared_ptr<statement::timeout::TimeoutCleanupManager>& cleanup() const { return cleanup_; }
  const std::shared_ptr<telemetry::runtime::ConnectionTelemetry>& telemetry() const { return telemetry_; }
  bool ignore_transactions() const { return ignore_transactions_; }
  // Requests of the session's statements not yet answered (closes and cancels, in the background or
  // not, and the clean-ups after client time-outs): the session's delete waits for them, since
  // nothing of a statement may reach the service after its session's delete (which also makes the
  // service refuse a statement close). A request counts until its last transfer has ended, also
  // when the request itself was given up.
  const util::runtime::TaskCount& statement_requests() const { return statement_requests_; }
  // Once the session's close has given up on them (abandon_statement_requests), a request still
  // running stops where it is, retries nothing, one started later sends nothing, and the closes
  // still waiting for their turn are let go of: the session's delete must be the last request of
  // the session's statements.
  void abandon_statement_requests() const;
  // Closes a server statement in the background, counted among statement_requests(), through the
  // session's close lane (the process's, which bounds what background closes hold); a failure is
  // logged at WARN with `failure_warning`. With the statement's close gate, no cancel of it starts
  // from now on, and the DELETE waits for those under way (StatementCloseGate).
  void spawn_statement_close(std::string statement_id, const char* failure_warning, const char* task_name,
                             client::transport::SharedCloseGate gate = nullptr) const;
  // Sends the cancel of a statement through its close gate (nothing once its close has begun),
  // counted among statement_requests(); false when nothing was sent.
  client::transport::Task<bool> cancel_statement(std::string statement_id,
                                                 client::transport::SharedCloseGate gate) const;
  // The same in the background; a failure is logged at WARN with `failure_warning` (nothing when null).
  void spawn_statement_cancel(std::string statement_id, client::transport::SharedCloseGate gate,
                              const char* failure_warning, const char* task_name) const;

  std::atomic<bool>& closed() { return closed_; }
  std::atomic<bool>& autocommit() { return autocommit_; }
  bool is_open() const { return !closed_.load(); }

  // Hands a statement whose client-side query time-out expired to the clean-up limiter
  // (best-effort cancel then close in the background, counted among statement_requests(); nothing
  // for an absent or empty id). With the statement's close gate, the clean-up is its close.
  void dispatch_timeout_cleanup(const std::optional<std::string>& statement_id,
                                client::transport::SharedCloseGate gate = nullptr) const;
  // Counts one request of the session's statements until the pass is let go of.
  client::transport::TransferPass count_statement_request() const;

 private:
  util::runtime::RuntimeHandle runtime_;
  logging::Span span_;
  std::shared_ptr<feature_flags::FeatureFlagResolver> feature_flags_;
  SessionSettings settings_;
  std::string session_id_;
  client::transport::SharedTransport transport_;
  std::shared_ptr<statement::timeout::TimeoutCleanupManager> cleanup_;
  std::shared_ptr<telemetry::runtime::ConnectionTelemetry> telemetry_;
  bool ignore_transactions_;
  client::transport::SharedCloseLane close_lane_;
  util::runtime::TaskCount statement_requests_;
  util::runtime::CancelSignal statement_requests_abandoned_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> autocommit_{true};
};

using SharedSessionInner = std::shared_ptr<SessionInner>;

}  // namespace quorvantel_sql_kernel::session
