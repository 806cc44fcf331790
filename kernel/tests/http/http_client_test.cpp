#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/http/connection_client.h"
#include "client/http/http_client.h"
#include "client/http/proxy_settings.h"
#include "http_test_fixture.h"
#include "auth/pat/personal_access_token.h"

namespace quorvantel_sql_kernel::client::http {
namespace {

using kernel_error::ErrorKind;
using logging::Level;
using testing::LogCapture;
using testing::TestPki;

Result<std::shared_ptr<QuorvantelHttpClient>> make(HttpClientConfig config) {
  return QuorvantelHttpClient::with_default_retry(std::move(config));
}

std::string failure(HttpClientConfig config) {
  auto client = make(std::move(config));
  if (client) return "<built>";
  EXPECT_EQ(client.error().kind, ErrorKind::InvalidArgument);
  EXPECT_FALSE(client.error().retryable);
  return client.error().message;
}

class HttpClientBuildTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
};

TEST_F(HttpClientBuildTest, CallerUserAgentReplacesTheDefault) {
  HttpClientConfig config;
  config.custom_headers = {{"User-Agent", "A"}, {"X-Keep", "1"}, {"user-agent", "  B  "}, {"X-Too", "2"}};
  auto client = make(config);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->config().user_agent, "B");
  const std::vector<std::pair<std::string, std::string>> rest = {{"X-Keep", "1"}, {"X-Too", "2"}};
  EXPECT_EQ((*client)->config().custom_headers, rest);

  config.custom_headers = {{"USER-AGENT", " \t\xE3\x80\x80 "}};
  client = make(config);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->config().user_agent, "QuorvantelSQLKernel/1.5.0");
  EXPECT_TRUE((*client)->config().custom_headers.empty());
}

TEST_F(HttpClientBuildTest, LongUserAgentIsCutOnACharacterBoundary) {
  HttpClientConfig config;
  config.custom_headers = {{"User-Agent", std::string(1500, 'a')}};
  auto client = make(config);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->config().user_agent, std::string(1024, 'a'));
  const auto records = LogCapture::instance().records();
  int warnings = 0;
  for (const auto& r : records) {
    if (r.level == Level::Warn && r.message == "caller User-Agent exceeds 1024 bytes; truncating") {
      ++warnings;
      ASSERT_EQ(r.fields.size(), 1u);
      EXPECT_EQ(r.fields[0].name, "len");
      EXPECT_EQ(r.fields[0].value, "1500");
    }
  }
  EXPECT_EQ(warnings, 1);

  // Byte 1024 falls inside the three-byte character that starts at byte 1023.
  config.custom_headers = {{"User-Agent", std::string(1023, 'a') + "\xE2\x82\xAC" + "tail"}};
  client = make(config);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->config().user_agent, std::string(1023, 'a'));
}

TEST_F(HttpClientBuildTest, HeaderChecks) {
  HttpClientConfig config;
  config.custom_headers = {{"X-Tab", "a\tb"}};
  EXPECT_EQ(failure(config), "<built>");

  config.custom_headers = {{"Bad Name", "x"}};
  EXPECT_EQ(failure(config), "invalid custom HTTP header name \"Bad Name\": invalid HTTP header name");
  config.custom_headers = {{"X-Ok", "fine"}, {"X-Split", "a\rb"}};
  EXPECT_EQ(failure(config), "invalid custom HTTP header value for \"X-Split\": failed to parse header value");
  config.custom_headers = {{"User-Agent", "line\nfeed"}};
  EXPECT_EQ(failure(config).rfind("Failed to create HTTP client: ", 0), 0u);
}

