/*
 * Connects a session to the telemetry client it may share with other sessions.
 * TelemetryRuntime::from_config builds the session context and an exporter, joins the client
 * stored under client_key and returns a connection telemetry that holds a lease on it, or the
 * no-op form. From then on each reported operation or statement becomes one numbered log in the
 * client's queue, and finish ends the lease and may flush. The runtime is fetched only when a new
 * client has to be created.
 */
#include "telemetry/telemetry_runtime.h"

#include <cstdlib>
#include <mutex>

#include "client/http/http_client.h"
#include "telemetry/circuit_breaker.h"
#include "telemetry/events.h"
#include "telemetry/exporter.h"
#include "telemetry/log_builder.h"
#include "telemetry/session_description.h"
#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::telemetry::runtime {

namespace rt = util::runtime;

void RealConnectionTelemetry::emit(std::optional<std::string> statement_id, models::SqlExecutionEvent event,
                                   Latency latency, const kernel_error::Error* error) {
  // The increment is atomic, so logs emitted by several threads get distinct numbers, starting at
  // 1 for each session.
  const std::uint64_t number = next_event_number_.fetch_add(1);
  lease_->client()->enqueue(build_log(*context_, number, std::move(statement_id), std::move(event), latency, error));
}

void RealConnectionTelemetry::emit_operation(models::OperationType operation, Latency latency,
                                             const kernel_error::Error* error) {
  emit(std::nullopt, operation_event(operation), latency, error);
}

void RealConnectionTelemetry::emit_statement_operation(std::unique_ptr<StatementOperationRecord> record,
                                                       Latency latency, const kernel_error::Error* error) {
  if (!record) return;
  emit(record->statement_id, statement_event(*record), latency, error);
}

asio::awaitable<void> RealConnectionTelemetry::finish() {
  std::shared_ptr<client::TelemetryClient> client = lease_->finish();
  // No client comes back when this session is not the one that has to flush.
  if (!client) co_return;
  // The pointer is a parameter, so the coroutine frame keeps the client alive until the flush
  // ends.
  auto bounded = [](std::shared_ptr<client::TelemetryClient> c) -> asio::awaitable<void> {
    auto flushing = c->flush_with_timeout();
    co_await std::move(flushing);
  }(client);
  auto running = client->run_on_runtime(std::move(bounded));
  co_await std::move(running);
}

namespace {

// Kept until the process ends once built: uploads may be in flight while static destructors run.
// A forked child builds its own: its parent's telemetry thread is gone.
struct TelemetryRuntimeSlot {
  std::mutex mutex;
  rt::RuntimeHandle runtime;
};
rt::PerProcess<TelemetryRuntimeSlot> g_telemetry_runtime;

}  // namespace

kernel_error::Result<rt::RuntimeHandle> TelemetryRuntime::get() {
  TelemetryRuntimeSlot& slot = g_telemetry_runtime.get();
  std::lock_guard lock(slot.mutex);
  // Tested under the lock, so concurrent first callers build one runtime between them.
  if (slot.runtime) return slot.runtime;
  rt::RuntimeOptions options;
  options.worker_threads = 1;
  options.stack_size = rt::stack_size_from_env_value(std::getenv(rt::kMinStackEnv));
  options.thread_name = kTelemetryThreadName;
  auto built = rt::Runtime::build(std::move(options));
  if (!built) return std::move(built).error();
  slot.runtime = std::move(*built);
  // At exit the telemetry thread stops before the static objects it may touch are destroyed; logs
  // not yet uploaded then are dropped, as they would be by any exit. Only the exiting process's
  // own thread is stopped: a forked child that exits never joins its parent's.
  std::atexit([] {
    // std::atexit takes a plain function pointer, so the lambda captures nothing and looks the
    // runtime up again.
    if (auto& runtime = g_telemetry_runtime.get().runtime) runtime->shutdown();
  });
  return slot.runtime;
}

