// A session's connection telemetry without the network: what from_config turns off, the workspace
// id, the system description, the upload endpoint, and the sharing of one client per host.

#include <gtest/gtest.h>

#include "telemetry/client_manager.h"
#include "telemetry/exporter.h"
#include "telemetry/session_description.h"
#include "telemetry/telemetry_runtime.h"
#include "telemetry_test_support.h"

using namespace telemetry_testing;
using namespace std::chrono_literals;
namespace cfg = quorvantel_sql_kernel::config;
using tel::manager::TelemetryClientLease;
using tel::manager::TelemetryClientManager;

// The same config object is changed step by step, and each zero is put back to a positive value
// before the next one is set. From the batch_size check on, the switch is on and just one setting
// is zero, so a null context has a single possible cause.
TEST(ConnectionTelemetry, TurnedOffByTheSwitchOrAZeroSetting) {
  const auto target = cfg::ConnectionTarget{"https://h", "wh", std::nullopt};
  const auto auth = *cfg::AuthConfig::pat("t", std::nullopt);
  // A null session_context() is the sign for "off". from_config still returns an object that can
  // be dereferenced in that case, so callers need no null check on the telemetry pointer itself.
  auto off = [&](cfg::TelemetryConfig config) {
    auto telemetry = tel::runtime::TelemetryRuntime::from_config(config, target, auth, std::nullopt, nullptr, "s");
    return telemetry->session_context() == nullptr;
  };
  cfg::TelemetryConfig config;
  EXPECT_TRUE(off(config));  // not enabled
  config.enabled = false;
  EXPECT_TRUE(off(config));
  config.enabled = true;
  config.batch_size = 0;
  EXPECT_TRUE(off(config));
  config.batch_size = 100;
  config.flush_interval = 0ms;
  EXPECT_TRUE(off(config));
  config.flush_interval = 5s;
  config.close_flush_timeout = 0ms;
  EXPECT_TRUE(off(config));
}

