// The request executor against the emulator's fault rules: retries per category, Retry-After,
// the time budget, managed headers, credentials per attempt and redirects.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>

#include "auth/pat/personal_access_token.h"
#include "client/http/connection_client.h"
#include "client/http/http_client.h"
#include "http_test_fixture.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::http {
namespace {

using namespace std::chrono_literals;
using kernel_error::ErrorKind;
using logging::Level;
using retry::Duration;
using retry::RequestCategory;
using retry::RetryConfigOverrides;
using testing::Emulator;
using testing::JournalEntry;
using testing::LogCapture;

// Sends requests through the executor to an emulator that answers by fault rules, then checks the
// result, the journal of requests that arrived and the captured log. The usual pattern is a fault
// rule limited by "times", followed by ok_at for the same path: the earlier rule answers until it
// is used up, then the later one takes over. The journal count therefore shows how many attempts
// were made. Rules, journal and log are cleared before each test, because the emulator is shared
// by the suite. The base policy built here allows max_retries + 1 attempts, so the default of 3
// shows up in the log as "attempt 1/4".
RetryConfig fast_retry(std::uint32_t max_retries = 3) {
  RetryConfig config;
  config.min_wait = 1ms;
  config.max_wait = 2s;
  config.overall_timeout = 30s;
  config.max_retries = max_retries;
  return config;
}

// Hands out "Bearer token-1", "Bearer token-2", ... so each attempt's credentials are visible.
class CountingProvider final : public auth::AuthProvider {
 public:
  std::string debug_string() const override { return "CountingProvider"; }
  // The number goes up with each call, so a header seen in the journal tells which call produced
  // it.
  Result<std::string> get_auth_header() override { return "Bearer token-" + std::to_string(++calls_); }
  Result<auth::HeaderList> extra_headers() override { return auth::HeaderList{{"X-Provider", "extra"}}; }
  int calls() const { return calls_; }

 private:
  // Atomic because ConcurrentRequestsShareOneClient has 16 threads asking one provider.
  std::atomic<int> calls_{0};
};

// Returns an error in place of a header, to show that a request without credentials is not sent.
class FailingProvider final : public auth::AuthProvider {
 public:
  std::string debug_string() const override { return "FailingProvider"; }
  Result<std::string> get_auth_header() override {
    return kernel_error::Error::unauthenticated().context("token refresh failed");
  }
};

// Returns its text unchanged, which lets a test supply a value with line breaks in it.
class HeaderProvider final : public auth::AuthProvider {
 public:
  explicit HeaderProvider(std::string value) : value_(std::move(value)) {}
  std::string debug_string() const override { return "HeaderProvider"; }
  Result<std::string> get_auth_header() override { return value_; }

 private:
  std::string value_;
};

class ExecuteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { emulator_ = std::make_unique<Emulator>(); }
  static void TearDownTestSuite() { emulator_.reset(); }

  void SetUp() override {
    emulator_->clear_faults();
    emulator_->clear_journal();
    LogCapture::instance().clear();
  }

  // The overrides adjust the base policy for single request categories; without them the base
  // applies.
  static std::shared_ptr<QuorvantelHttpClient> client(HttpClientConfig config = {}, RetryConfig base = fast_retry(),
                                                      std::map<RequestCategory, RetryConfigOverrides> overrides = {}) {
    auto built = QuorvantelHttpClient::create(std::move(config), retry::build_retry_configs(base, overrides));
    EXPECT_TRUE(built) << built.error().message;
    return std::move(*built);
  }

  // Builds one request and blocks until the executor is finished with it, retries included. With
  // workspace set, the client needs an auth provider first. The time-out applies to each attempt
  // and not to the whole call, as TimeOutsAreRetried relies on.
  static Result<HttpResponse> send(const std::shared_ptr<QuorvantelHttpClient>& c, const std::string& path, bool workspace,
                                   RequestType type, HttpMethod method = HttpMethod::Get,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    HttpRequestBuilder builder(method, emulator_->url() + path);
    // The redirect tests look for this body again at the target.
    if (method == HttpMethod::Post) builder.json_body("{\"k\":1}");
    if (timeout) builder.timeout(*timeout);
    auto request = builder.build();
    EXPECT_TRUE(request);
    return util::runtime::block_on_current(c->execute_impl(std::move(*request), workspace, type));
  }

  // Compares the path without its query, which the journal keeps in a field of its own. Entries
  // stay in order of arrival, so index 0 is the first attempt.
  static std::vector<JournalEntry> journal_for(const std::string& path) {
    std::vector<JournalEntry> out;
    for (auto& e : emulator_->journal()) {
      if (e.path == path) out.push_back(std::move(e));
    }
    return out;
  }

