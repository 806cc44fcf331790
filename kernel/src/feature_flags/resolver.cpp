/*
 * Gives one session its view of the workspace's flags on top of the shared cache. create fixes the
 * workspace key; values() is then awaited to bring the entry up to date: a fresh one returns at
 * once, a stale one goes to the cache's refresh, and a missing one starts or joins a shared fetch
 * under a time limit. The typed getters send nothing and read whatever entry the cache holds, so
 * values() should come first.
 */
#include "feature_flags/resolver.h"

#include <algorithm>

#include "client/http/connection_client.h"
#include "client/http/http_client.h"
#include "feature_flags/flag_url.h"
#include "logging/log.h"
#include "util/json/json_reader.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::feature_flags {

namespace rt = util::runtime;
using kernel_error::Error;
using kernel_error::Result;

// An instance must be owned by a shared_ptr, because values() calls shared_from_this; create sees
// to that. make_shared needs a public constructor, and the tag argument marks it as meant for
// create.
FeatureFlagResolver::FeatureFlagResolver(PrivateTag, std::string host, WorkspaceKey key, ClientIdentity identity,
                                         std::shared_ptr<client::http::QuorvantelHttpClient> http_client,
                                         std::shared_ptr<FeatureFlagCache> cache)
    : host_(std::move(host)),
      workspace_key_(std::move(key)),
      identity_(std::move(identity)),
      http_client_(std::move(http_client)),
      cache_(std::move(cache)) {}

std::shared_ptr<FeatureFlagResolver> FeatureFlagResolver::create(
    std::string_view host, std::shared_ptr<client::http::QuorvantelHttpClient> http_client, ClientIdentity identity,
    std::shared_ptr<FeatureFlagCache> cache) {
  std::string canonical = canonical_host(host);
  const auto& org_id = http_client->config().org_id;
  // A blank organisation id counts as absent, and the canonical host becomes the key. With an id,
  // sessions that reach the workspace under different host names share one entry.
  WorkspaceKey key = org_id && !util::is_blank(*org_id) ? WorkspaceKey{WorkspaceKey::Kind::Id, *org_id}
                                                        : WorkspaceKey{WorkspaceKey::Kind::Host, canonical};
  return std::make_shared<FeatureFlagResolver>(PrivateTag{}, std::move(canonical), std::move(key), std::move(identity),
                                               std::move(http_client), std::move(cache));
}

// A configured 30 s gives 5 s, and 2 s stays 2 s. The limit applies to the request itself and, in
// values(), to the whole wait for a first fetch.
std::chrono::milliseconds FeatureFlagResolver::request_timeout() const {
  return std::min<std::chrono::milliseconds>(http_client_->config().request_timeout, std::chrono::seconds(5));
}

std::shared_ptr<const client::http::HttpConnectionClient> FeatureFlagResolver::connection() const {
  return http_client_->connection_client();
}

Result<client::http::HttpRequest> FeatureFlagResolver::authenticated_request() const {
  KERNEL_TRY_ASSIGN(std::string url, feature_flags_url(host_, identity_));
  client::http::HttpRequestBuilder builder(client::http::HttpMethod::Get, std::move(url));
  builder.timeout(request_timeout());
  const auto& config = http_client_->config();
  for (const auto& [name, value] : config.custom_headers) {
    // These two are skipped in any letter case, because the session's own credentials and
    // organisation id are added further down and a custom value could otherwise stand beside them.
    if (util::equals_ignore_ascii_case(name, "authorization") || util::equals_ignore_ascii_case(name, "x-quorvantel-org-id")) {
      continue;
    }
    builder.header(name, value);
  }
  KERNEL_TRY_ASSIGN(std::string authorization, http_client_->auth_header());
  builder.header("Authorization", std::move(authorization));
  KERNEL_TRY_ASSIGN(auto extra, http_client_->auth_extra_headers());
  for (auto& [name, value] : extra) builder.header(std::move(name), std::move(value));
  if (config.org_id) builder.header("x-quorvantel-org-id", *config.org_id);
  KERNEL_TRY_ASSIGN(client::http::HttpRequest request, builder.build());
  // Everything here stays with the session's own host: a redirect elsewhere drops it.
  for (auto& header : request.headers) header.origin_bound = true;
  return request;
}

rt::Awaitable<FeatureFlagValues> FeatureFlagResolver::values() const {
  std::optional<CachedFeatureFlags> entry = cache_->get(workspace_key_);
  if (entry && entry->is_fresh()) co_return entry->flags;
  if (entry) {
    // refresh yields flags even when its fetch fails, so this path has no error to handle.
    auto refreshing = cache_->refresh(workspace_key_, shared_from_this());
    co_return co_await std::move(refreshing);
  }
  // Built before it is known whether a fetch is needed: a caller that joins a running fetch does
  // not use its own request. If it cannot be built, the cache is not asked at all.
  auto request = authenticated_request();
  if (!request) {
    warn_fetch_failure(request.error());
    co_return FeatureFlagValues();
  }
  const auto limit = request_timeout();
  auto fetching = cache_->get_or_fetch(workspace_key_, connection(), std::move(*request));
  // The limit also covers waiting for a fetch that another session started. Giving up ends only
  // this wait; the detached task goes on and can still fill the cache, so a later getter may find
  // flags after values() returned none.
  auto racing = rt::race_timeout(std::move(fetching), limit);
  auto raced = co_await std::move(racing);
  // There are two layers: the outer one is empty on time-out, the inner one holds the fetch's own
  // success or error.
  if (!raced) {
    warn_fetch_failure(Error::timeout().format("feature-flag fetch did not complete within {} ms", limit.count()));
    co_return FeatureFlagValues();
  }
  if (!*raced) {
    warn_fetch_failure(raced->error());
    co_return FeatureFlagValues();
  }
  co_return std::move(**raced);
}

// The text is copied out, since the view from get points into the map held by the local `entry`,
// which may be its last owner if the cache has replaced the entry meanwhile.
std::optional<std::string> FeatureFlagResolver::flag_text(std::string_view name) const {
  std::optional<CachedFeatureFlags> entry = cache_->get(workspace_key_);
  if (!entry) return std::nullopt;
  std::optional<std::string_view> text = entry->flags.get(name);
  if (!text) return std::nullopt;
  return std::string(*text);
}

void FeatureFlagResolver::log_wrong_type(std::string_view name, std::string_view expected_type,
                                         const std::string& error) {
  KERNEL_LOG_DEBUG("feature-flag value has the wrong JSON type; using the consumer default",
                   logging::field("flag_name", name), logging::field("expected_type", expected_type),
                   logging::field("error", error));
}

// FeatureFlagCache::refresh calls this as well as values(), so it has to stay public.
void FeatureFlagResolver::warn_fetch_failure(const Error& error) const {
  KERNEL_LOG_WARN("feature-flag fetch failed; using defaults or stale values",
                  logging::field("client_type", display_text(identity_.client_type)),
                  logging::field("error", error.to_string()));
}

std::string FeatureFlagResolver::debug_string() const {
  return "FeatureFlagResolver { host: " + util::debug_quoted(host_) + ", client_type: " +
         std::string(display_text(identity_.client_type)) + ", workspace_key: " +
         (workspace_key_.kind == WorkspaceKey::Kind::Id ? "Id(" : "Host(") + util::debug_quoted(workspace_key_.text) +
         ") }";
}

}  // namespace quorvantel_sql_kernel::feature_flags