TEST_F(HttpClientBuildTest, TlsMaterialChecks) {
  const auto& pki = TestPki::get();
  HttpClientConfig config;
  config.tls.client_cert_pem = pki.client_cert_pem;
  config.proxy.username = "ignored";
  EXPECT_EQ(failure(config),
            "TlsConfig.client_cert_pem is set without client_key_pem; mTLS requires both the client certificate and its "
            "private key");
  // The identity check comes before the proxy step, which would have logged.
  EXPECT_FALSE(LogCapture::instance().contains("Proxy credentials provided"));

  config = {};
  config.tls.client_key_pem = pki.client_key_pem;
  EXPECT_EQ(failure(config),
            "TlsConfig.client_key_pem is set without client_cert_pem; mTLS requires both the client certificate and its "
            "private key");

  config.tls.client_cert_pem = pki.client_cert_pem;
  config.tls.client_key_pem = pki.other_key_pem;
  EXPECT_EQ(failure(config).rfind("Invalid mTLS client certificate/key in TlsConfig.client_cert_pem/client_key_pem: ", 0), 0u);
  config.tls.client_key_pem = pki.client_key_pem;
  EXPECT_EQ(failure(config), "<built>");

  config = {};
  config.tls.trusted_certificate_pem = "no pem here";
  EXPECT_EQ(failure(config), "Invalid PEM bytes in TlsConfig.custom_ca_cert: no certificates found");
  config.tls.trusted_certificate_pem = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(failure(config).rfind("Invalid PEM bytes in TlsConfig.custom_ca_cert: ", 0), 0u);
  config.tls.trusted_certificate_pem = pki.ca_pem + pki.client_key_pem;  // other sections are skipped
  EXPECT_EQ(failure(config), "<built>");
  EXPECT_TRUE(LogCapture::instance().contains("Added 1 custom CA certificate(s) from in-memory bytes"));

  config = {};
  config.tls.trusted_certificate_path = (pki.dir / "missing.pem").string();
  EXPECT_EQ(failure(config).rfind("Failed to read TLS certificate '" + (pki.dir / "missing.pem").string() + "': ", 0), 0u);
  config.tls.trusted_certificate_path = pki.client_key_file.string();
  EXPECT_EQ(failure(config),
            "Invalid PEM certificate '" + pki.client_key_file.string() + "': no certificates found in file");
  config.tls.trusted_certificate_path = pki.ca_file.string();
  EXPECT_EQ(failure(config), "<built>");
}

TEST_F(HttpClientBuildTest, ProxyChecks) {
  HttpClientConfig config;
  for (const char* url : {"HTTP://proxy:3128", "proxy.example:3128", "socks5://proxy:1080"}) {
    config.proxy.url = url;
    EXPECT_EQ(failure(config), std::string("Proxy URL must use http:// or https:// scheme, got: '") + url + "'");
  }
  config.proxy.url = "ftp://user:secret@proxy:21";
  EXPECT_EQ(failure(config), "Proxy URL must use http:// or https:// scheme, got: 'ftp://proxy:21'");
  config.proxy.url = "http://user:secret@[bad";
  const std::string message = failure(config);
  EXPECT_EQ(message.rfind("Invalid proxy URL 'http://[bad': ", 0), 0u) << message;
  EXPECT_EQ(message.find("secret"), std::string::npos);

  LogCapture::instance().clear();
  config.proxy = {};
  config.proxy.url = "http://a:b@127.0.0.1:3128";
  config.proxy.username = "u";
  ASSERT_EQ(failure(config), "<built>");
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "Proxy URL contains embedded credentials"), 1u);
  EXPECT_TRUE(LogCapture::instance().contains("HTTP client configured with proxy: http://127.0.0.1:3128"));
  EXPECT_FALSE(LogCapture::instance().contains("a:b@"));

  LogCapture::instance().clear();
  config.proxy = {};
  config.proxy.url = "http://127.0.0.1:3128";
  config.proxy.password = "p";
  ASSERT_EQ(failure(config), "<built>");
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "Proxy password provided without username; password will be ignored"), 1u);

  LogCapture::instance().clear();
  config.proxy = {};
  config.proxy.username = "u";
  config.proxy.bypass_hosts = "a";
  ASSERT_EQ(failure(config), "<built>");
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "Proxy credentials provided but no proxy URL set"), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "Proxy bypass_hosts provided but no proxy URL set"), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Debug, "HTTP client using default proxy behavior (env vars)"), 1u);

  EXPECT_EQ(normalise_bypass_hosts(" a.example , .corp.example,10.0.0.0/8 ,, b "), "a.example,.corp.example,10.0.0.0/8,,b");
}