  static void fault(const std::string& json) { emulator_->add_fault(json); }
  // The path is placed in an anchored regular expression, so "/t/same" does not also match
  // "/t/same-target". Without "times" the rule does not run out.
  static void ok_at(const std::string& path) {
    fault(R"({"path":"^)" + path + R"($","status":200,"body":{"ok":true}})");
  }

  static std::unique_ptr<Emulator> emulator_;
};

std::unique_ptr<Emulator> ExecuteTest::emulator_;

TEST_F(ExecuteTest, RetryableStatusesAreRetriedUntilSuccess) {
  struct Case {
    int status;
    const char* retry_after;
  };
  // A null retry_after leaves the header out, so both ways of choosing the wait are covered: the
  // server's value and the client's own backoff.
  const Case cases[] = {{429, "0"}, {503, "0"}, {500, nullptr}, {502, nullptr}, {504, nullptr}, {408, nullptr}};
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    const std::string path = "/t/status-" + std::to_string(tc.status);
    // Two failures and then the success rule make three requests per status.
    std::string rule = R"({"path":"^)" + path + R"($","status":)" + std::to_string(tc.status) + R"(,"times":2)";
    if (tc.retry_after) rule += std::string(R"(,"retryAfter":")") + tc.retry_after + "\"";
    fault(rule + "}");
    ok_at(path);
    auto response = send(c, path, false, RequestType::GetStatementStatus);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->text(), R"({"ok":true})");
    EXPECT_EQ(journal_for(path).size(), 3u);
  }
  // Six statuses, each completing once after three attempts, give at least six lines.
  EXPECT_GE(LogCapture::instance().count(Level::Debug, "GetStatementStatus: completed after 3 attempts in "), 6u);
  EXPECT_GE(LogCapture::instance().count(Level::Warn, "GetStatementStatus: HTTP 503 (attempt 1/4), waiting "), 1u);
}

TEST_F(ExecuteTest, FinalStatusesAreNotRetried) {
  auto c = client();
  // 400 and 409 share one error kind, so http_status is what tells them apart.
  const std::pair<int, ErrorKind> cases[] = {{400, ErrorKind::InvalidArgument},
                                             {401, ErrorKind::Unauthenticated},
                                             {403, ErrorKind::PermissionDenied},
                                             {404, ErrorKind::NotFound},
                                             {409, ErrorKind::InvalidArgument}};
  for (const auto& [status, kind] : cases) {
    SCOPED_TRACE(status);
    const std::string path = "/t/final-" + std::to_string(status);
    fault(R"({"path":"^)" + path + R"($","status":)" + std::to_string(status) +
          R"(,"body":{"error_code":"E_CODE","message":"nope SQLSTATE: 42000"}})");
    auto response = send(c, path, false, RequestType::ExecuteStatement);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, kind);
    EXPECT_EQ(response.error().message, "HTTP " + std::to_string(status) + ": nope SQLSTATE: 42000");
    EXPECT_EQ(response.error().error_code, "E_CODE");
    // The state is taken out of the message text, which itself stays complete.
    EXPECT_EQ(response.error().sql_state, "42000");
    EXPECT_EQ(response.error().http_status, status);
    // One journal entry means the first answer was final, although the policy would allow four
    // attempts.
    EXPECT_EQ(journal_for(path).size(), 1u);
  }
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "waiting"), 0u);
}

TEST_F(ExecuteTest, AttemptsRunOutWithTheMappedError) {
  // Two retries after the first attempt make three requests.
  auto c = client({}, fast_retry(2));
  fault(R"({"path":"^/t/always-500$","status":500,"body":{"error":{"error_code":"INTERNAL","message":"broken"}}})");
  auto response = send(c, "/t/always-500", false, RequestType::GetStatementStatus);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Internal);
  // The message here is nested under "error", while FinalStatusesAreNotRetried sends it at the top
  // level; both shapes are understood.
  EXPECT_EQ(response.error().message, "HTTP 500: broken");
  EXPECT_EQ(journal_for("/t/always-500").size(), 3u);
  EXPECT_EQ(LogCapture::instance().count(Level::Debug, "GetStatementStatus: failed after 3 attempts in "), 1u);
  // A warning announces a wait before another attempt. The third failure has no successor, so
  // three attempts leave two warnings.
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "GetStatementStatus: HTTP 500"), 2u);
}

