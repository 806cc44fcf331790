/*
 * Keeps one token per store and lets one caller at a time renew it. get_or_refresh copies the held
 * token, sorts it by age, then returns it, queues a renewal on the blocking pool or fetches on the
 * spot; callers that find a refresh of a missing or expired token under way go through
 * wait_for_refresh. A new token must be stored before the RefreshGuard ends, because the guard
 * wakes the waiters. slot_mutex covers the token, refresh_mutex the flag and the last error, and
 * no function here holds both at once.
 */
#include "auth/oauth/token_store.h"

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::auth::oauth {

using kernel_error::Error;
using kernel_error::Result;

namespace {

enum class Freshness { Missing, Expired, Stale, Fresh };

// Expiry is tested before staleness, so a token that is both counts as Expired and is fetched
// anew.
Freshness classify(const std::optional<OAuthToken>& token) {
  if (!token) return Freshness::Missing;
  if (token->is_expired()) return Freshness::Expired;
  if (token->is_stale()) return Freshness::Stale;
  return Freshness::Fresh;
}

// Sets the flag when no refresh runs; the caller then owns the refresh.
bool try_begin_refresh(TokenStore::State& state) {
  std::lock_guard lock(state.refresh_mutex);
  if (state.refreshing) return false;
  state.refreshing = true;
  return true;
}

void store_token(TokenStore::State& state, const OAuthToken& token) {
  std::unique_lock lock(state.slot_mutex);
  state.token = token;
}

}  // namespace

RefreshGuard::~RefreshGuard() {
  // A moved-from guard has a null state_ and must not clear a flag that now belongs to the guard
  // it was moved into.
  if (!state_) return;
  {
    std::lock_guard lock(state_->refresh_mutex);
    // Outcome and flag change under one lock, so a waiter that sees refreshing go false also sees
    // the matching last_error. A guard that got neither succeed nor fail, as when fetch throws,
    // records the generic error.
    if (succeeded_) {
      state_->last_error.reset();
    } else {
      state_->last_error = error_ ? std::move(*error_)
                                  : Error::invalid_argument().context(
                                        "token refresh failed: no token available after refresh");
    }
    state_->refreshing = false;
  }
  state_->refresh_done.notify_all();
}

TokenStore::TokenStore(std::chrono::milliseconds wait_limit)
    : state_(std::make_shared<State>()), wait_limit_(wait_limit) {}

Result<OAuthToken> TokenStore::get_or_refresh(TokenFetch fetch) {
  std::optional<OAuthToken> held;
  {
    std::shared_lock lock(state_->slot_mutex);
    held = state_->token;
  }
  switch (classify(held)) {
    case Freshness::Fresh:
      return std::move(*held);
    case Freshness::Stale: {
      if (!try_begin_refresh(*state_)) return std::move(*held);
      // The renewal runs on the blocking pool; the guard travels with the job, so a job that is
      // dropped without running still clears the flag.
      auto guard = std::make_shared<RefreshGuard>(state_);
      // The job captures the shared State and not this, since the store may be destroyed before
      // the job runs.
      util::runtime::blocking_pool().submit([state = state_, guard, fetch = std::move(fetch)]() mutable {
        Result<OAuthToken> fresh = Error::internal();
        try {
          fresh = fetch();
        } catch (const std::exception& e) {
          fresh = Error::internal().format("token refresh failed: {}", e.what());
        }
        if (fresh) {
          store_token(*state, *fresh);
          guard->succeed();
        } else {
          // A failed renewal stays invisible: callers keep the stale token until it expires.
          guard->fail(std::move(fresh).error());
        }
        guard.reset();
      });
      return std::move(*held);
    }
    case Freshness::Missing:
    case Freshness::Expired:
      break;
  }
  if (!try_begin_refresh(*state_)) return wait_for_refresh();
  // On the stack, so the flag is cleared on each return and also when fetch throws; a flag left
  // set would make later callers wait out their limit.
  RefreshGuard guard(state_);
  Result<OAuthToken> fresh = fetch();
  if (!fresh) {
    guard.fail(fresh.error());
    return fresh;
  }
  store_token(*state_, *fresh);
  guard.succeed();
  return fresh;
}

Result<OAuthToken> TokenStore::wait_for_refresh() {
  bool finished = false;
  {
    // A runtime worker that waits hands its queued tasks to a helper meanwhile.
    util::runtime::Runtime::BlockInPlace in_place(util::runtime::Runtime::current());
    std::unique_lock lock(state_->refresh_mutex);
    // The predicate covers spurious wake-ups and a refresh that ended before the wait began.
    finished = state_->refresh_done.wait_for(lock, wait_limit_, [&] { return !state_->refreshing; });
  }
  if (!finished) {
    std::shared_lock lock(state_->slot_mutex);
    if (state_->token && !state_->token->is_expired()) return *state_->token;
    return Error::timeout().with_retryable(false).format(
        "token refresh did not finish within {} seconds",
        std::chrono::duration_cast<std::chrono::seconds>(wait_limit_).count());
  }
  {
    std::lock_guard lock(state_->refresh_mutex);
    if (state_->last_error) return *state_->last_error;
  }
  std::shared_lock lock(state_->slot_mutex);
  if (state_->token) return *state_->token;
  return Error::invalid_argument().context("token refresh failed: no token available after refresh");
}

bool TokenStore::seed_if_empty(const OAuthToken& token) {
  // Check and write share one exclusive lock, so a token stored by a concurrent refresh is not
  // overwritten by an older cached one.
  std::unique_lock lock(state_->slot_mutex);
  if (state_->token) return false;
  state_->token = token;
  return true;
}

std::string TokenStore::debug_string() const {
  std::string token_text = "None";
  {
    std::shared_lock lock(state_->slot_mutex);
    if (state_->token) token_text = "Some(" + state_->token->debug_string() + ")";
  }
  bool refreshing = false;
  {
    std::lock_guard lock(state_->refresh_mutex);
    refreshing = state_->refreshing;
  }
  return "TokenStore { token: " + token_text + ", refreshing: " + (refreshing ? "true" : "false") + " }";
}

}  // namespace quorvantel_sql_kernel::auth::oauth
