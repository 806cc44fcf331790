// The token store: fresh tokens without fetching, stale tokens renewed in the background, missing or
// expired ones fetched once for all concurrent callers, and waiters that see the refresh's error
// instead of an expired token, within a bounded wait.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "auth/oauth/token_store.h"
#include "eventually.h"

namespace quorvantel_sql_kernel::auth::oauth {
namespace {

using kernel_error::Error;
using kernel_error::Result;

OAuthToken token_with(std::string access, std::int64_t lifetime, std::int64_t stale = 1200) {
  OAuthToken token = OAuthToken::make(std::move(access), "bearer", lifetime, std::nullopt, {});
  token.stale_threshold_seconds = stale;
  return token;
}

TokenFetch returning(OAuthToken token, std::atomic<int>* calls = nullptr) {
  return [token, calls]() -> Result<OAuthToken> {
    if (calls) ++*calls;
    return token;
  };
}

TEST(TokenStoreTest, FreshIsReturnedExpiredIsRefetched) {
  TokenStore store;
  std::atomic<int> calls{0};
  EXPECT_EQ(store.get_or_refresh(returning(token_with("a", 3600), &calls))->access_token, "a");
  EXPECT_EQ(store.get_or_refresh(returning(token_with("b", 3600), &calls))->access_token, "a");
  EXPECT_EQ(calls, 1);

  // A seeded token that is already expired is kept as it is, and the next call refreshes on its own
  // thread.
  TokenStore seeded;
  EXPECT_EQ(seeded.get_or_refresh(returning(token_with("old", 10)))->access_token, "old");
  EXPECT_EQ(seeded.get_or_refresh(returning(token_with("new", 3600)))->access_token, "new");
}

TEST(TokenStoreTest, FailedFetchLeavesTheStoreAsItWas) {
  TokenStore store;
  auto failed = store.get_or_refresh([]() -> Result<OAuthToken> { return Error::unauthenticated().context("nope"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "nope");
  EXPECT_EQ(store.get_or_refresh(returning(token_with("a", 3600)))->access_token, "a");
  EXPECT_NE(store.debug_string().find("refreshing: false"), std::string::npos);
  EXPECT_EQ(store.debug_string().find("\"a\""), std::string::npos);
}

TEST(TokenStoreTest, StaleTokenIsServedWhileOneBackgroundRenewalRuns) {
  TokenStore store;
  ASSERT_TRUE(store.get_or_refresh(returning(token_with("stale", 3600, 4000))));
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> calls{0};
  auto slow = [&calls, gate]() -> Result<OAuthToken> {
    ++calls;
    gate.wait();
    return token_with("renewed", 3600);
  };
  EXPECT_EQ(store.get_or_refresh(slow)->access_token, "stale");
  EXPECT_EQ(store.get_or_refresh(slow)->access_token, "stale");  // renewal already running
  release.set_value();
  EXPECT_TRUE(quorvantel::testing::eventually(
      [&] { return store.get_or_refresh(returning(token_with("x", 3600, 4000)))->access_token == "renewed"; }));
  EXPECT_EQ(store.get_or_refresh(returning(token_with("x", 3600)))->access_token, "renewed");
  EXPECT_EQ(calls, 1);

  // A failing renewal stays invisible: the stale token keeps coming.
  TokenStore failing;
  ASSERT_TRUE(failing.get_or_refresh(returning(token_with("stale", 3600, 4000))));
  EXPECT_EQ(failing.get_or_refresh([]() -> Result<OAuthToken> { return Error::internal(); })->access_token, "stale");
}

TEST(TokenStoreTest, ConcurrentCallersShareOneRefreshAndItsError) {
  for (const bool succeed : {true, false}) {
    TokenStore store;
    std::atomic<int> calls{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    auto fetch = [&, gate]() -> Result<OAuthToken> {
      ++calls;
      gate.wait();
      if (!succeed) return Error::unauthenticated().context("invalid_client");
      return token_with("shared", 3600);
    };
    // A caller that arrives after the refresh has failed rightly starts a new one, so every caller
    // must be inside get_or_refresh before the refresh ends.
    std::atomic<int> entered{0};
    std::vector<std::future<Result<OAuthToken>>> callers;
    for (int i = 0; i < 8; ++i) {
      callers.push_back(std::async(std::launch::async, [&] {
        ++entered;
        return store.get_or_refresh(fetch);
      }));
    }
    while (calls == 0 || entered < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the others start waiting
    release.set_value();
    for (auto& caller : callers) {
      auto result = caller.get();
      if (succeed) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->access_token, "shared");
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "invalid_client");
      }
    }
    EXPECT_EQ(calls, 1);
  }
}

TEST(TokenStoreTest, WaitersGiveUpAfterTheLimit) {
  TokenStore store(std::chrono::milliseconds(1000));
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> started{false};
  auto refresher = std::async(std::launch::async, [&] {
    return store.get_or_refresh([&, gate]() -> Result<OAuthToken> {
      started = true;
      gate.wait();
      return token_with("late", 3600);
    });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto waited = store.get_or_refresh(returning(token_with("unused", 3600)));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message, "token refresh did not finish within 1 seconds");
  release.set_value();
  EXPECT_TRUE(refresher.get());
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth::oauth