TEST_F(ExecuteTest, CategoriesFollowTheirOwnRules) {
  // Result downloads never retry on the session path; identity-provider requests retry only 429 and
  // 503 with Retry-After.
  RetryConfigOverrides single;
  // Zero retries still allows the first attempt.
  single.max_retries = 0;
  auto c = client({}, fast_retry(3), {{RequestCategory::ResultDownload, single}});

  fault(R"({"path":"^/t/download$","status":503})");
  auto download = send(c, "/t/download", false, RequestType::LarvoniDownload);
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().kind, ErrorKind::Unavailable);
  // The flag describes the kind of error and not what the executor did: it is set even though this
  // category made no second attempt.
  EXPECT_TRUE(download.error().retryable);
  EXPECT_EQ(journal_for("/t/download").size(), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Debug, "LarvoniDownload: failed after 1 attempts in "), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "LarvoniDownload"), 0u);

  fault(R"({"path":"^/t/token-500$","status":500})");
  EXPECT_FALSE(send(c, "/t/token-500", false, RequestType::AuthTokenRequest, HttpMethod::Post));
  // The same status 500 is retried for GetStatementStatus in the tests above, so the request type
  // makes the difference.
  EXPECT_EQ(journal_for("/t/token-500").size(), 1u);

  fault(R"({"path":"^/t/token-503$","status":503})");
  EXPECT_FALSE(send(c, "/t/token-503", false, RequestType::AuthTokenRequest, HttpMethod::Post));
  // Without a Retry-After header even a 503 is final for token requests; the next case adds the
  // header and gets its second attempt.
  EXPECT_EQ(journal_for("/t/token-503").size(), 1u);

  fault(R"({"path":"^/t/token-503-ra$","status":503,"retryAfter":"0","times":1})");
  ok_at("/t/token-503-ra");
  EXPECT_TRUE(send(c, "/t/token-503-ra", false, RequestType::AuthTokenRequest, HttpMethod::Post));
  EXPECT_EQ(journal_for("/t/token-503-ra").size(), 2u);

  // A reset connection is a send failure: retried for REST calls, final for token requests. Fresh
  // clients, so the reset hits a new connection (libcurl itself resends once when a reused
  // connection turns out dead before any answer).
  auto rest_client = client();
  // The request below is a workspace request and would fail unsent without a provider.
  rest_client->set_auth_provider(std::make_shared<auth::pat::PersonalAccessToken>("t"));
  fault(R"({"path":"^/t/reset$","action":"reset","times":1})");
  ok_at("/t/reset");
  auto retried = send(rest_client, "/t/reset", true, RequestType::CloseStatement, HttpMethod::Delete);
  ASSERT_TRUE(retried) << retried.error().message;
  // The emulator records the request it resets, so the failed attempt counts as well.
  EXPECT_EQ(journal_for("/t/reset").size(), 2u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "CloseStatement: error (attempt 1/4): "), 1u);

  fault(R"({"path":"^/t/reset-token$","action":"reset","times":1})");
  ok_at("/t/reset-token");
  auto token = send(client(), "/t/reset-token", false, RequestType::AuthTokenRequest, HttpMethod::Post);
  // The success rule stood ready for a second attempt, so a failure here shows that none was made.
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind, ErrorKind::NetworkError);
  EXPECT_TRUE(token.error().retryable);
  // rfind with position 0 tests whether the text starts with the prefix; the rest of the message
  // depends on the transport and is left open.
  EXPECT_EQ(token.error().message.rfind("HTTP request failed after 1 attempts: error sending request for url (", 0), 0u)
      << token.error().message;
}

TEST_F(ExecuteTest, TimeOutsAreRetried) {
  auto c = client();
  fault(R"({"path":"^/t/hang$","action":"hang","times":1})");
  ok_at("/t/hang");
  // The first attempt hangs until its 200 ms are over. The second gets a fresh 200 ms and meets
  // the success rule.
  auto response = send(c, "/t/hang", false, RequestType::GetStatementStatus, HttpMethod::Get, 200ms);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(journal_for("/t/hang").size(), 2u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "GetStatementStatus: error (attempt 1/4): "), 1u);
}