TEST_F(HttpClientBuildTest, InsecureOptInsWarn) {
  HttpClientConfig config;
  config.org_id.emplace("1234");
  config.tls.allow_self_signed = true;
  config.tls.allow_hostname_mismatch = true;
  ASSERT_EQ(failure(config), "<built>");
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "TLS certificate validation is disabled — this is insecure"), 1u);
  EXPECT_EQ(LogCapture::instance().count(Level::Warn, "TLS hostname verification is disabled"), 1u);
}

TEST_F(HttpClientBuildTest, DebugFormsHideSecrets) {
  ProxyConfig proxy;
  proxy.url = "http://u:pw@proxy:1";
  proxy.username = "u";
  proxy.password = "pw";
  const std::string p = proxy.debug_string();
  EXPECT_EQ(p, "ProxyConfig { url: Some(<set>), username: Some(\"u\"), password: Some([REDACTED]), bypass_hosts: None }");
  TlsConfig tls;
  tls.client_cert_pem = std::string(10, 'c');
  tls.client_key_pem = "secret-key";
  tls.allow_self_signed = false;
  const std::string t = tls.debug_string();
  EXPECT_NE(t.find("client_cert_pem: Some(<10 bytes>)"), std::string::npos);
  EXPECT_NE(t.find("client_key_pem: Some(<redacted>)"), std::string::npos);
  EXPECT_EQ(t.find("secret-key"), std::string::npos);
}

TEST_F(HttpClientBuildTest, AuthProviderSlot) {
  auto client = make({});
  ASSERT_TRUE(client);
  auto header = (*client)->auth_header();
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(header.error().message, "Auth provider not set. Call set_auth_provider() first.");
  EXPECT_EQ((*client)->auth_extra_headers().error().message, "Auth provider not set. Call set_auth_provider() first.");

  (*client)->set_auth_provider(std::make_shared<auth::pat::PersonalAccessToken>("first"));
  (*client)->set_auth_provider(std::make_shared<auth::pat::PersonalAccessToken>("second"));
  EXPECT_EQ(*(*client)->auth_header(), "Bearer first");
  EXPECT_TRUE((*client)->auth_extra_headers()->empty());
}

TEST_F(HttpClientBuildTest, PublicTlsRecordConversion) {
  struct PublicTls {
    std::optional<std::vector<std::uint8_t>> custom_ca_cert;
    bool accept_self_signed = false;
    bool skip_hostname_verification = true;
    std::optional<std::vector<std::uint8_t>> client_cert_pem;
    std::optional<std::vector<std::uint8_t>> client_key_pem;
  } pub;
  pub.custom_ca_cert = std::vector<std::uint8_t>{'c', 'a'};
  const TlsConfig tls = TlsConfig::from_public(pub);
  EXPECT_EQ(tls.trusted_certificate_pem, "ca");
  EXPECT_EQ(tls.allow_self_signed, false);
  EXPECT_EQ(tls.allow_hostname_mismatch, true);
  EXPECT_FALSE(tls.trusted_certificate_path.has_value());
  EXPECT_FALSE(tls.client_cert_pem.has_value());
}

TEST(HttpRequestBuilderTest, ChecksUrlsAndHeaders) {
  EXPECT_TRUE(HttpRequestBuilder(HttpMethod::Get, "https://h.example/a?b=c").build());
  auto relative = HttpRequestBuilder(HttpMethod::Get, "/relative").build();
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message.rfind("builder error: ", 0), 0u);
  EXPECT_FALSE(HttpRequestBuilder(HttpMethod::Get, "ftp://h.example/").build());
  EXPECT_FALSE(HttpRequestBuilder(HttpMethod::Get, "https://h.example/").header("X", "a\nInjected: 1").build());
  EXPECT_FALSE(HttpRequestBuilder(HttpMethod::Get, "https://h.example/").header("", "x").build());
  auto form = HttpRequestBuilder(HttpMethod::Post, "https://h.example/token")
                  .form_body({{"grant_type", "client_credentials"}, {"scope", "all apis&more"}})
                  .build();
  ASSERT_TRUE(form);
  EXPECT_EQ(*form->body, "grant_type=client_credentials&scope=all+apis%26more");
  EXPECT_EQ(form->headers.front().value, "application/x-www-form-urlencoded");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