// Absent and set values must give different text. An unset flag is "-" and a false one "0"; an
// unset text is "-" and a set one gets a leading "+", so an empty text is "+" and the text "-" is
// "+-". With allow_self_signed true and allow_hostname_mismatch unset, the flags read "1-". The
// same key also selects the circuit breaker, so a field added here separates breakers as well as
// clients.
std::string client_key(const std::string& host, const http::QuorvantelHttpClient& http_client) {
  const auto& c = http_client.config();
  const auto flag = [](const std::optional<bool>& v) { return v ? (*v ? "1" : "0") : "-"; };
  const auto text = [](const std::optional<std::string>& v) { return v ? "+" + *v : std::string("-"); };
  std::string key = host;
  key += '\n';
  key += flag(c.tls.allow_self_signed);
  key += flag(c.tls.allow_hostname_mismatch);
  key += text(c.tls.trusted_certificate_path) + '\n' + text(c.tls.trusted_certificate_pem) + '\n';
  key += text(c.tls.client_cert_pem) + '\n';
  key += text(c.proxy.url) + '\n' + text(c.proxy.username) + '\n' + text(c.proxy.bypass_hosts) + '\n';
  key += text(c.org_id);
  return key;
}

std::shared_ptr<ConnectionTelemetry> TelemetryRuntime::from_config(
    const config::TelemetryConfig& config, const config::ConnectionTarget& target, const config::AuthConfig& auth,
    const std::optional<config::DriverSystemConfiguration>& system_configuration,
    std::shared_ptr<http::QuorvantelHttpClient> http_client, std::string session_id) {
  // A batch size of 0 would make each log ask for a flush, and a zero interval would make the
  // periodic loop run without a pause. The null check has to come before client_key, which
  // dereferences http_client.
  if (config.enabled != true || config.batch_size == 0 || config.flush_interval.count() <= 0 ||
      config.close_flush_timeout.count() <= 0 || !http_client) {
    return noop_connection_telemetry();
  }
  const AuthDescription auth_description = describe_auth(auth);
  auto context = std::make_shared<TelemetrySessionContext>();
  context->session_id = std::move(session_id);
  context->auth_type = auth_description.auth_type;
  context->system_configuration = merge_system_configuration(default_system_configuration(), system_configuration);
  context->driver_connection_params = connection_parameters(target, auth_description);
  context->workspace_id = parse_workspace_id(target.org_id);

  const std::string& host = target.base_url;
  const std::string key = client_key(host, *http_client);
  // Made before the join because the factory below captures it; when the key already has a client,
  // this exporter goes unused.
  exporter::SharedExporter exporter =
      std::make_shared<quorvantel::QuorvantelTelemetryExporter>(host, http_client, false, config.close_flush_timeout);
  // A zero threshold or a timeout that is not positive leaves the plain exporter in place even
  // with the breaker enabled.
  if (config.circuit_breaker_enabled && config.circuit_breaker_threshold != 0 &&
      config.circuit_breaker_timeout.count() > 0) {
    auto breaker = circuit_breaker::shared_breaker(
        key, circuit_breaker::CircuitBreakerConfig{config.circuit_breaker_timeout, config.circuit_breaker_threshold});
    exporter = std::make_shared<circuit_breaker::CircuitBreakerTelemetryExporter>(host, std::move(exporter),
                                                                                   std::move(breaker));
  }

  auto& manager = manager::TelemetryClientManager::global();
  // The factory captures locals by reference, so it has to run inside join and not after
  // from_config returns.
  auto client = manager.join(key, [&]() -> std::shared_ptr<client::TelemetryClient> {
    auto runtime = TelemetryRuntime::get();
    if (!runtime) {
      debug_event(kClientTarget, "failed to create telemetry runtime; disabling telemetry",
                  {logging::field("error", runtime.error())});
      // Null travels back through join to the check below, which turns it into the no-op form.
      return nullptr;
    }
    return client::TelemetryClient::create(*runtime, exporter, config);
  });
  if (!client) return noop_connection_telemetry();
  auto lease = std::make_unique<manager::TelemetryClientLease>(key, std::move(client), &manager);
  return std::make_shared<RealConnectionTelemetry>(std::move(lease), std::move(context));
}

}  // namespace quorvantel_sql_kernel::telemetry::runtime