TEST_F(ExecuteTest, RetryAfterSecondsAndDatesAreHonoured) {
  auto c = client();
  fault(R"({"path":"^/t/ra-seconds$","status":429,"retryAfter":"1","times":1})");
  ok_at("/t/ra-seconds");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(send(c, "/t/ra-seconds", false, RequestType::ExecuteStatement));
  // Only the lower bound is checked, since a busy machine may take longer. The log line below
  // confirms that the wait chosen was one second and a fraction.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "ExecuteStatement: HTTP 429 (attempt 1/4), waiting 1."), 1u);

  // A date four seconds ahead: however slow the loaded machine answers, the wait left is whole
  // seconds between one and four.
  const std::time_t ahead = std::time(nullptr) + 4;
  std::tm tm{};
  // HTTP dates are in GMT, so local time would shift the wait by the zone's offset.
  gmtime_r(&ahead, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  fault(std::string(R"({"path":"^/t/ra-date$","status":503,"retryAfter":")") + date + R"(","times":1})");
  ok_at("/t/ra-date");
  LogCapture::instance().clear();
  ASSERT_TRUE(send(c, "/t/ra-date", false, RequestType::ExecuteStatement));
  std::size_t waits = 0;
  // The exact wait depends on timing, so the possible whole seconds are counted together; a sum of
  // one means a single wait in that range.
  for (const char* line : {"HTTP 503 (attempt 1/4), waiting 1.", "HTTP 503 (attempt 1/4), waiting 2.",
                           "HTTP 503 (attempt 1/4), waiting 3.", "HTTP 503 (attempt 1/4), waiting 4."}) {
    waits += LogCapture::instance().count(Level::Warn, line);
  }
  const bool waited = waits == 1;
  EXPECT_TRUE(waited);
}

TEST_F(ExecuteTest, TheBudgetEndsTheRetryLoop) {
  RetryConfig base = fast_retry(5);
  // A wait of 120 seconds cannot fit into half a second, so the executor gives up after the first
  // answer instead of sleeping until the budget is gone.
  base.overall_timeout = 500ms;
  base.max_wait = 300s;  // the server's two minutes are not cut short
  auto c = client({}, base);
  fault(R"({"path":"^/t/budget$","status":503,"retryAfter":"120"})");
  const auto start = std::chrono::steady_clock::now();
  auto response = send(c, "/t/budget", false, RequestType::ExecuteStatement);
  ASSERT_FALSE(response);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // it did not wait for the server's two minutes
  EXPECT_EQ(response.error().kind, ErrorKind::Unavailable);
  // The wording differs from running out of attempts, which gives "HTTP 500: broken" in
  // AttemptsRunOutWithTheMappedError.
  EXPECT_EQ(response.error().message.rfind("HTTP 503 — retry timeout exceeded after 1 attempts (", 0), 0u)
      << response.error().message;
  // The elapsed time stands between the two checked parts and varies from run to run.
  EXPECT_NE(response.error().message.find("s): Injected fault (HTTP 503)"), std::string::npos);
  EXPECT_EQ(journal_for("/t/budget").size(), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Debug, "ExecuteStatement: failed after 1 attempts in "), 1u);
}

TEST_F(ExecuteTest, HugeWaitsEndTheCallInsteadOfRetryingAtOnce) {
  fault(R"({"path":"^/t/huge$","status":503})");
  // One finite budget and one at the type's limit. Adding Duration::max() to a clock value
  // overflows, and a deadline that wrapped into the past would look as if it were already due, so
  // such waits have to end the call.
  for (const auto budget : {Duration(900s), Duration::max()}) {
    // The rule has no limit and stays for both rounds, but the count must start again at zero.
    emulator_->clear_journal();
    RetryConfig base = fast_retry(5);
    // The rule sends no Retry-After, so the wait comes from this policy.
    base.min_wait = Duration::max();
    base.max_wait = Duration::max();
    base.overall_timeout = budget;
    auto response = send(client({}, base), "/t/huge", false, RequestType::ExecuteStatement);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.rfind("HTTP 503 — retry timeout exceeded after 1 attempts (", 0), 0u)
        << response.error().message;
    EXPECT_EQ(journal_for("/t/huge").size(), 1u);
  }
}

TEST_F(ExecuteTest, RefusedConnectionsEndAsNetworkErrorsWithoutTheQuery) {
  // A port nobody listens on: the emulator's, after the emulator is gone.
  std::string url;
  {
    // Leaving the block destroys the emulator and closes its port, while the copied url lives on.
    Emulator gone;
    url = gone.url();
  }
  auto c = client({}, fast_retry(1));
  auto request = HttpRequestBuilder(HttpMethod::Get, url + "/t/x?X-Amz-Signature=secret-signature").build();
  ASSERT_TRUE(request);
  // Not a workspace request, so no provider is needed and the failure comes from the connection
  // itself.
  auto response = util::runtime::block_on_current(c->execute_impl(std::move(*request), false, RequestType::LarvoniDownload));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::NetworkError);
  EXPECT_TRUE(response.error().retryable);
  // The url is shown up to the path. The query is left out because in signed download links it
  // carries the signature, which works as a credential.
  EXPECT_EQ(response.error().message.rfind("HTTP request failed after 2 attempts: error sending request for url (" + url +
                                               "/t/x): ",
                                           0),
            0u)
      << response.error().message;
  // The log has to leave the query out too, not just the error.
  EXPECT_FALSE(LogCapture::instance().contains("secret-signature"));
  EXPECT_EQ(LogCapture::instance().count(Level::Debug, "LarvoniDownload: GET " + url + "/t/x (attempt 1/2)"), 1u);
}

