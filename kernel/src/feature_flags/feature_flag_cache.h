#pragma once
// The process-wide cache of workspace feature flags. An entry stays for the life of the process and
// is only ever replaced; whether it may be used is judged by its expiry, never by the cache.
// Concurrent first lookups of a workspace share one fetch; refreshes of a stale entry run one at a
// time per workspace.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/http/http_request.h"
#include "feature_flags/flag_values.h"
#include "kernel_error/result.h"
#include "util/runtime/async_permit.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::http {
class HttpConnectionClient;
}

namespace quorvantel_sql_kernel::feature_flags {

class FeatureFlagResolver;

// The workspace a flag set belongs to: the organisation id when the session has one, else the
// canonical host.
struct WorkspaceKey {
  enum class Kind : std::uint8_t { Id, Host };
  Kind kind = Kind::Host;
  std::string text;

  auto operator<=>(const WorkspaceKey&) const = default;
  bool operator==(const WorkspaceKey&) const = default;
};

class FeatureFlagCache : public std::enable_shared_from_this<FeatureFlagCache> {
 public:
  // The one cache of the process, created on first use and never destroyed.
  static std::shared_ptr<FeatureFlagCache> global_cache();

  std::optional<CachedFeatureFlags> get(const WorkspaceKey& key) const;

  // Sends the request once (no retry) and decodes the answer.
  static util::runtime::Awaitable<kernel_error::Result<CachedFeatureFlags>> fetch(
      std::shared_ptr<const client::http::HttpConnectionClient> connection, client::http::HttpRequest request);

  // The entry's flags, fetching them when there is none. Concurrent callers of one key share one
  // fetch and its outcome; a failed fetch inserts nothing. The fetch runs as a task of its own, so
  // a caller that stops waiting does not stop it for the others.
  util::runtime::Awaitable<kernel_error::Result<FeatureFlagValues>> get_or_fetch(
      WorkspaceKey key, std::shared_ptr<const client::http::HttpConnectionClient> connection,
      client::http::HttpRequest request);

  // Brings a stale entry up to date, one refresh per key at a time: an entry found fresh by then
  // stays; otherwise a new fetch replaces it. Any failure is warned about through the resolver and
  // the stale flags are kept and returned.
  util::runtime::Awaitable<FeatureFlagValues> refresh(WorkspaceKey key, std::shared_ptr<const FeatureFlagResolver> resolver);

  void insert(const WorkspaceKey& key, CachedFeatureFlags entry);

  struct Inflight;

 private:
  std::shared_ptr<util::runtime::AsyncPermit> refresh_permit(const WorkspaceKey& key);

  mutable std::mutex mutex_;
  std::map<WorkspaceKey, CachedFeatureFlags> entries_;
  std::map<WorkspaceKey, std::shared_ptr<Inflight>> inflight_;
  std::map<WorkspaceKey, std::shared_ptr<util::runtime::AsyncPermit>> refresh_permits_;
};

}  // namespace quorvantel_sql_kernel::feature_flags
