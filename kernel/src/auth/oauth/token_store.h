#pragma once
// The per-provider holder of an OAuth token. It hands out the held token while it is fresh, renews a
// stale one in the background while still handing it out, and fetches a missing or expired one on the
// calling thread; only one refresh runs per store at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "auth/oauth/token.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::auth::oauth {

// A one-shot token request. It may run on another thread after the caller has returned (background
// renewal), so it owns everything it needs.
using TokenFetch = std::function<kernel_error::Result<OAuthToken>()>;

// How long a caller waits for another caller's refresh of a missing or expired token by default.
inline constexpr std::chrono::seconds kDefaultRefreshWaitLimit{300};

class TokenStore {
 public:
  // `wait_limit` bounds how long a caller waits for another caller's refresh; a browser sign-in
  // provider passes its callback time-out plus room for the token request.
  explicit TokenStore(std::chrono::milliseconds wait_limit = kDefaultRefreshWaitLimit);

  // The held token when fresh; the held token while starting a background renewal when stale; else a
  // new token from `fetch` on this thread (its error unchanged). When another caller is already
  // refreshing a missing or expired token, waits for it (see wait_for_refresh).
  kernel_error::Result<OAuthToken> get_or_refresh(TokenFetch fetch);

  // Waits (at most the wait limit) until the running refresh ends, then gives the held token when it
  // is not expired, else the refresh's error: a waiter never gets a token that is already expired.
  kernel_error::Result<OAuthToken> wait_for_refresh();

  // Puts `token` into an empty store (a token loaded from the cache); a store that holds a token
  // already keeps it. True when the token was stored.
  bool seed_if_empty(const OAuthToken& token);

  // "TokenStore { token: ..., refreshing: ... }" with the token redacted.
  std::string debug_string() const;

  // Shared with background renewals, which may outlive the call that started them.
  struct State {
    mutable std::shared_mutex slot_mutex;
    std::optional<OAuthToken> token;

    std::mutex refresh_mutex;
    std::condition_variable refresh_done;
    bool refreshing = false;
    // The error of the last refresh that failed, cleared by the next success.
    std::optional<kernel_error::Error> last_error;
  };

 private:
  std::shared_ptr<State> state_;
  std::chrono::milliseconds wait_limit_;
};

// Clears the store's refreshing flag, records the outcome and wakes the waiters when the refresh that
// set the flag ends, however it ends (including a job dropped without running).
class RefreshGuard {
 public:
  explicit RefreshGuard(std::shared_ptr<TokenStore::State> state) : state_(std::move(state)) {}
  RefreshGuard(RefreshGuard&&) noexcept = default;
  RefreshGuard& operator=(RefreshGuard&&) = delete;
  RefreshGuard(const RefreshGuard&) = delete;
  ~RefreshGuard();

  void fail(kernel_error::Error error) { error_ = std::move(error); }
  void succeed() { succeeded_ = true; }

 private:
  std::shared_ptr<TokenStore::State> state_;
  std::optional<kernel_error::Error> error_;
  bool succeeded_ = false;
};

}  // namespace quorvantel_sql_kernel::auth::oauth