TEST_F(ExecuteTest, NameResolutionFailuresAreFinal) {
  auto c = client({}, fast_retry(3));
  // The top-level domain "invalid" is reserved and does not resolve, so the test does not depend
  // on the network it runs in.
  auto request = HttpRequestBuilder(HttpMethod::Get, "http://no-such-host.invalid/t/x").build();
  auto response = util::runtime::block_on_current(c->execute_impl(std::move(*request), false, RequestType::ExecuteStatement));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::NetworkError);
  EXPECT_TRUE(response.error().retryable);
  // Three retries were allowed and none was used, unlike a refused connection, which is tried
  // again. The error still carries the retryable flag for the caller.
  EXPECT_EQ(response.error().message.rfind("HTTP request failed after 1 attempts: ", 0), 0u) << response.error().message;
}

TEST_F(ExecuteTest, ManagedHeadersOnWorkspaceAndOtherRequests) {
  HttpClientConfig config;
  config.org_id.emplace("424242");
  // The odd capitals show that managed names are matched without regard to case. X-Custom appears
  // twice because repeated custom headers must both be sent.
  config.custom_headers = {{"AUTHORIZATION", "Bearer custom"}, {"X-Quorvantel-Org-Id", "other"},
                           {"Accept-Encoding", "gzip"}, {"X-Custom", "v1"}, {"X-Custom", "v2"}};
  auto c = client(config);
  auto provider = std::make_shared<CountingProvider>();
  c->set_auth_provider(provider);
  ok_at("/t/headers");

  // The workspace request goes first, so it is entries[0] below and takes token-1.
  ASSERT_TRUE(send(c, "/t/headers", true, RequestType::ExecuteStatement, HttpMethod::Post));
  ASSERT_TRUE(send(c, "/t/headers", false, RequestType::LarvoniDownload));
  const auto entries = journal_for("/t/headers");
  ASSERT_EQ(entries.size(), 2u);

  const auto& workspace = entries[0];
  EXPECT_EQ(workspace.header("authorization"), "Bearer token-1");
  EXPECT_EQ(workspace.header("x-provider"), "extra");
  // On workspace requests the kernel's value replaces the caller's gzip; on the download below the
  // caller's value stays.
  EXPECT_EQ(workspace.header("accept-encoding"), "identity");
  EXPECT_EQ(workspace.header("x-quorvantel-org-id"), "424242");
  EXPECT_EQ(workspace.header("user-agent"), "QuorvantelSQLKernel/1.5.0");
  EXPECT_EQ(workspace.header("content-type"), "application/json");
  EXPECT_EQ(workspace.body, "{\"k\":1}");
  // Looking a header up by name would hide a duplicate, so the raw list is counted. Different
  // spellings of one name are added together.
  int custom = 0, org = 0, auth = 0;
  for (const auto& [name, value] : workspace.headers) {
    if (name == "X-Custom") ++custom;
    if (name == "x-quorvantel-org-id" || name == "X-Quorvantel-Org-Id") ++org;
    if (name == "Authorization" || name == "AUTHORIZATION") ++auth;
  }
  EXPECT_EQ(custom, 2);
  EXPECT_EQ(org, 1);
  EXPECT_EQ(auth, 1);

  const auto& other = entries[1];
  EXPECT_FALSE(other.has_header("authorization"));
  EXPECT_FALSE(other.has_header("x-provider"));
  EXPECT_EQ(other.header("accept-encoding"), "gzip");  // the caller's, not the kernel's
  EXPECT_EQ(other.header("x-quorvantel-org-id"), "424242");
  // The download did not ask the provider at all, so no token was fetched for a host that should
  // not see one.
  EXPECT_EQ(provider->calls(), 1);

  // Two managed names on two requests make four warnings.
  EXPECT_GE(LogCapture::instance().count(
                Level::Warn, "ignoring caller-supplied custom header; this name is managed by the kernel and cannot be overridden"),
            4u);
  // Accept-Encoding is dropped on the workspace request alone, hence exactly one warning.
  EXPECT_EQ(LogCapture::instance().count(
                Level::Warn, "ignoring caller-supplied Accept-Encoding header because SEA response compression is disabled"),
            1u);
  EXPECT_FALSE(LogCapture::instance().contains("token-1"));
}

