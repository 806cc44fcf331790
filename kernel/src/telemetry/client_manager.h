#pragma once
// One telemetry client per workspace host, shared by every session on that host. The manager counts
// the sessions still open on each host (the last one to finish flushes the queue) and the leases not
// yet disposed of (the last one removes the client and closes it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "telemetry/telemetry_client.h"

namespace quorvantel_sql_kernel::telemetry::manager {

using client::TelemetryClient;

struct TelemetryClientHolder {
  std::shared_ptr<TelemetryClient> client;
  std::uint64_t open_sessions = 1;
  std::uint64_t leases = 1;
};

class TelemetryClientManager {
 public:
  // The process-wide manager (never destroyed).
  static TelemetryClientManager& global();

  // The host's client for a new session: the existing one (both counts raised), or the one `create`
  // makes, which is then registered with both counts at 1. `create` runs under the manager's lock
  // and may give null (the session then gets none).
  std::shared_ptr<TelemetryClient> join(const std::string& host,
                                        const std::function<std::shared_ptr<TelemetryClient>()>& create);
  // A session finished: its open count goes down; gives the client when it was the last open session.
  std::shared_ptr<TelemetryClient> release_session(const std::string& host);

  // What the disposal of a lease asks for.
  enum class Disposal : std::uint8_t { Nothing, Flush, Close };
  // A lease is disposed of (`finished`: its session already ran finish). The client comes with Flush
  // and Close; Close also removed it from the map.
  std::pair<Disposal, std::shared_ptr<TelemetryClient>> dispose_lease(const std::string& host, bool finished);

  // The holder's counts, for tests and diagnostics.
  std::optional<TelemetryClientHolder> holder(const std::string& host) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TelemetryClientHolder> holders_;
};

// A session's share of its host's client.
class TelemetryClientLease {
 public:
  TelemetryClientLease(std::optional<std::string> host, std::shared_ptr<TelemetryClient> client,
                       TelemetryClientManager* manager)
      : host_(std::move(host)), client_(std::move(client)), manager_(manager) {}
  ~TelemetryClientLease();
  TelemetryClientLease(const TelemetryClientLease&) = delete;
  TelemetryClientLease& operator=(const TelemetryClientLease&) = delete;

  const std::shared_ptr<TelemetryClient>& client() const { return client_; }
  // Marks the session finished; the client to flush now, or null (another session still runs on
  // the host, or it was finished before).
  std::shared_ptr<TelemetryClient> finish();

 private:
  std::optional<std::string> host_;
  std::shared_ptr<TelemetryClient> client_;
  TelemetryClientManager* manager_;
  std::atomic<bool> released_{false};
};

}  // namespace quorvantel_sql_kernel::telemetry::manager
