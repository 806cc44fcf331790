// Proxies: an explicit one with basic authentication (a real tinyproxy on loopback), its bypass list,
// and the process environment's proxy variables.

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/http/http_client.h"
#include "http_test_fixture.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::client::http {
namespace {

using namespace std::chrono_literals;
using kernel_error::ErrorKind;
using testing::Emulator;
using testing::EmulatorOptions;
using testing::LogCapture;
using testing::TestPki;
using testing::Tinyproxy;

// Sends real HTTP requests through or around a loopback tinyproxy that asks for a login, and reads
// the emulator's journal to learn which way each one went. One proxy and one emulator serve the
// whole suite. Before a test runs, the proxy variables leave the environment and the journal and
// log are emptied. Each call of get builds a new client from the config and the environment of
// that moment. went_through_proxy judges the newest journal entry, so it has to follow the request
// it is asked about.
constexpr const char* kUser = "proxyuser";
constexpr const char* kPassword = "s3cret-proxy-pw";

// Sets environment variables for one test and restores the previous values.
class ScopedEnv {
 public:
  // Undoes the changes newest first, since a name can be saved more than once. If SetUp unsets
  // http_proxy and the test then sets it, the list holds the shell's value and then "absent";
  // going backwards ends on the shell's value.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // An empty optional means the variable did not exist, which is different from existing with
      // an empty value.
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    // The old value has to be saved before setenv overwrites it.
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // getenv's pointer may go stale at the next setenv or unsetenv, so the text is copied into a
    // string.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// REQUEST_METHOD is no proxy variable, but its presence makes the client ignore HTTP_PROXY, so it
// must be cleared as well.
const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "REQUEST_METHOD"};

class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves proxy_ null, which SetUp takes as the sign to skip.
    if (!testing::command_exists("tinyproxy")) return;  // the install script provides it
    proxy_ = std::make_unique<Tinyproxy>(kUser, kPassword);
    emulator_ = std::make_unique<Emulator>();
    emulator_->add_fault(R"({"path":"^/t/ok$","status":200,"body":{"ok":true}})");
  }
  static void TearDownTestSuite() {
    emulator_.reset();
    proxy_.reset();
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the emulator, which was not started either, is not touched
    // below.
    if (!proxy_) GTEST_SKIP() << "tinyproxy is not installed";
    for (const char* name : kProxyVariables) env_.unset(name);
    emulator_->clear_journal();
    LogCapture::instance().clear();
  }

  static Result<HttpResponse> get(HttpClientConfig config, const std::string& base) {
    RetryConfig retry;
    retry.min_wait = 1ms;
    retry.max_wait = 5ms;
    retry.max_retries = 1;
    auto client = QuorvantelHttpClient::create(std::move(config), retry::build_retry_configs(retry, {}));
    // A client that cannot be built is reported like a failed request, so callers check one
    // result.
    if (!client) return std::move(client).error();
    auto request = HttpRequestBuilder(HttpMethod::Get, base + "/t/ok").build();
    // Sent as a non-workspace request, which needs no auth provider.
    return util::runtime::block_on_current((*client)->execute_impl(std::move(*request), false, RequestType::ExecuteStatement));
  }

  // Whether the last request reached the emulator through tinyproxy (which adds a Via header).
  static bool went_through_proxy() {
    const auto entries = emulator_->journal();
    EXPECT_FALSE(entries.empty());
    // EXPECT_FALSE records the failure but does not stop the function, and back() on an empty list
    // is undefined.
    if (entries.empty()) return false;
    const auto via = entries.back().header("via");
    return via && via->find("tinyproxy") != std::string::npos;
  }

  static HttpClientConfig explicit_proxy(const std::string& password) {
    HttpClientConfig config;
    config.proxy.url = proxy_->url();
    config.proxy.username = kUser;
    config.proxy.password = password;
    return config;
  }

  // GoogleTest creates a new fixture object per test, so the old environment returns after each
  // one.
  ScopedEnv env_;
  static std::unique_ptr<Tinyproxy> proxy_;
  static std::unique_ptr<Emulator> emulator_;
};

std::unique_ptr<Tinyproxy> ProxyTest::proxy_;
std::unique_ptr<Emulator> ProxyTest::emulator_;

TEST_F(ProxyTest, ExplicitProxyWithBasicAuthCarriesTheTraffic) {
  auto ok = get(explicit_proxy(kPassword), emulator_->url());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(went_through_proxy());
  EXPECT_FALSE(LogCapture::instance().contains(kPassword));
}

