/*
 * Keeps flag sets per workspace in memory and fetches them over HTTP, with two ways in. A first
 * lookup goes through get_or_fetch: the caller that creates the in-flight record starts a detached
 * task, and callers that find no entry wait on that record. A stale entry goes through refresh,
 * which holds a per-key permit while it rechecks, fetches and replaces. One mutex guards the three
 * maps and is released before any co_await.
 */
#include "feature_flags/feature_flag_cache.h"

#include "client/http/connection_client.h"
#include "feature_flags/resolver.h"
#include "util/runtime/fork_safety.h"

namespace quorvantel_sql_kernel::feature_flags {

namespace rt = util::runtime;
using kernel_error::Error;
using kernel_error::Result;

// Shared by the waiters and the fetch task, so it outlives its slot in `inflight_`. `mutex` guards
// `outcome`, which stays empty until the fetch has ended.
struct FeatureFlagCache::Inflight {
  rt::CancelSignal done;
  std::mutex mutex;
  std::optional<Result<CachedFeatureFlags>> outcome;
};

namespace {

struct ProcessCache {
  std::shared_ptr<FeatureFlagCache> cache = std::make_shared<FeatureFlagCache>();
};

}  // namespace

std::shared_ptr<FeatureFlagCache> FeatureFlagCache::global_cache() {
  // Never destroyed: sessions may still open while static destructors run. A forked child has its
  // own: a fetch its parent had in flight would never end there.
  static rt::PerProcess<ProcessCache> caches;
  return caches.get().cache;
}

// Returns a copy, so the result stays valid after the lock is released and the entry replaced; the
// flag map behind it is shared, not duplicated.
std::optional<CachedFeatureFlags> FeatureFlagCache::get(const WorkspaceKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void FeatureFlagCache::insert(const WorkspaceKey& key, CachedFeatureFlags entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, std::move(entry));
}

rt::Awaitable<Result<CachedFeatureFlags>> FeatureFlagCache::fetch(
    std::shared_ptr<const client::http::HttpConnectionClient> connection, client::http::HttpRequest request) {
  auto sending = connection->send(std::move(request));
  client::http::SendOutcome sent = co_await std::move(sending);
  if (auto* failure = std::get_if<client::http::TransportError>(&sent)) {
    Error error = failure->is_timeout() ? Error::timeout() : Error::network_error();
    co_return std::move(error).with_retryable(true).context("connector-service feature-flag GET failed: " +
                                                            failure->full_text());
  }
  auto& response = std::get<client::http::HttpResponse>(sent);
  if (response.status < 200 || response.status > 299) {
    co_return Error::from_http_status(response.status)
        .context("connector-service feature-flag GET returned HTTP " + std::to_string(response.status));
  }
  constexpr std::string_view kDecodeFailure = "failed to decode connector-service feature-flag response: ";
  if (response.body_error) {
    // The body error is plain text, so a time-out is recognised by its wording. It is retryable;
    // any other broken body counts as data loss and is not.
    const bool timed_out = response.body_error->find("timed out") != std::string::npos;
    Error error = timed_out ? Error::timeout().with_retryable(true) : Error::data_loss().with_retryable(false);
    co_return std::move(error).context(std::string(kDecodeFailure) + *response.body_error);
  }
  auto decoded = decode_response(response.body);
  if (!decoded.ok()) co_return Error::data_loss().with_retryable(false).context(std::string(kDecodeFailure) + decoded.error());
  co_return CachedFeatureFlags::make(std::move(decoded.value().flags), response_ttl(decoded.value().ttl_seconds));
}

rt::Awaitable<Result<FeatureFlagValues>> FeatureFlagCache::get_or_fetch(
    WorkspaceKey key, std::shared_ptr<const client::http::HttpConnectionClient> connection,
    client::http::HttpRequest request) {
  std::shared_ptr<Inflight> inflight;
  bool starter = false;
  {
    std::lock_guard lock(mutex_);
    // A fetch may have finished since the caller's own lookup. The entry is returned whatever its
    // age; values() sends stale ones to refresh instead.
    if (auto it = entries_.find(key); it != entries_.end()) co_return it->second.flags;
    // Checking the entry and claiming the slot happen under one lock, so of several concurrent
    // callers just one finds the slot empty and becomes the starter.
    auto& slot = inflight_[key];
    if (!slot) {
      slot = std::make_shared<Inflight>();
      starter = true;
    }
    inflight = slot;
  }
  if (starter) {
    rt::Executor executor = co_await asio::this_coro::executor;
    // The state is passed as parameters, not captures: a coroutine keeps its parameters in its own
    // frame, while captures would die with the temporary lambda.
    rt::spawn_detached(
        executor,
        [](std::shared_ptr<FeatureFlagCache> cache, WorkspaceKey fetch_key, std::shared_ptr<Inflight> flight,
           std::shared_ptr<const client::http::HttpConnectionClient> fetch_connection,
           client::http::HttpRequest fetch_request) -> rt::Awaitable<void> {
          auto fetching = FeatureFlagCache::fetch(std::move(fetch_connection), std::move(fetch_request));
          Result<CachedFeatureFlags> fetched = co_await std::move(fetching);
          {
            // Entry and slot change in one locked step, so a new caller sees either the running
            // fetch or its stored result and starts no second one. After a failure both are absent
            // and the next caller fetches afresh.
            std::lock_guard lock(cache->mutex_);
            if (fetched) cache->entries_.insert_or_assign(fetch_key, *fetched);
            cache->inflight_.erase(fetch_key);
          }
          {
            std::lock_guard lock(flight->mutex);
            flight->outcome.emplace(std::move(fetched));
          }
          // Cancelling here means finished: it wakes the waiters, so it must come after the
          // outcome is stored.
          flight->done.cancel();
        }(shared_from_this(), key, inflight, std::move(connection), std::move(request)),
        "feature-flag fetch");
  }
  auto waiting = inflight->done.wait();
  co_await std::move(waiting);
  std::lock_guard lock(inflight->mutex);
  if (!inflight->outcome) co_return Error::internal().context("feature-flag fetch ended without an outcome");
  if (!*inflight->outcome) co_return inflight->outcome->error();
  co_return inflight->outcome->value().flags;
}

std::shared_ptr<rt::AsyncPermit> FeatureFlagCache::refresh_permit(const WorkspaceKey& key) {
  std::lock_guard lock(mutex_);
  // A permit is made on first use and never removed, so refreshes of one key contend for the same
  // object.
  auto& slot = refresh_permits_[key];
  if (!slot) slot = rt::AsyncPermit::make();
  return slot;
}

rt::Awaitable<FeatureFlagValues> FeatureFlagCache::refresh(WorkspaceKey key,
                                                           std::shared_ptr<const FeatureFlagResolver> resolver) {
  auto waiting = rt::AsyncPermit::acquire(refresh_permit(key));
  // `hold` lives to the end of the coroutine, so the permit covers the recheck, the fetch and the
  // insert.
  rt::AsyncPermit::Hold hold = co_await std::move(waiting);
  std::optional<CachedFeatureFlags> current = get(key);
  if (current && current->is_fresh()) co_return current->flags;  // refreshed by another session meanwhile
  const FeatureFlagValues stale = current ? current->flags : FeatureFlagValues();
  auto request = resolver->authenticated_request();
  if (!request) {
    resolver->warn_fetch_failure(request.error());
    co_return stale;
  }
  auto fetching = fetch(resolver->connection(), std::move(*request));
  Result<CachedFeatureFlags> fetched = co_await std::move(fetching);
  // On failure the entry keeps its old expiry, so it stays stale and a later caller tries again.
  if (!fetched) {
    resolver->warn_fetch_failure(fetched.error());
    co_return stale;
  }
  insert(key, *fetched);
  co_return fetched->flags;
}

}  // namespace quorvantel_sql_kernel::feature_flags
