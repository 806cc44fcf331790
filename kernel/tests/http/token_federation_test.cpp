// Token federation over the real HTTP client against the emulator's token endpoint: a failed exchange
// falls back to the incoming token and holds off new attempts for a minute, an exchanged token is
// reused until shortly before it expires, the cache follows the incoming token, and concurrent
// callers share one exchange. A settable clock stands in for the passing of time.

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "auth/oauth/federation.h"
#include "client/http/http_client.h"
#include "http_test_fixture.h"
#include "util/codec/base64.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::auth::oauth::federation {
namespace {

using namespace std::chrono_literals;
using client::http::HttpClientConfig;
using client::http::QuorvantelHttpClient;
using client::http::testing::Emulator;
using client::http::testing::JournalEntry;
using client::http::testing::LogCapture;
using logging::Level;

// Hands out "Bearer " and whatever token the test set last.
class SwitchableProvider final : public AuthProvider {
 public:
  std::string debug_string() const override { return "SwitchableProvider"; }
  Result<std::string> get_auth_header() override {
    std::lock_guard lock(mutex_);
    return "Bearer " + token_;
  }
  void set(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }

 private:
  std::mutex mutex_;
  std::string token_;
};

// An unsigned JWT from another issuer than the workspace; `subject` tells tokens apart.
std::string foreign_jwt(const std::string& subject) {
  return util::base64url_encode(R"({"alg":"none"})") + "." +
         util::base64url_encode(R"({"iss":"https://idp.example","sub":")" + subject + R"("})") + ".sig";
}

class TokenFederationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { emulator_ = std::make_unique<Emulator>(); }
  static void TearDownTestSuite() { emulator_.reset(); }

  void SetUp() override {
    emulator_->clear_faults();
    emulator_->clear_journal();
    LogCapture::instance().clear();
    HttpClientConfig config;
    config.org_id.emplace("42");
    config.workspace_host.emplace("127.0.0.1");
    auto built = QuorvantelHttpClient::with_default_retry(std::move(config));
    ASSERT_TRUE(built) << built.error().message;
    http_ = std::move(*built);
    auto runtime = util::runtime::Runtime::global();
    ASSERT_TRUE(runtime);
    inner_ = std::make_shared<SwitchableProvider>();
    provider_ = std::make_shared<FederationProvider>(inner_, emulator_->url() + "/", std::nullopt, http_, *runtime,
                                                     [this] { return utc_now() + offset(); });
  }

  void advance(std::chrono::seconds by) {
    std::lock_guard lock(clock_mutex_);
    offset_ += by;
  }
  std::chrono::seconds offset() {
    std::lock_guard lock(clock_mutex_);
    return offset_;
  }

  std::string header() {
    auto got = provider_->get_auth_header();
    EXPECT_TRUE(got) << got.error().message;
    return got ? *got : std::string();
  }

  static std::vector<JournalEntry> exchanges() {
    std::vector<JournalEntry> out;
    for (auto& e : emulator_->journal()) {
      if (e.path == "/oidc/v1/token") out.push_back(std::move(e));
    }
    return out;
  }

  // The next exchange answers with this body (once), in the order added.
  static void answer_once(const std::string& body, int status = 200, int delay_ms = 0) {
    emulator_->add_fault(R"({"path":"^/oidc/v1/token$","method":"POST","times":1,"status":)" + std::to_string(status) +
                         R"(,"delayMs":)" + std::to_string(delay_ms) + R"(,"body":)" + body + "}");
  }

  static std::unique_ptr<Emulator> emulator_;
  std::shared_ptr<QuorvantelHttpClient> http_;
  std::shared_ptr<SwitchableProvider> inner_;
  std::shared_ptr<FederationProvider> provider_;
  std::mutex clock_mutex_;
  std::chrono::seconds offset_{0};
};

std::unique_ptr<Emulator> TokenFederationTest::emulator_;

TEST_F(TokenFederationTest, AFailedExchangeFallsBackAndHoldsOffForAMinute) {
  const std::string token = foreign_jwt("a");
  inner_->set(token);
  emulator_->add_fault(R"({"path":"^/oidc/v1/token$","status":400,"body":{"error":"invalid_grant"}})");
  const char* fallback_log = "Token federation: exchange failed, falling back to original token: ";

  EXPECT_EQ(header(), "Bearer " + token);
  ASSERT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, fallback_log), 1u);

  // Within the minute: the incoming token again, with neither a request nor a log line.
  advance(45s);
  EXPECT_EQ(header(), "Bearer " + token);
  EXPECT_EQ(exchanges().size(), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, fallback_log), 1u);

  // After it the exchange is tried again.
  advance(16s);
  EXPECT_EQ(header(), "Bearer " + token);
  EXPECT_EQ(exchanges().size(), 2u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, fallback_log), 2u);
}

TEST_F(TokenFederationTest, ExchangedTokensAreCachedPerIncomingToken) {
  const std::string a = foreign_jwt("a");
  const std::string b = foreign_jwt("b");
  for (const char* issued : {"ws-1", "ws-2", "ws-3", "ws-4"}) {
    answer_once(std::string(R"({"access_token":")") + issued + R"("})");
  }

  inner_->set(a);
  EXPECT_EQ(header(), "Bearer ws-1");
  EXPECT_EQ(header(), "Bearer ws-1");
  auto sent = exchanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + a +
                              "&scope=sql&return_original_token_if_authenticated=true");
  EXPECT_EQ(sent[0].header("accept"), "*/*");
  // An identity-provider request: no credentials of any provider and no org id.
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_FALSE(sent[0].has_header("x-quorvantel-org-id"));

  // Without "expires_in" the token lives an hour and is used until 40 seconds before its end.
  advance(3550s);
  EXPECT_EQ(header(), "Bearer ws-1");
  advance(11s);
  EXPECT_EQ(header(), "Bearer ws-2");
  EXPECT_EQ(exchanges().size(), 2u);

  // A new incoming token replaces the one entry; the old token then needs a new exchange.
  inner_->set(b);
  EXPECT_EQ(header(), "Bearer ws-3");
  inner_->set(a);
  EXPECT_EQ(header(), "Bearer ws-4");
  EXPECT_EQ(exchanges().size(), 4u);
}

TEST_F(TokenFederationTest, ConcurrentCallersShareOneExchange) {
  inner_->set(foreign_jwt("a"));
  // Slow enough that the callers usually find the exchange in flight; a late one finds the cache.
  answer_once(R"({"access_token":"shared","expires_in":600})", 200, 500);
  answer_once(R"({"access_token":"second"})");

  constexpr int kCallers = 8;
  std::latch start(kCallers);
  std::vector<std::string> headers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      headers[static_cast<std::size_t>(i)] = header();
    });
  }
  for (auto& t : callers) t.join();
  for (const auto& h : headers) EXPECT_EQ(h, "Bearer shared");
  EXPECT_EQ(exchanges().size(), 1u);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth::oauth::federation