TEST(ConnectionTelemetry, WorkspaceIdSystemDescriptionAndEndpoint) {
  // Anything that is not a whole signed 64-bit number gives 0: a trailing letter, a lone sign, an
  // empty or an absent text. Both limits are accepted, while 9223372036854775808, one above
  // INT64_MAX, gives 0 instead of wrapping or stopping at the limit.
  const std::pair<std::optional<std::string>, std::int64_t> ids[] = {
      {"+42", 42}, {"-7", -7}, {"12a", 0}, {"+", 0}, {"", 0}, {std::nullopt, 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", 0}};
  for (const auto& [text, expected] : ids) EXPECT_EQ(tel::runtime::parse_workspace_id(text), expected) << text.value_or("<none>");

  quorvantel_sql_kernel::config::DriverSystemConfiguration supplied;
  supplied.driver_name = "Quorvantel ODBC Driver";
  // The defaults come first and the caller's description second. A field set in the second wins,
  // and an unset one leaves the default, so only driver_name changes here.
  const auto merged = tel::runtime::merge_system_configuration(tel::runtime::default_system_configuration(), supplied);
  EXPECT_EQ(merged.driver_name, "Quorvantel ODBC Driver");
  EXPECT_EQ(merged.driver_version, "1.5.0");
  EXPECT_EQ(merged.os_name, "Linux");
  EXPECT_EQ(merged.char_set_encoding, "UTF-8");
  EXPECT_FALSE(merged.os_version);
  EXPECT_TRUE(merged.process_name);  // from /proc/self/cmdline

  // The length is passed because the text contains NUL bytes, at which a plain literal would end:
  // 13 characters, a NUL, two characters and a NUL make 17. The name is what stands before the
  // first NUL.
  EXPECT_EQ(tel::runtime::process_name_from_cmdline(std::string("/usr/bin/isql\0-v\0", 17)), "/usr/bin/isql");
  EXPECT_EQ(tel::runtime::process_name_from_cmdline(std::string("\0x", 2)), std::nullopt);
  // A lone 0xff is not valid UTF-8 and is replaced by U+FFFD, the bytes ef bf bd. locale_from_lang
  // treats the same byte differently and gives no value at all.
  EXPECT_EQ(tel::runtime::process_name_from_cmdline("a\xff"), "a\xef\xbf\xbd");
  EXPECT_EQ(tel::runtime::locale_from_lang("en_US.UTF-8"), "en_US.UTF-8");
  EXPECT_EQ(tel::runtime::locale_from_lang(""), std::nullopt);
  EXPECT_EQ(tel::runtime::locale_from_lang("\xff"), std::nullopt);
  EXPECT_EQ(tel::runtime::locale_from_lang(nullptr), std::nullopt);

  namespace q = tel::quorvantel;
  EXPECT_EQ(q::endpoint_url("abc///", false), "https://abc/telemetry-ext");
  EXPECT_EQ(q::endpoint_url("http://abc", false), "http://abc/telemetry-ext");
  EXPECT_EQ(q::endpoint_url("HTTPS://abc/", false), "https://abc/telemetry-ext");  // no second scheme
  EXPECT_EQ(q::endpoint_url("Http://abc", true), "http://abc/telemetry-unauth");

  const auto params = tel::runtime::connection_parameters(
      cfg::ConnectionTarget{"https://h", "abc", std::nullopt},
      tel::runtime::describe_auth(*cfg::AuthConfig::pat("t", std::nullopt)));
  EXPECT_EQ(params.http_path, "/sql/1.0/warehouses/abc");
  EXPECT_EQ(params.auth_mech, tel::models::DriverAuthMech::PAT);
  EXPECT_FALSE(params.auth_flow);
  EXPECT_EQ(params.host_info->host_url, "https://h");
}

TEST(ConnectionTelemetry, UploadToAnUnusableEndpointFailsBeforeSending) {
  // The space makes the host invalid. post_batch hands the failure back as its result, so a set
  // outcome means an error here, and it has to be checked before it is dereferenced.
  auto outcome = quorvantel_sql_kernel::util::runtime::block_on_current(tel::quorvantel::post_batch(
      "https://exa mple/telemetry-ext", nullptr, true, 1s, tel::models::TelemetryRequest{}));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->display().starts_with("telemetry export failed: ")) << outcome->display();
}

// Two counts are followed per host. finish() ends a session's part in open_sessions and decides
// who flushes, while destroying a lease lowers leases and decides when the client is closed. The
// order finish, then destroy, lets the last session flush before its client goes away.
TEST(ConnectionTelemetry, SessionsOnAHostShareOneClientAndTheLastOneFlushes) {
  auto runtime = *tel::runtime::TelemetryRuntime::get();
  auto exporter = std::make_shared<FakeExporter>();
  TelemetryClientManager manager;
  cfg::TelemetryConfig config;
  // An hour keeps the periodic flush out of the test, so the one exporter call counted below comes
  // from the explicit flush.
  config.flush_interval = 1h;
  int created = 0;
  auto create = [&] {
    ++created;
    return tel::client::TelemetryClient::create(runtime, exporter, config);
  };
  // The lease holds a plain pointer to the manager and uses it when it is destroyed. The manager
  // is declared before all leases and therefore outlives them.
  auto lease = [&](std::shared_ptr<tel::client::TelemetryClient> client) {
    return std::make_unique<TelemetryClientLease>(std::string("h"), std::move(client), &manager);
  };
  auto first = lease(manager.join("h", create));
  auto second = lease(manager.join("h", create));
  EXPECT_EQ(created, 1);
  EXPECT_EQ(first->client(), second->client());
  EXPECT_EQ(manager.holder("h")->open_sessions, 2u);

  first->client()->enqueue({});
  EXPECT_EQ(first->finish(), nullptr);  // the second session still runs: no flush
  EXPECT_EQ(first->finish(), nullptr);  // a second finish does nothing
  first.reset();
  EXPECT_EQ(manager.holder("h")->leases, 1u);
  // finish() does not flush by itself: it returns the client, and the caller has to run
  // flush_with_timeout() on it.
  auto to_flush = second->finish();     // the last open session flushes
  ASSERT_NE(to_flush, nullptr);
  rt::block_on(runtime, to_flush->flush_with_timeout());
  EXPECT_EQ(exporter->calls(), 1);

  // This extra reference keeps the client alive after the manager drops it, so its state can still
  // be read. It also keeps its address from being reused, which the comparison with the third
  // client relies on.
  auto client = second->client();
  second.reset();  // the last lease: the client leaves the manager and is closed
  EXPECT_FALSE(manager.holder("h"));
  EXPECT_TRUE(eventually([&] { return client->state() == tel::client::TelemetryClient::State::Closed; }));
  auto third = lease(manager.join("h", create));  // a later session creates a new client
  EXPECT_EQ(created, 2);
  EXPECT_NE(third->client(), client);

  // Disposed of without finish while another session is open: nothing is flushed.
  auto fourth = lease(manager.join("h", create));
  fourth->client()->enqueue({});
  fourth.reset();
  // Destroying the lease also gave up its open session, as finish() was not called. The queued log
  // stays pending in the shared client for the third session.
  EXPECT_EQ(manager.holder("h")->open_sessions, 1u);
  EXPECT_EQ(third->client()->pending(), 1u);
}