TEST_F(ExecuteTest, ConnectionHeadersStayOnTheWorkspaceHost) {
  HttpClientConfig config;
  config.org_id.emplace("424242");
  config.custom_headers = {{"X-Custom", "v"}};
  // Draws the line for the cases below: custom headers go to this host and no other.
  config.workspace_host.emplace("127.0.0.1");
  auto http = client(config);
  http->set_auth_provider(std::make_shared<CountingProvider>());
  ok_at("/t/scope");
  // "localhost" is another host than the workspace's "127.0.0.1", though the same emulator answers.
  const std::string other_host = "http://localhost:" + emulator_->port();
  struct Case {
    std::string base;
    bool workspace;
    RequestType type;
    bool custom, org;
  };
  // The custom headers depend on the host alone. The org id needs the workspace host and also a
  // request type that does not address an identity provider, so the discovery case expects true
  // and then false.
  const Case cases[] = {
      {emulator_->url(), true, RequestType::ExecuteStatement, true, true},
      {emulator_->url(), false, RequestType::TelemetryExport, true, true},
      {emulator_->url(), false, RequestType::AuthDiscovery, true, false},  // identity provider: no org id
      {emulator_->url(), false, RequestType::AuthTokenRequest, true, false},
      {other_host, false, RequestType::LarvoniDownload, false, false},  // cloud storage elsewhere
      {other_host, false, RequestType::AuthTokenRequest, false, false},  // an external identity provider
  };
  for (const Case& c : cases) {
    emulator_->clear_journal();
    // Built by hand because send always uses the emulator's own url, and half the point here is
    // the other host name.
    auto request = HttpRequestBuilder(HttpMethod::Get, c.base + "/t/scope").build();
    ASSERT_TRUE(request);
    ASSERT_TRUE(util::runtime::block_on_current(http->execute_impl(std::move(*request), c.workspace, c.type)));
    const auto entries = journal_for("/t/scope");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].has_header("x-custom"), c.custom) << c.base << " " << retry::request_type_name(c.type);
    EXPECT_EQ(entries[0].has_header("x-quorvantel-org-id"), c.org) << c.base << " " << retry::request_type_name(c.type);
  }
}

TEST_F(ExecuteTest, EveryAttemptAsksTheProviderAgain) {
  auto c = client();
  auto provider = std::make_shared<CountingProvider>();
  c->set_auth_provider(provider);
  // Two 503 answers and one success make three attempts. Each carries a new token, so one that
  // expires during a wait is not sent again.
  fault(R"({"path":"^/t/fresh$","status":503,"retryAfter":"0","times":2})");
  ok_at("/t/fresh");
  ASSERT_TRUE(send(c, "/t/fresh", true, RequestType::GetStatementStatus));
  const auto entries = journal_for("/t/fresh");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(entries[1].header("authorization"), "Bearer token-2");
  EXPECT_EQ(entries[2].header("authorization"), "Bearer token-3");
}

TEST_F(ExecuteTest, CredentialFailuresEndTheCallUnsent) {
  auto c = client();
  // A request that did go out would succeed here and leave a journal entry, which the last check
  // of this test rules out.
  ok_at("/t/unsent");
  // Asking for a workspace request before a provider is set gives an error and does not send the
  // request without credentials.
  auto no_provider = send(c, "/t/unsent", true, RequestType::ExecuteStatement);
  ASSERT_FALSE(no_provider);
  EXPECT_EQ(no_provider.error().message, "Auth provider not set. Call set_auth_provider() first.");

  c->set_auth_provider(std::make_shared<FailingProvider>());
  auto failed = send(c, "/t/unsent", true, RequestType::ExecuteStatement);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Unauthenticated);
  // The provider's own error reaches the caller without a prefix.
  EXPECT_EQ(failed.error().message, "token refresh failed");

  auto injected = client();
  // CR LF ends a header line, so sent as it stands this value would add a second header to the
  // request.
  injected->set_auth_provider(std::make_shared<HeaderProvider>("Bearer abc\r\nX-Injected: 1"));
  auto refused = send(injected, "/t/unsent", true, RequestType::ExecuteStatement);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::InvalidArgument);
  // Another attempt would get the same value, so the error is marked as not worth repeating.
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_EQ(refused.error().message.rfind("Failed to build request: ", 0), 0u);
  // The message names the problem without quoting the header, which may hold a token.
  EXPECT_EQ(refused.error().message.find("abc"), std::string::npos);

  HttpClientConfig bad_org;
  bad_org.org_id = "1\n2";
  // The org id is checked when a request is built and not when the client is created. This is no
  // workspace request, so the missing provider does not get in the way.
  auto org = send(client(bad_org), "/t/unsent", false, RequestType::ExecuteStatement);
  ASSERT_FALSE(org);
  EXPECT_EQ(org.error().message.rfind("Failed to build request: ", 0), 0u);
  EXPECT_TRUE(journal_for("/t/unsent").empty());
}

