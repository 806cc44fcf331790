/*
 * Checks how KernelConnection turns connection properties into setter calls on a session
 * configuration, using a fake kernel that records each call. Build adds the properties a
 * configuration needs, runs the connection and returns the recorded calls as text; Matching then
 * picks those that start with a setter's name. A test that builds more than once calls
 * fake_kernel::Reset in between, or the earlier calls would still be in the list. Refused input is
 * checked by its message, its SQLSTATE and the number of handles left open.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "connection/kernel_connection.h"
#include "kernel_client_fixture.h"

namespace quorvantel::odbc {
namespace {

using core::ConnPropertyMap;

class SessionConfigTest : public FakeKernelTest {
 protected:
  // Builds a configuration and returns the setter calls made, as text.
  std::vector<std::string> Build(ConnPropertyMap properties) {
    // emplace leaves an existing entry alone, so a test that passes its own host keeps it.
    properties.emplace("host", "example.test");
    properties.emplace("httppath", "/sql/1");
    // The token goes in only when the test names no authentication method; the tests for other
    // methods then run without a password.
    if (!properties.count("authmech")) properties.emplace("pwd", "tok");
    connection_.BuildSessionConfig(properties);  // the returned owner frees the configuration
    std::vector<std::string> calls;
    for (const auto& call : fake_kernel::Calls()) {
      // The discarded owner above is destroyed at the end of its statement, so its free call is
      // already recorded here. It is no setter and would upset the exact lists; tests that care
      // about it use CountCalls.
      if (call.function != "kernel_session_config_free") calls.push_back(call.ToString());
    }
    return calls;
  }
  // Searching backwards from position 0 can match only at the start of the text. The prefix is not
  // a whole name: "kernel_session_config_set_auth_m2m" also picks up calls to
  // "kernel_session_config_set_auth_m2m_jwt".
  static std::vector<std::string> Matching(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> matching;
    for (const auto& call : calls) {
      if (call.rfind(prefix, 0) == 0) matching.push_back(call);
    }
    return matching;
  }
  // Each test gets a new fixture and so a new connection, but all builds within one test share it.
  // An attribute set on it stays in force for the builds that follow.
  KernelConnection connection_{core::V_3};
};

TEST_F(SessionConfigTest, DefaultsInTheFixedOrder) {
  const auto calls = Build({});
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.substr(0, call.find('(')));
  // The whole list is compared, so an added, dropped or moved default call fails here. The indexes
  // used below are positions in this list.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "kernel_session_config_new",
                       "kernel_session_config_set_http_path",
                       "kernel_session_config_set_auth_pat",
                       "kernel_session_config_set_driver_system_configuration",
                       "kernel_session_config_set_enable_geospatial_support",
                       "kernel_session_config_set_custom_header",
                       "kernel_session_config_set_client_conf",
                       "kernel_session_config_set_request_timeout",
                       "kernel_session_config_set_ignore_transactions",
                       "kernel_session_config_set_u2m_token_cache_config",
                   }));
  // With no port and no scheme given, the host is passed bare.
  EXPECT_EQ(calls[1], "kernel_session_config_set_http_path(example.test, /sql/1)");
  EXPECT_EQ(calls[2], "kernel_session_config_set_auth_pat(tok)");
  EXPECT_EQ(calls[5], "kernel_session_config_set_custom_header(User-Agent, QuorvantelODBCDriverOSS/0.9.0)");
  EXPECT_EQ(calls[6], "kernel_session_config_set_client_conf(larvoni_max_chunks_in_memory, 32)");
  // With no SocketTimeout the setter is still called, with 0. An unreadable value gives 60000
  // instead, as RetryAndTimeoutSettings shows.
  EXPECT_EQ(calls[7], "kernel_session_config_set_request_timeout(0)");
  EXPECT_EQ(calls[8], "kernel_session_config_set_ignore_transactions(true)");
  EXPECT_EQ(calls[9], "kernel_session_config_set_u2m_token_cache_config(true, <null>)");
  EXPECT_EQ(connection_.GetDiagnostics().GetRecordCount(), 0u);
  EXPECT_EQ(fake_kernel::OpenHandles(), 0);
}

TEST_F(SessionConfigTest, PlainHttpAndSchemes) {
  // With SSL off the scheme has to be written out, while port 80 is left out because it is the
  // default for http.
  EXPECT_EQ(Matching(Build({{"SSL", "0"}, {"port", "80"}}), "kernel_session_config_set_http_path")[0],
            "kernel_session_config_set_http_path(http://example.test, /sql/1)");
  fake_kernel::Reset();
  // A scheme in the host is accepted in capitals and comes out in lower case, while the host keeps
  // its spelling. The separate port 8443 is not added to a host that brings its own scheme.
  EXPECT_EQ(Matching(Build({{"host", "HTTPS://Example.Test"}, {"port", "8443"}}),
                     "kernel_session_config_set_http_path")[0],
            "kernel_session_config_set_http_path(https://Example.Test, /sql/1)");
  EXPECT_EQ(connection_.GetDiagnostics().GetRecordCount(), 0u);
}

TEST_F(SessionConfigTest, PortThatIsNoPortNumberIsRefusedByName) {
  // The values cover text, both neighbours of the valid range (0 and 65536), a sign, and digits
  // followed by something else: "44 3" must not be read as 44.
  for (const char* port : {"abc", "0", "65536", "-1", "44 3"}) {
    fake_kernel::Reset();
    const auto e = CaughtDriverException([&] { Build({{"port", port}}); });
    EXPECT_EQ(e.GetMessageText(), std::string("Invalid value '") + port +
                                      "' for the connection key 'Port': expected a port number from 1 to 65535");
    EXPECT_EQ(e.GetSqlState(), "HY024");
    EXPECT_EQ(fake_kernel::OpenHandles(), 0);  // the configuration was freed
  }
  fake_kernel::Reset();
  // 65535 is the highest port accepted. Not being a default port, it is appended to the host.
  EXPECT_EQ(Matching(Build({{"port", "65535"}}), "kernel_session_config_set_http_path")[0],
            "kernel_session_config_set_http_path(example.test:65535, /sql/1)");
}

// A bad boolean does not stop the build. SSL stays on, so the host has no http scheme, and
// IgnoreTransactions stays true; each bad value adds one warning.
TEST_F(SessionConfigTest, InvalidBooleanIsAWarningAndKeepsTheDefault) {
  const auto calls = Build({{"ssl", "maybe"}, {"ignoretransactions", "nope"}});
  EXPECT_EQ(Matching(calls, "kernel_session_config_set_http_path")[0],
            "kernel_session_config_set_http_path(example.test, /sql/1)");
  EXPECT_EQ(Matching(calls, "kernel_session_config_set_ignore_transactions")[0],
            "kernel_session_config_set_ignore_transactions(true)");
  const auto& diagnostics = connection_.GetDiagnostics();
  // This has to be an ASSERT, since the checks below read record 0.
  ASSERT_EQ(diagnostics.GetWarningCount(), 2u);
  EXPECT_EQ(diagnostics.GetSqlState(0), "01S02");
  EXPECT_EQ(diagnostics.GetRecord(0).msg_text,
            "Connection property 'SSL' has an invalid boolean value 'maybe'; expected one of 1/true/yes/on or "
            "0/false/no/off (case-insensitive). Keeping the default (true).");
  EXPECT_EQ(diagnostics.GetNativeError(0), 0);
}

TEST_F(SessionConfigTest, ProxySettings) {
  struct Case {
    ConnPropertyMap properties;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {{{"useproxy", "1"}, {"proxyhost", "proxy"}, {"proxyport", "8080"}},
            "kernel_session_config_set_proxy(http://proxy:8080, <null>, <null>, <null>)"},
           {{{"useproxy", "1"}, {"proxyhost", "http://proxy/"}, {"proxyport", "8080"}},
            "kernel_session_config_set_proxy(http://proxy/, <null>, <null>, <null>)"},
           {{{"useproxy", "1"}, {"proxyhost", "proxy:3128"}, {"proxyport", "8080"}},
            "kernel_session_config_set_proxy(http://proxy:3128, <null>, <null>, <null>)"},
           {{{"useproxy", "1"}, {"proxyhost", "p"}, {"proxyuid", "u"}, {"proxypwd", "s"}, {"proxyauthtype", "0"}},
            "kernel_session_config_set_proxy(http://p, <null>, <null>, <null>)"},
           {{{"useproxy", "1"}, {"proxyhost", "p"}, {"proxyuid", "u"}, {"proxypwd", "s"}, {"proxyauthtype", "1"},
             {"proxyignorelist", "a,b"}},
            "kernel_session_config_set_proxy(http://p, u, s, a,b)"},
       }) {
    fake_kernel::Reset();
    // Comparing with a list of one element also proves that the setter was called exactly once.
    EXPECT_EQ(Matching(Build(c.properties), "kernel_session_config_set_proxy"), std::vector<std::string>{c.expected});
  }
  fake_kernel::Reset();
  // UseProxy without a ProxyHost configures no proxy and raises no exception.
  EXPECT_TRUE(Matching(Build({{"useproxy", "1"}}), "kernel_session_config_set_proxy").empty());
}

TEST_F(SessionConfigTest, HeadersComeInOrderSoAUserAgentLineWins) {
  // X-B is given before X-A but comes out after it, because the http.header keys follow the order
  // of the property map. The lines of HttpHeaders come later, in the order they were written. The
  // driver's own User-Agent is sent first and is not dropped when a line repeats it, so both calls
  // appear.
  const auto headers = Matching(Build({{"http.header.X-B", "2"},
                                       {"http.header.X-A", "1"},
                                       {"httpheaders", "User-Agent: mine\nX-C: 3"},
                                       {"useragententry", "App/1.0"}}),
                                "kernel_session_config_set_custom_header");
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "kernel_session_config_set_custom_header(User-Agent, QuorvantelODBCDriverOSS/0.9.0 (App/1.0))",
                         "kernel_session_config_set_custom_header(X-A, 1)",
                         "kernel_session_config_set_custom_header(X-B, 2)",
                         "kernel_session_config_set_custom_header(User-Agent, mine)",
                         "kernel_session_config_set_custom_header(X-C, 3)",
                     }));
}

TEST_F(SessionConfigTest, SessionSettingsFromKeysThenTheNamedProperties) {
  // The keys starting with ssp_ come first, with that prefix cut off and the rest of the name kept
  // as spelled. The named properties follow, so for a setting given both ways theirs is the later
  // call; nothing merges the two. The named switch "1" is sent as "true", while the ssp_ value
  // "false" goes through as it is.
  const auto confs = Matching(Build({{"ssp_QUERY_TAGS", "a"},
                                     {"querytags", "b"},
                                     {"ssp_quorvantel.sql.metadata.metricview.enabled", "false"},
                                     {"enablemetricviewmetadata", "1"}}),
                              "kernel_session_config_set_session_conf");
  EXPECT_EQ(confs, (std::vector<std::string>{
                       "kernel_session_config_set_session_conf(QUERY_TAGS, a)",
                       "kernel_session_config_set_session_conf(quorvantel.sql.metadata.metricview.enabled, false)",
                       "kernel_session_config_set_session_conf(quorvantel.sql.metadata.metricview.enabled, true)",
                       "kernel_session_config_set_session_conf(QUERY_TAGS, b)",
                   }));
}

TEST_F(SessionConfigTest, RetryAndTimeoutSettings) {
  // The waits are given in seconds and passed in milliseconds. A maximum below the minimum is
  // raised to it: 10 and 5 become 10000 and 10000.
  EXPECT_EQ(Matching(Build({{"retrywaitmin", "10"}, {"retrywaitmax", "5"}}), "kernel_session_config_set_retry_config"),
            std::vector<std::string>{"kernel_session_config_set_retry_config(10000, 10000, 5, 0)"});
  fake_kernel::Reset();
  // Turning the rate-limit retry off changes the third argument from 5 to 0. The waits not given
  // here show their defaults, 1000 and 60000.
  EXPECT_EQ(Matching(Build({{"ratelimitretry", "0"}}), "kernel_session_config_set_retry_config"),
            std::vector<std::string>{"kernel_session_config_set_retry_config(1000, 60000, 0, 0)"});
  fake_kernel::Reset();
  // An unreadable wait makes the driver leave the whole retry call out.
  EXPECT_TRUE(Matching(Build({{"retrywaitmin", "x"}}), "kernel_session_config_set_retry_config").empty());
  fake_kernel::Reset();
  EXPECT_EQ(Matching(Build({{"sockettimeout", "abc"}}), "kernel_session_config_set_request_timeout"),
            std::vector<std::string>{"kernel_session_config_set_request_timeout(60000)"});
  fake_kernel::Reset();
  // The attribute wins over the SocketTimeout key, so 30 seconds are sent and not 5. It stays set
  // on the connection, which is why this case comes last.
  connection_.SetAttribute(core::Connection::CONNECTION_TIMEOUT, uint32_t{30});
  EXPECT_EQ(Matching(Build({{"sockettimeout", "5"}}), "kernel_session_config_set_request_timeout"),
            std::vector<std::string>{"kernel_session_config_set_request_timeout(30000)"});
}

TEST_F(SessionConfigTest, LoginTimeoutBoundsTheWholeOpen) {
  // This build has to come before the attribute is set, to show that no open timeout is sent by
  // default.
  EXPECT_TRUE(Matching(Build({}), "kernel_session_config_set_open_timeout").empty());
  fake_kernel::Reset();
  connection_.SetAttribute(core::Connection::LOGIN_TIMEOUT, uint32_t{3});
  // Both limits are given so that a mix-up would show: 3 seconds must reach only the open timeout,
  // and 45 only the request timeout.
  const auto calls = Build({{"sockettimeout", "45"}});
  EXPECT_EQ(Matching(calls, "kernel_session_config_set_open_timeout"),
            std::vector<std::string>{"kernel_session_config_set_open_timeout(3000)"});
  // It bounds the connect, not each later request: a query may well run longer than a login.
  EXPECT_EQ(Matching(calls, "kernel_session_config_set_request_timeout"),
            std::vector<std::string>{"kernel_session_config_set_request_timeout(45000)"});
}

// No property means no call. A valid "false" is still sent, with the remaining arguments at their
// defaults, while an unreadable value sends nothing and adds a warning.
TEST_F(SessionConfigTest, TelemetryOnlyForAValidBoolean) {
  EXPECT_TRUE(Matching(Build({}), "kernel_session_config_set_telemetry_config").empty());
  fake_kernel::Reset();
  EXPECT_EQ(Matching(Build({{"enabletelemetry", "false"}}), "kernel_session_config_set_telemetry_config"),
            std::vector<std::string>{"kernel_session_config_set_telemetry_config(false, 100, 5000, 3, 100, 5000)"});
  fake_kernel::Reset();
  EXPECT_TRUE(Matching(Build({{"enabletelemetry", "sometimes"}}), "kernel_session_config_set_telemetry_config").empty());
  EXPECT_EQ(connection_.GetDiagnostics().GetWarningCount(), 1u);
}

TEST_F(SessionConfigTest, TlsOptInsAndCertificateFiles) {
  const auto calls = Build({{"allowselfsignedservercert", "0"}, {"caissuedcertnamesmismatch", "1"}});
  // An option that is off makes no call at all; it is not sent as false.
  EXPECT_TRUE(Matching(calls, "kernel_session_config_set_tls_allow_self_signed").empty());
  EXPECT_EQ(Matching(calls, "kernel_session_config_set_tls_skip_hostname_verification").size(), 1u);

  const std::string path = ::testing::TempDir() + "/empty_certs.pem";
  // Opening and closing the stream creates the file with no content. An empty file is an error
  // with its own message, not a missing certificate that could be ignored.
  std::ofstream(path).close();
  fake_kernel::Reset();
  const auto e = CaughtDriverException([&] { Build({{"trustedcerts", path}}); });
  EXPECT_EQ(e.GetMessageText(), "TrustedCerts file '" + path + "' is empty");
  EXPECT_EQ(e.GetSqlState(), "08001");
  EXPECT_EQ(fake_kernel::OpenHandles(), 0);  // the configuration was freed

  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // Build reads it. The expected call shows that the file's content is passed, not its path.
  std::ofstream(path) << "PEM";
  fake_kernel::Reset();
  EXPECT_EQ(Matching(Build({{"trustedcerts", path}}), "kernel_session_config_set_tls_trusted_certs"),
            std::vector<std::string>{"kernel_session_config_set_tls_trusted_certs(PEM)"});
  std::remove(path.c_str());
}

TEST_F(SessionConfigTest, HostWithMoreThanAnAddressIsRefusedByName) {
  // The hosts hold a path with a query, user information and a fragment. Joined to a scheme and a
  // port, each would change what the resulting address means.
  for (const char* host : {"127.0.0.1/evil?x=", "user:secret@127.0.0.1", "h#x"}) {
    fake_kernel::Reset();
    const auto e = CaughtDriverException([&] { Build({{"host", host}, {"port", "8443"}}); });
    EXPECT_EQ(e.GetSqlState(), "HY024") << host;
    EXPECT_EQ(e.GetMessageText().rfind("The connection key 'Host' holds ", 0), 0u) << e.GetMessageText();
    // The message must not repeat the password that was part of the host.
    EXPECT_EQ(e.GetMessageText().find("secret"), std::string::npos);
    EXPECT_EQ(fake_kernel::OpenHandles(), 0);
  }
}

TEST_F(SessionConfigTest, CertificateFilesMustBeSmallRegularFiles) {
  // Per process: other builds on the machine may run this test at the same time.
  const std::string dir = ::testing::TempDir() + "/certificate_files_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/certs_fifo";
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
  // /dev/zero below is the other extreme, a file that never ends. Both have to be refused by their
  // kind, not after reading.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "/big_bundle.pem";
  {
    std::ofstream out(big, std::ios::binary);
    // One byte over the limit: 4 MiB is 4194304 bytes, and this writes 4194305. The enclosing
    // block closes the stream, so the full size is on disk before the file is used.
    out << std::string((4u << 20) + 1, 'A');
  }
  const std::string big_key = dir + "/big_key.pem";
  {
    std::ofstream out(big_key, std::ios::binary);
    // Private keys have a lower limit of 1 MiB, 1048576 bytes, and this file is one byte over it.
    out << std::string((1u << 20) + 1, 'K');
  }
  const std::string key = dir + "/small_key.pem";
  std::ofstream(key) << "KEY";
  struct Case {
    ConnPropertyMap properties;
    std::string message;
  };
  // In the last two cases the small file serves as the client certificate, so that check passes
  // and the failure comes from the private key. A path that does not exist is reported as a failed
  // open, not as a file of the wrong kind.
  const Case cases[] = {
      {{{"trustedcerts", "/dev/zero"}}, "TrustedCerts file '/dev/zero' is not a regular file"},
      {{{"trustedcerts", fifo}}, "TrustedCerts file '" + fifo + "' is not a regular file"},
      {{{"trustedcerts", dir}}, "TrustedCerts file '" + dir + "' is not a regular file"},
      {{{"trustedcerts", big}}, "TrustedCerts file '" + big + "' is larger than 4 MiB"},
      {{{"trustedcerts", dir + "/no_such_file"}}, "Failed to open TrustedCerts file '" + dir + "/no_such_file'"},
      {{{"twowayssl", "1"}, {"clientcert", "/dev/zero"}, {"clientprivatekey", key}},
       "ClientCert file '/dev/zero' is not a regular file"},
      {{{"twowayssl", "1"}, {"clientcert", key}, {"clientprivatekey", fifo}},
       "ClientPrivateKey file '" + fifo + "' is not a regular file"},
      {{{"twowayssl", "1"}, {"clientcert", key}, {"clientprivatekey", big_key}},
       "ClientPrivateKey file '" + big_key + "' is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    fake_kernel::Reset();
    const auto e = CaughtDriverException([&] { Build(c.properties); });
    EXPECT_EQ(e.GetMessageText(), c.message);
    EXPECT_EQ(e.GetSqlState(), "08001");
    EXPECT_EQ(fake_kernel::OpenHandles(), 0);
  }
  // A bundle just at the limit is read whole.
  std::filesystem::resize_file(big, 4u << 20);
  fake_kernel::Reset();
  // Only the number of calls is compared, since the argument is 4 MiB of text.
  EXPECT_EQ(Matching(Build({{"trustedcerts", big}}), "kernel_session_config_set_tls_trusted_certs").size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST_F(SessionConfigTest, FailingSetterEndsTheBuildAndFreesTheConfiguration) {
  // In the default order the custom header comes directly before the client setting. A count of 0
  // for the latter therefore shows that the build stopped at the failing call.
  fake_kernel::FailNext("kernel_session_config_set_custom_header",
                        {KERNEL_STATUS_INVALID_ARGUMENT, "bad header", "", 0});
  const auto e = CaughtDriverException([&] { Build({}); });
  // The text is the name of the failed function followed by the kernel's own message, and the
  // invalid-argument status becomes HY009.
  EXPECT_EQ(e.GetMessageText(), "kernel_session_config_set_custom_header: bad header");
  EXPECT_EQ(e.GetSqlState(), "HY009");
  EXPECT_EQ(fake_kernel::CountCalls("kernel_session_config_set_client_conf"), 0u);
  // Exactly one free: the configuration is released while the exception leaves the build, and not
  // a second time.
  EXPECT_EQ(fake_kernel::CountCalls("kernel_session_config_free"), 1u);
  EXPECT_EQ(fake_kernel::OpenHandles(), 0);
}

TEST_F(SessionConfigTest, AuthenticationMethods) {
  // Flow 1 with an id and a secret selects the client-credentials setter. The scope is no argument
  // of it but goes through a setter of its own, counted below.
  EXPECT_EQ(Matching(Build({{"authmech", "11"}, {"auth_flow", "1"}, {"auth_client_id", "id"},
                            {"auth_client_secret", "s"}, {"auth_scope", "sql"}}),
                     "kernel_session_config_set_auth_m2m"),
            std::vector<std::string>{"kernel_session_config_set_auth_m2m(id, s)"});
  EXPECT_EQ(fake_kernel::CallsOf("kernel_session_config_set_oauth_scopes").size(), 1u);
  fake_kernel::Reset();
  // The same flow takes the Azure setter when the discovery endpoint is a Microsoft login address.
  // The tenant is the first segment of its path, here t1.
  EXPECT_EQ(Matching(Build({{"authmech", "11"}, {"auth_flow", "1"}, {"auth_client_id", "id"},
                            {"auth_client_secret", "s"},
                            {"oidcdiscoveryendpoint",
                             "https://login.microsoftonline.com/t1/v2.0/.well-known/openid-configuration"}}),
                     "kernel_session_config_set_auth_azure_sp"),
            std::vector<std::string>{"kernel_session_config_set_auth_azure_sp(id, s, t1, <null>)"});
  fake_kernel::Reset();
  EXPECT_EQ(Matching(Build({{"authmech", "11"}, {"auth_flow", "2"}}), "kernel_session_config_set_auth_u2m"),
            std::vector<std::string>{"kernel_session_config_set_auth_u2m(<null>, 0, <null>)"});
  fake_kernel::Reset();
  // A redirect port given as 0 is refused, although the call above passes 0 when no port is given.
  EXPECT_EQ(CaughtDriverException([&] {
              Build({{"authmech", "11"}, {"auth_flow", "2"}, {"oauth2redirecturlport", "0"}});
            }).GetMessageText(),
            "OAuth2RedirectUrlPort out of range: '0'. Expected 1-65535.");
  fake_kernel::Reset();
  // UseJwtAssertion turns flow 1 into the signed variant, which needs no secret. The key file's
  // path is passed on as text, so k.pem does not have to exist.
  EXPECT_EQ(Matching(Build({{"authmech", "11"}, {"auth_flow", "1"}, {"usejwtassertion", "1"},
                            {"auth_client_id", "id"}, {"auth_jwt_key_file", "k.pem"}, {"auth_kid", "kid"}}),
                     "kernel_session_config_set_auth_m2m_jwt"),
            std::vector<std::string>{
                "kernel_session_config_set_auth_m2m_jwt(id, k.pem, kid, <null>, <null>, <null>, <null>)"});
}

TEST_F(SessionConfigTest, ConnectionFieldsAreRecorded) {
  // These properties end up in fields of the connection. Values out of range are replaced without
  // an exception: the test timeout -1 becomes 0 and the string length 0 becomes 255, while the
  // binary length 100 is kept.
  Build({{"ignoretransactions", "0"}, {"connectiontesttimeout", "-1"}, {"defaultstringcolumnlength", "0"},
         {"binarycolumnlength", "100"}, {"enablegeospatialsupport", "yes"}});
  EXPECT_FALSE(connection_.IgnoresTransactions());
  EXPECT_EQ(connection_.ConnectionTestTimeout(), 0u);
  EXPECT_EQ(connection_.GetTypeReportingOptions().default_string_column_length, 255u);
  EXPECT_EQ(connection_.GetTypeReportingOptions().binary_column_length, 100u);
  EXPECT_TRUE(connection_.GetTypeReportingOptions().geospatial_support);
}

}  // namespace
}  // namespace quorvantel::odbc
