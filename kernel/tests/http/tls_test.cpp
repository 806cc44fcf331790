// TLS against emulators serving certificates of a test CA made at test time: extra trust roots,
// the self-signed and wrong-host refusals with their opt-ins, and mutual TLS.

#include <gtest/gtest.h>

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

// Starts an emulator on the first request for a certificate and returns the same one afterwards.
// The lookup id is the certificate path, with "+client" added when a client certificate is
// demanded, so mutual and plain TLS get separate servers even for one certificate. The key path is
// not part of the id, so a certificate must come with the same key in each call. The static map
// keeps servers and their added rules alive across tests.
Emulator& emulator_with(const std::filesystem::path& cert, const std::filesystem::path& key, bool require_client = false) {
  static std::map<std::string, std::unique_ptr<Emulator>> running;
  const std::string id = cert.string() + (require_client ? "+client" : "");
  auto& slot = running[id];
  if (!slot) {
    EmulatorOptions options;
    options.tls_cert_file = cert.string();
    options.tls_key_file = key.string();
    if (require_client) {
      options.client_ca_file = TestPki::get().ca_file.string();
      options.control_cert_file = TestPki::get().client_cert_file.string();
      options.control_key_file = TestPki::get().client_key_file.string();
    }
    slot = std::make_unique<Emulator>(options);
    // Added once per server, when its slot is filled; get() depends on this path answering 200.
    slot->add_fault(R"({"path":"^/t/ok$","status":200,"body":{"ok":true}})");
  }
  return *slot;
}

// Builds a fresh client per call, so each configuration is tried with its own TLS settings. A
// client that cannot be created is returned as an error, just like a failed request.
Result<HttpResponse> get(HttpClientConfig config, const std::string& url) {
  RetryConfig retry;
  retry.min_wait = 1ms;
  retry.max_wait = 5ms;
  // Two retries are allowed so that "after 1 attempts" in a failure message means the client chose
  // not to retry. The short waits keep the test quick if it does.
  retry.max_retries = 2;
  auto client = QuorvantelHttpClient::create(std::move(config), retry::build_retry_configs(retry, {}));
  if (!client) return std::move(client).error();
  auto request = HttpRequestBuilder(HttpMethod::Get, url + "/t/ok").build();
  return util::runtime::block_on_current((*client)->execute_impl(std::move(*request), false, RequestType::ExecuteStatement));
}

// ASSERT_FALSE leaves just this helper, so the calling test goes on after a failure here.
void expect_certificate_failure(const Result<HttpResponse>& result) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::NetworkError);
  EXPECT_FALSE(result.error().retryable) << result.error().message;
  // rfind with position 0 can match at the start alone, which makes this a prefix check.
  EXPECT_EQ(result.error().message.rfind("HTTP request failed after 1 attempts: ", 0), 0u) << result.error().message;
}

TEST(TlsTest, TestCaTrustedThroughExtraRoots) {
  const auto& pki = TestPki::get();
  auto& server = emulator_with(pki.server_cert, pki.server_key);

  // The default configuration has no extra root, so the test CA is unknown to it.
  expect_certificate_failure(get({}, server.url()));

  HttpClientConfig bytes;
  bytes.tls.trusted_certificate_pem = pki.ca_pem;
  auto ok = get(bytes, server.url());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);

  HttpClientConfig file;
  file.tls.trusted_certificate_path = pki.ca_file.string();
  EXPECT_TRUE(get(file, server.url()));
}

TEST(TlsTest, SelfSignedIsRefusedUnlessAllowed) {
  const auto& pki = TestPki::get();
  auto& server = emulator_with(pki.self_signed_cert, pki.self_signed_key);
  HttpClientConfig config;
  // Trusting the test CA does not cover a self-signed certificate; the flag set below is the one
  // change between refusal and success.
  config.tls.trusted_certificate_pem = pki.ca_pem;
  expect_certificate_failure(get(config, server.url()));

  config.tls.allow_self_signed = true;
  auto ok = get(config, server.url());
  ASSERT_TRUE(ok) << ok.error().message;
}

TEST(TlsTest, WrongHostIsRefusedUnlessAllowed) {
  const auto& pki = TestPki::get();
  auto& server = emulator_with(pki.wrong_host_cert, pki.wrong_host_key);
  HttpClientConfig config;
  // With the CA trusted the chain is accepted, which leaves the host name as the reason for
  // refusal.
  config.tls.trusted_certificate_pem = pki.ca_pem;
  expect_certificate_failure(get(config, server.url()));

  config.tls.allow_hostname_mismatch = true;
  auto ok = get(config, server.url());
  ASSERT_TRUE(ok) << ok.error().message;

  // Skipping the host-name check does not skip the chain check.
  HttpClientConfig untrusted;
  untrusted.tls.allow_hostname_mismatch = true;
  expect_certificate_failure(get(untrusted, server.url()));
}

TEST(TlsTest, MutualTlsNeedsTheClientIdentity) {
  const auto& pki = TestPki::get();
  auto& server = emulator_with(pki.server_cert, pki.server_key, true);
  HttpClientConfig config;
  config.tls.trusted_certificate_pem = pki.ca_pem;
  // The server's "certificate required" alert is a certificate failure: final, not retryable.
  expect_certificate_failure(get(config, server.url()));

  // The certificate and its key are set together; the server and trusted root stay as in the
  // refused call.
  config.tls.client_cert_pem = pki.client_cert_pem;
  config.tls.client_key_pem = pki.client_key_pem;
  auto ok = get(config, server.url());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
}

TEST(TlsTest, RedirectFromHttpsToHttpIsRefused) {
  const auto& pki = TestPki::get();
  auto& server = emulator_with(pki.server_cert, pki.server_key);
  // Started before the redirect rule is added, because its URL goes into the Location header.
  Emulator plain;
  // A followed redirect would get a 200 here and fail the test, rather than end in some unrelated
  // error.
  plain.add_fault(R"({"path":"^/t/landing$","status":200,"body":{}})");
  server.add_fault(R"({"path":"^/t/downgrade$","status":302,"headers":{"Location":")" + plain.url() + R"(/t/landing"}})");
  HttpClientConfig config;
  config.tls.trusted_certificate_pem = pki.ca_pem;
  auto client = QuorvantelHttpClient::with_default_retry(config);
  ASSERT_TRUE(client);
  auto request = HttpRequestBuilder(HttpMethod::Get, server.url() + "/t/downgrade").build();
  auto result = util::runtime::block_on_current((*client)->execute_impl(std::move(*request), false, RequestType::ExecuteStatement));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("redirect from https to http refused"), std::string::npos) << result.error().message;
  // The error alone could come after contact with the plain server; an empty journal shows that no
  // request reached it.
  EXPECT_TRUE(plain.journal().empty());
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