TEST_F(ExecuteTest, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
  HttpClientConfig config;
  config.org_id.emplace("77");
  config.custom_headers = {{"X-Custom", "c"}};
  auto c = client(config);
  c->set_auth_provider(std::make_shared<auth::pat::PersonalAccessToken>("secret-token"));

  fault(R"({"path":"^/t/same$","status":302,"headers":{"Location":"/t/same-target?x=1"}})");
  ok_at("/t/same-target");
  // The Location is relative and is resolved against the first url, so scheme, host and port stay
  // the same and the credentials may go along.
  ASSERT_TRUE(send(c, "/t/same", true, RequestType::ExecuteStatement));
  auto same = journal_for("/t/same-target");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].header("authorization"), "Bearer secret-token");
  EXPECT_EQ(same[0].header("x-quorvantel-org-id"), "77");
  EXPECT_EQ(same[0].header("x-custom"), "c");
  EXPECT_EQ(same[0].query, "x=1");

  // "localhost" is another host than "127.0.0.1", though the same emulator answers.
  fault(R"({"path":"^/t/cross$","status":307,"headers":{"Location":"http://localhost:)" + emulator_->port() +
        R"(/t/cross-target"}})");
  ok_at("/t/cross-target");
  // A POST is used so that the target can show whether method and body survive the hop.
  auto cross_response = send(c, "/t/cross", true, RequestType::ExecuteStatement, HttpMethod::Post);
  ASSERT_TRUE(cross_response) << cross_response.error().message;
  auto cross = journal_for("/t/cross-target");
  ASSERT_EQ(cross.size(), 1u);
  // The provider's token and the connection's own headers are all left off once the host changes,
  // although the config sets no workspace_host.
  EXPECT_FALSE(cross[0].has_header("authorization"));
  EXPECT_FALSE(cross[0].has_header("x-quorvantel-org-id"));
  EXPECT_FALSE(cross[0].has_header("x-custom"));
  EXPECT_EQ(cross[0].method, "POST");  // 307 keeps the method and body
  EXPECT_EQ(cross[0].body, "{\"k\":1}");
  // The Host header must be formed anew for the target; keeping the old one would name the wrong
  // server.
  EXPECT_EQ(cross[0].header("host"), "localhost:" + emulator_->port());

  // 303 turns a POST into a GET without its body.
  fault(R"({"path":"^/t/see-other$","status":303,"headers":{"Location":"/t/see-other-target"}})");
  ok_at("/t/see-other-target");
  ASSERT_TRUE(send(c, "/t/see-other", true, RequestType::ExecuteStatement, HttpMethod::Post));
  auto see_other = journal_for("/t/see-other-target");
  ASSERT_EQ(see_other.size(), 1u);
  EXPECT_EQ(see_other[0].method, "GET");
  EXPECT_TRUE(see_other[0].body.empty());
  // With the body gone, the header describing it has to go too.
  EXPECT_FALSE(see_other[0].has_header("content-type"));
}

TEST_F(ExecuteTest, TenRedirectsAreFollowedElevenFail) {
  auto c = client();
  // Rule n redirects to n + 1, so the starting point sets the number of redirects on the way to
  // 12.
  for (int hop = 1; hop <= 11; ++hop) {
    fault(R"({"path":"^/t/hop/)" + std::to_string(hop) + R"($","status":302,"headers":{"Location":"/t/hop/)" +
          std::to_string(hop + 1) + R"("}})");
  }
  fault(R"({"path":"^/t/hop/12$","status":200,"body":{"ok":true}})");
  // From 2 to 12 there are ten redirects, the highest number that still succeeds.
  auto ten = send(c, "/t/hop/2", false, RequestType::ExecuteStatement);
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);

  emulator_->clear_journal();
  auto eleven = send(c, "/t/hop/1", false, RequestType::ExecuteStatement);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, ErrorKind::NetworkError);
  EXPECT_NE(eleven.error().message.find("too many redirects"), std::string::npos) << eleven.error().message;
  // Too many redirects is final: a new attempt would run through the same chain.
  EXPECT_EQ(eleven.error().message.rfind("HTTP request failed after 1 attempts: ", 0), 0u);
  // Hops 1 to 11 were requested. The eleventh redirect was refused, so 12 was not asked for.
  EXPECT_EQ(emulator_->journal().size(), 11u);
}