// Inside a CONNECT tunnel the proxy cannot add a Via header, so went_through_proxy is no help
// here. The proof is that changing nothing but the proxy password makes the same request fail.
TEST_F(ProxyTest, HttpsTunnelsThroughTheProxy) {
  const auto& pki = TestPki::get();
  EmulatorOptions options;
  options.tls_cert_file = pki.server_cert.string();
  options.tls_key_file = pki.server_key.string();
  Emulator tls_server(options);
  tls_server.add_fault(R"({"path":"^/t/ok$","status":200,"body":{"ok":true}})");

  HttpClientConfig config = explicit_proxy(kPassword);
  config.tls.trusted_certificate_pem = pki.ca_pem;
  auto ok = get(config, tls_server.url());
  ASSERT_TRUE(ok) << ok.error().message;

  config.proxy.password = "wrong";
  auto refused = get(config, tls_server.url());
  ASSERT_FALSE(refused);
  // A refused tunnel yields no response from the target, hence a network error, whereas a plain
  // request maps the proxy's 401 to Unauthenticated.
  EXPECT_EQ(refused.error().kind, ErrorKind::NetworkError);
  EXPECT_NE(refused.error().message.find("CONNECT tunnel failed, response 401"), std::string::npos)
      << refused.error().message;
  EXPECT_EQ(refused.error().message.find("wrong"), std::string::npos);
}

TEST_F(ProxyTest, WrongCredentialsAreAClearError) {
  auto refused = get(explicit_proxy("wrong-password"), emulator_->url());
  ASSERT_FALSE(refused);
  // tinyproxy answers a failed proxy login with 401 and its own page.
  EXPECT_EQ(refused.error().http_status, 401);
  EXPECT_EQ(refused.error().kind, ErrorKind::Unauthenticated);
  EXPECT_NE(refused.error().message.find("HTTP 401: "), std::string::npos);
  EXPECT_EQ(refused.error().message.find("wrong-password"), std::string::npos);
  // The proxy turned the request away itself; nothing reached the emulator.
  EXPECT_TRUE(emulator_->journal().empty());
}

TEST_F(ProxyTest, BypassListGoesDirect) {
  HttpClientConfig config = explicit_proxy(kPassword);
  config.proxy.bypass_hosts = " localhost , 127.0.0.1 ";
  auto ok = get(config, emulator_->url());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_FALSE(went_through_proxy());
}

TEST_F(ProxyTest, EnvironmentProxyWhenNoneIsConfigured) {
  const std::string with_credentials = "http://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                                       std::to_string(proxy_->port());
  env_.set("http_proxy", with_credentials);
  ASSERT_TRUE(get({}, emulator_->url()));
  EXPECT_TRUE(went_through_proxy());

  env_.set("no_proxy", "127.0.0.1");
  ASSERT_TRUE(get({}, emulator_->url()));
  EXPECT_FALSE(went_through_proxy());
  // Removed so that the direct route below can come from the config's bypass list alone, while
  // http_proxy still names the proxy.
  env_.unset("no_proxy");

  // An explicit proxy turns the environment off: its bypass list sends the request direct.
  HttpClientConfig config = explicit_proxy(kPassword);
  config.proxy.bypass_hosts = "127.0.0.1";
  ASSERT_TRUE(get(config, emulator_->url()));
  EXPECT_FALSE(went_through_proxy());
}

TEST_F(ProxyTest, ExplicitProxyIsNotBypassedByTheEnvironment) {
  // NO_PROXY in either case names the target, yet only an explicit bypass list may send it direct.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    env_.set(name, "127.0.0.1,localhost");
    ASSERT_TRUE(get(explicit_proxy(kPassword), emulator_->url()));
    EXPECT_TRUE(went_through_proxy()) << name;
    // Cleared so that the second round tests the upper-case name by itself.
    env_.unset(name);
  }
}

TEST_F(ProxyTest, UpperCaseHttpProxyIsIgnoredInCgiPrograms) {
  const std::string with_credentials = "http://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                                       std::to_string(proxy_->port());
  env_.set("HTTP_PROXY", with_credentials);
  env_.set("REQUEST_METHOD", "GET");  // a CGI request could have set HTTP_PROXY from its "Proxy:" header
  ASSERT_TRUE(get({}, emulator_->url()));
  EXPECT_FALSE(went_through_proxy());

  // HTTP_PROXY keeps its value; dropping REQUEST_METHOD alone brings the proxy back into use.
  env_.unset("REQUEST_METHOD");
  ASSERT_TRUE(get({}, emulator_->url()));
  EXPECT_TRUE(went_through_proxy());
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
