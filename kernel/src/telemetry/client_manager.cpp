/*
 * Shares one telemetry client among the sessions of a host by keeping two counts per host, both
 * guarded by one mutex. A session joins when it opens and keeps a lease; finishing the lease
 * lowers the open-session count, and destroying it lowers the lease count and, if finish never
 * ran, the open count too. Clients are flushed or closed outside the lock, from what the manager
 * returned.
 */
#include "telemetry/client_manager.h"

#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::telemetry::manager {

namespace {

// Returns the count from before the decrement, so callers recognise the last one by a result of 1
// or less. A count of 0 stays 0 instead of wrapping round.
std::uint64_t decrement(std::uint64_t& count) {
  const std::uint64_t before = count;
  if (count > 0) --count;
  return before;
}

void start_close(const std::shared_ptr<TelemetryClient>& client) {
  // The client is passed as a parameter, not captured: parameters are kept in the coroutine's
  // frame, while captures would die with the lambda at the end of this statement.
  util::runtime::spawn_detached(
      *client->runtime(),
      [](std::shared_ptr<TelemetryClient> c) -> asio::awaitable<void> {
        auto closing = c->close();
        co_await std::move(closing);
      }(client),
      "telemetry client close");
}

}  // namespace

TelemetryClientManager& TelemetryClientManager::global() {
  // Never destroyed: leases may be disposed of while static destructors run. A forked child has
  // its own: its parent's clients upload on the parent's thread and over the parent's connections.
  static util::runtime::PerProcess<TelemetryClientManager> managers;
  return managers.get();
}

std::shared_ptr<TelemetryClient> TelemetryClientManager::join(
    const std::string& host, const std::function<std::shared_ptr<TelemetryClient>()>& create) {
  std::lock_guard lock(mutex_);
  if (auto it = holders_.find(host); it != holders_.end()) {
    ++it->second.open_sessions;
    ++it->second.leases;
    return it->second.client;
  }
  // Creating under the lock keeps two sessions from both making a client for a new host. The mutex
  // is not recursive, so `create` must not call back into this manager. A null client is not
  // registered, and the next join tries again.
  auto client = create();
  if (client) holders_.emplace(host, TelemetryClientHolder{client, 1, 1});
  return client;
}

std::shared_ptr<TelemetryClient> TelemetryClientManager::release_session(const std::string& host) {
  std::lock_guard lock(mutex_);
  auto it = holders_.find(host);
  if (it == holders_.end()) return nullptr;
  return decrement(it->second.open_sessions) <= 1 ? it->second.client : nullptr;
}

std::pair<TelemetryClientManager::Disposal, std::shared_ptr<TelemetryClient>> TelemetryClientManager::dispose_lease(
    const std::string& host, bool finished) {
  std::lock_guard lock(mutex_);
  auto it = holders_.find(host);
  if (it == holders_.end()) return {Disposal::Nothing, nullptr};
  const std::uint64_t open_before = finished ? 0 : decrement(it->second.open_sessions);
  if (decrement(it->second.leases) < 2) {
    auto client = std::move(it->second.client);
    holders_.erase(it);
    return {Disposal::Close, std::move(client)};
  }
  // With two leases, one finished but still held, dropping the other unfinished takes the open
  // count from 1 to 0 and the leases from 2 to 1: a flush, not a close.
  if (!finished && open_before <= 1) return {Disposal::Flush, it->second.client};
  return {Disposal::Nothing, nullptr};
}

std::optional<TelemetryClientHolder> TelemetryClientManager::holder(const std::string& host) const {
  std::lock_guard lock(mutex_);
  auto it = holders_.find(host);
  if (it == holders_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<TelemetryClient> TelemetryClientLease::finish() {
  if (released_.exchange(true)) return nullptr;
  if (manager_ == nullptr || !host_) return client_;
  return manager_->release_session(*host_);
}

TelemetryClientLease::~TelemetryClientLease() {
  const bool finished = released_.exchange(true);
  if (!client_) return;
  if (manager_ == nullptr || !host_) {
    start_close(client_);
    return;
  }
  // Background tasks start after the manager's lock is released.
  auto [disposal, client] = manager_->dispose_lease(*host_, finished);
  if (disposal == TelemetryClientManager::Disposal::Close) {
    start_close(client);
  } else if (disposal == TelemetryClientManager::Disposal::Flush) {
    client->schedule_flush_bounded();
  }
}

}  // namespace quorvantel_sql_kernel::telemetry::manager