TEST_F(ExecuteTest, ANeverPolicyReturnsTheRedirectAndUnfollowedRedirectsFail) {
  fault(R"({"path":"^/t/probe$","status":302,"headers":{"Location":"https://login.example/tenant-id"}})");
  // This client sends a request once and hands the answer back, with no status mapping as the
  // executor does it: the 302 arrives as a response.
  auto plain = QuorvantelHttpClient::build_connection_client(HttpClientConfig{}, RedirectPolicy::never());
  ASSERT_TRUE(plain);
  auto request = HttpRequestBuilder(HttpMethod::Get, emulator_->url() + "/t/probe").build();
  auto outcome = util::runtime::block_on_current((*plain)->send(std::move(*request)));
  auto* response = std::get_if<HttpResponse>(&outcome);
  // The outcome is a variant, and get_if gives null when it holds something other than a response.
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "https://login.example/tenant-id");

  // A 3xx that is not followed is a failure of the executor, not a success.
  fault(R"({"path":"^/t/not-modified$","status":304})");
  auto c = client();
  auto result = send(c, "/t/not-modified", false, RequestType::ExecuteStatement);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Internal);
  // The original status stays in the error, since the kind Internal alone would not show that it
  // was a 304.
  EXPECT_EQ(result.error().http_status, 304);
  EXPECT_EQ(journal_for("/t/not-modified").size(), 1u);
}

TEST_F(ExecuteTest, BodiesThatBreakOff) {
  auto c = client();
  // The head promises more bytes than ever arrive; the request time-out ends the body.
  // A failed response whose body breaks off: the mapped error carries no body text.
  fault(R"({"path":"^/t/short-404$","status":404,"body":"{\"message\":\"x\"}","headers":{"Content-Length":"1000"}})");
  // The body has 15 bytes of the promised 1000, so reading it waits for the rest until the 300 ms
  // are over.
  auto failed = send(c, "/t/short-404", false, RequestType::ExecuteStatement, HttpMethod::Get, 300ms);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::NotFound);
  // The text that did arrive is dropped, leaving nothing after the colon. The 404 still decides
  // the error kind.
  EXPECT_EQ(failed.error().message, "HTTP 404: ");
  EXPECT_EQ(journal_for("/t/short-404").size(), 1u);

  // A success whose body breaks off is returned with body_error set, for the caller to report.
  fault(R"({"path":"^/t/short-200$","status":200,"body":"{}","headers":{"Content-Length":"1000"}})");
  auto partial = send(c, "/t/short-200", false, RequestType::GetResultChunks, HttpMethod::Get, 300ms);
  // The call counts as a success because the status had already arrived. A caller must look at
  // body_error before using the body.
  ASSERT_TRUE(partial) << partial.error().message;
  EXPECT_EQ(partial->status, 200);
  ASSERT_TRUE(partial->body_error.has_value());
  EXPECT_NE(partial->body_error->find("error reading a body from connection"), std::string::npos) << *partial->body_error;
}

TEST_F(ExecuteTest, ConcurrentRequestsShareOneClient) {
  auto c = client();
  // Needed because i = 0, 2 and 4 send workspace requests; i = 1 and 3 go without credentials.
  c->set_auth_provider(std::make_shared<CountingProvider>());
  ok_at("/t/concurrent");
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The lambda captures by reference, so the threads must be joined before the client and the
    // counter go out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto response = send(c, "/t/concurrent", i % 2 == 0, RequestType::GetStatementStatus);
        if (response && response->status == 200) ++succeeded;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 16 threads with 5 requests each make 80, and the journal must agree: a higher count there
  // would mean hidden retries.
  EXPECT_EQ(succeeded.load(), 80);
  EXPECT_EQ(journal_for("/t/concurrent").size(), 80u);
}

// The timer lives in the coroutine's frame, so it exists as long as the wait does and is cancelled
// together with it.
asio::awaitable<void> wait_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The caller gives up on the request (its deadline wins the race): the executor and the transfer
// end at once instead of waiting for the server.
asio::awaitable<bool> request_lost_race(std::shared_ptr<QuorvantelHttpClient> c, HttpRequest request) {
  using namespace asio::experimental::awaitable_operators;
  // Calling a coroutine that returns an awaitable does not start it. Both begin at the co_await
  // below, so the deadline does not run ahead of the request.
  auto call = c->execute_impl(std::move(request), false, RequestType::ExecuteStatement);
  auto deadline = wait_for(200ms);
  // The operator finishes with the first side to complete, cancels the other and waits for it to
  // end. Index 0 would be the request, index 1 the deadline.
  auto raced = co_await (std::move(call) || std::move(deadline));
  co_return raced.index() == 1;
}

TEST_F(ExecuteTest, AbandonedRequestsStopTheirTransfer) {
  auto c = client();
  fault(R"({"path":"^/t/slow$","action":"hang"})");
  // The long time-out makes sure that the request cannot end by itself before the 200 ms deadline.
  auto request = HttpRequestBuilder(HttpMethod::Get, emulator_->url() + "/t/slow").timeout(300s).build();
  const auto start = std::chrono::steady_clock::now();
  // Returns only after the cancelled request has wound down, so the time measured below also
  // covers stopping the transfer. An executor deaf to cancellation would exceed the limit.
  EXPECT_TRUE(util::runtime::block_on_current(request_lost_race(c, std::move(*request))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // not the request's own 300 s
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
