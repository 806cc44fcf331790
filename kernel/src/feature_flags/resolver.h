#pragma once
// Reading a workspace's feature flags at session open: the resolver keys the process-wide cache by
// the workspace, brings the entry up to date (a fresh entry costs nothing; otherwise one
// authenticated GET to the session's own host, bounded by a time limit) and reads typed values.
// Failures never fail the session: they are logged and the stale flags, or none, are used.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/http/http_request.h"
#include "feature_flags/client_identity.h"
#include "feature_flags/feature_flag_cache.h"
#include "kernel_error/result.h"
#include "util/json/json_reader.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::http {
class QuorvantelHttpClient;
class HttpConnectionClient;
}  // namespace quorvantel_sql_kernel::client::http

namespace quorvantel_sql_kernel::feature_flags {

// A JSON type a flag value can be read as: its name for the log and how one value of it is read.
template <class T>
struct FlagJsonType {
  std::string_view name;
  T (*read)(util::json::ValueReader&);
};
inline constexpr FlagJsonType<bool> kJsonBoolean{"boolean", [](util::json::ValueReader& r) { return r.read_bool(); }};

// The flag that switches a session's telemetry on or off when its configuration leaves that open.
inline constexpr std::string_view kTelemetryFlag = "quorvantel.partnerplatform.clientConfigsFeatureFlags.enableTelemetryForKernel";

class FeatureFlagResolver : public std::enable_shared_from_this<FeatureFlagResolver> {
 public:
  static std::shared_ptr<FeatureFlagResolver> create(std::string_view host,
                                                     std::shared_ptr<client::http::QuorvantelHttpClient> http_client,
                                                     ClientIdentity identity,
                                                     std::shared_ptr<FeatureFlagCache> cache = FeatureFlagCache::global_cache());

  // The smaller of the HTTP client's request time-out and 5 seconds.
  std::chrono::milliseconds request_timeout() const;
  // The GET of the flags, with the client's custom headers (less the managed ones), its credentials
  // and the organisation id; sent once, never retried.
  kernel_error::Result<client::http::HttpRequest> authenticated_request() const;
  // The workspace's flags, brought up to date as far as possible; never fails.
  util::runtime::Awaitable<FeatureFlagValues> values() const;
  // A flag's value when the cache has one of the wanted JSON type (stale entries still answer);
  // another type is logged at DEBUG and treated as absent.
  template <class T>
  std::optional<T> get_typed(std::string_view name, const FlagJsonType<T>& type) const {
    std::optional<std::string> text = flag_text(name);
    if (!text) return std::nullopt;
    auto parsed = util::json::read_whole<T>(*text, type.read);
    if (!parsed.ok()) {
      log_wrong_type(name, type.name, parsed.error());
      return std::nullopt;
    }
    return std::move(parsed).value();
  }
  std::optional<bool> get_bool(std::string_view name) const { return get_typed(name, kJsonBoolean); }
  void warn_fetch_failure(const kernel_error::Error& error) const;

  const std::string& host() const { return host_; }
  std::shared_ptr<const client::http::HttpConnectionClient> connection() const;
  // Names the host, the client kind and the workspace key only.
  std::string debug_string() const;

  struct PrivateTag {};
  FeatureFlagResolver(PrivateTag, std::string host, WorkspaceKey key, ClientIdentity identity,
                      std::shared_ptr<client::http::QuorvantelHttpClient> http_client,
                      std::shared_ptr<FeatureFlagCache> cache);

 private:
  // The value text of a flag in the workspace's entry, fresh or stale.
  std::optional<std::string> flag_text(std::string_view name) const;
  static void log_wrong_type(std::string_view name, std::string_view expected_type, const std::string& error);

  std::string host_;
  WorkspaceKey workspace_key_;
  ClientIdentity identity_;
  std::shared_ptr<client::http::QuorvantelHttpClient> http_client_;
  std::shared_ptr<FeatureFlagCache> cache_;
};

}  // namespace quorvantel_sql_kernel::feature_flags
