/*
 * Checks the configuration half of the C interface by calling its setters and then reading the C++
 * record behind the handle. A test gets an owned handle from make_config, calls setters on it and
 * compares c->config with the expected values, so it sees what was stored as well as what was
 * returned. Refused calls are checked twice, by status and by the text that last_message reads
 * back. That text must be fetched before another kernel call can replace it. StoredValues runs as
 * one sequence on one handle, so the order of its steps matters.
 */
#include <gtest/gtest.h>
#include <quorvantel_sql_kernel/kernel.h>

#include <cstring>
#include <functional>
#include <memory>

#include "c_abi/config_handle.h"

namespace cfg = quorvantel_sql_kernel::config;

namespace {

// Lets unique_ptr release the handle through the C interface's own free function, so a test that
// leaves early through a failed ASSERT still returns it.
struct ConfigDeleter {
  void operator()(kernel_session_config_t* c) const { kernel_session_config_free(c); }
};
using ConfigPtr = std::unique_ptr<kernel_session_config_t, ConfigDeleter>;

// Returns a fresh handle that the caller owns. The check is an EXPECT because gtest's ASSERT
// macros return without a value and so cannot be used in a function that returns one.
ConfigPtr make_config() {
  kernel_session_config_t* raw = nullptr;
  EXPECT_EQ(kernel_session_config_new(&raw), KERNEL_STATUS_SUCCESS);
  return ConfigPtr(raw);
}

// Copies the pending message into a string, so a later failure on this thread cannot change the
// text being compared. With no pending error the result is empty.
std::string last_message() {
  kernel_last_error_t record{};
  return kernel_get_last_error(&record) ? record.message : "";
}

// The byte 0xFF cannot occur in valid UTF-8, so this one-character text is non-null and terminated
// but must still be refused.
const char kBadUtf8[] = {'\xFF', '\0'};

}  // namespace

// Pins the values a caller gets without calling a setter. Changing a default in the record means
// changing it here too.
TEST(ConfigRecord, Defaults) {
  auto c = make_config();
  const cfg::SessionConfig& r = c->config;
  EXPECT_TRUE(r.ignore_transactions);
  EXPECT_FALSE(r.sea_response_compression_enabled);
  // An unset optional is a third state beside true and false: the caller has expressed no choice.
  EXPECT_FALSE(r.telemetry.enabled.has_value());
  EXPECT_EQ(r.telemetry.batch_size, 100u);
  EXPECT_EQ(r.telemetry.flush_interval, std::chrono::seconds(5));
  EXPECT_EQ(r.telemetry.max_retries, 3u);
  EXPECT_EQ(r.telemetry.retry_delay, std::chrono::milliseconds(100));
  EXPECT_EQ(r.telemetry.close_flush_timeout, std::chrono::seconds(5));
  EXPECT_TRUE(r.telemetry.circuit_breaker_enabled);
  EXPECT_EQ(r.telemetry.circuit_breaker_threshold, 5u);
  EXPECT_EQ(r.telemetry.circuit_breaker_timeout, std::chrono::seconds(60));
  // Each optional is tested for presence, not for its value. A single stored entry makes the whole
  // expression true, even if enable_geospatial_support held false.
  EXPECT_FALSE(r.request_timeout || r.open_timeout || r.retry || r.max_connections || r.proxy || r.driver_system_configuration ||
               r.enable_geospatial_support);
  // The monostate alternative means that no connection target has been chosen yet, and the same
  // goes for auth below.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.connection));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.auth));
  EXPECT_TRUE(r.token_cache.enabled);
}

// Covers refusals only. A null handle is reported even when the remaining arguments are fine, and
// the table then goes through bad values on a valid handle.
TEST(ConfigSetters, NullHandleAndRequiredTexts) {
  EXPECT_EQ(kernel_session_config_set_warehouse(nullptr, "h", "w"), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_message(), "config handle must not be null");
  EXPECT_EQ(kernel_session_config_set_tls_allow_self_signed(nullptr, true), KERNEL_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_message(), "config handle must not be null");
  auto c = make_config();
  struct Case {
    // Wrapping each call in a function without parameters lets setters with different signatures
    // share one table.
    std::function<KernelStatusCode()> call;
    std::string message;
  };
  // The rows share one handle, so anything a refused call wrote would still be there for the
  // checks after the loop. Where a row has two bad values it also fixes the order of checks: a
  // circuit breaker with threshold 0 and timeout 0 reports the threshold, and the timeout is named
  // only once the threshold is 1.
  const Case cases[] = {
      {[&] { return kernel_session_config_set_warehouse(c.get(), nullptr, "w"); }, "host must not be null"},
      {[&] { return kernel_session_config_set_http_path(c.get(), "h", kBadUtf8); }, "http_path is not valid UTF-8"},
      {[&] { return kernel_session_config_set_auth_pat(c.get(), nullptr); }, "token must not be null"},
      {[&] { return kernel_session_config_set_auth_m2m(c.get(), "id", nullptr); }, "client_secret must not be null"},
      {[&] { return kernel_session_config_set_auth_m2m_jwt(c.get(), "id", "f", "k", kBadUtf8, nullptr, nullptr, nullptr); },
       "jwt_passphrase is not valid UTF-8"},
      {[&] { return kernel_session_config_set_auth_azure_sp(c.get(), "id", nullptr, nullptr, nullptr); },
       "azure_client_secret must not be null"},
      {[&] { return kernel_session_config_set_session_conf(c.get(), nullptr, "v"); }, "session_conf key must not be null"},
      {[&] { return kernel_session_config_set_client_conf(c.get(), "larvoni_enabled", nullptr); },
       "client_conf value must not be null"},
      {[&] { return kernel_session_config_set_custom_header(c.get(), "n", nullptr); }, "header value must not be null"},
      {[&] { return kernel_session_config_set_proxy(c.get(), nullptr, nullptr, nullptr, nullptr); },
       "proxy url must not be null"},
      {[&] { return kernel_session_config_set_proxy(c.get(), "http://p", kBadUtf8, nullptr, nullptr); },
       "proxy username is not valid UTF-8"},
      {[&] { return kernel_session_config_set_tls_trusted_certs(c.get(), nullptr, 0); },
       "trusted certs pem must not be null"},
      {[&] { return kernel_session_config_set_max_connections(c.get(), 0); }, "max_connections must be greater than 0"},
      {[&] { return kernel_session_config_set_retry_config(c.get(), 0, 1, 1, 0); }, "retry min_wait_ms must be > 0"},
      {[&] { return kernel_session_config_set_telemetry_config(c.get(), true, 0, 1, 1, 1, 1); },
       "telemetry batch_size must be > 0"},
      {[&] { return kernel_session_config_set_telemetry_config(c.get(), true, 1, 0, 1, 1, 1); },
       "telemetry flush_interval_ms must be > 0"},
      {[&] { return kernel_session_config_set_telemetry_config(c.get(), true, 1, 1, 1, 1, 0); },
       "telemetry close_flush_timeout_ms must be > 0"},
      {[&] { return kernel_session_config_set_telemetry_circuit_breaker_config(c.get(), true, 0, 0); },
       "telemetry circuit breaker threshold must be > 0 when enabled"},
      {[&] { return kernel_session_config_set_telemetry_circuit_breaker_config(c.get(), true, 1, 0); },
       "telemetry circuit breaker timeout_ms must be > 0 when enabled"},
      {[&] { return kernel_session_config_set_identity_federation_client_id(c.get(), nullptr); },
       "client_id must not be null"},
      {[&] { return kernel_session_config_set_oauth_token_endpoint(c.get(), kBadUtf8); },
       "token_endpoint is not valid UTF-8"},
      {[&] { return kernel_session_config_set_u2m_token_cache_config(c.get(), true, kBadUtf8); },
       "passphrase is not valid UTF-8"},
      {[&] { return kernel_session_config_set_client_conf(c.get(), "ANSI_MODE", "x"); },
       "unknown client conf key \"ANSI_MODE\"; recognised client-side result knobs are [\"larvoni_enabled\", "
       "\"larvoni_link_prefetch_window\", \"larvoni_max_chunks_in_memory\", \"inline_max_chunks_in_memory\", "
       "\"complex_types_as_json\", \"intervals_as_string\"]. (Server session confs like ANSI_MODE / TIMEZONE go "
       "through session_conf, not here.)"},
  };
  // EXPECT keeps the loop going after a mismatch, and the printed message tells which row failed.
  for (const auto& k : cases) {
    EXPECT_EQ(k.call(), KERNEL_STATUS_INVALID_ARGUMENT) << k.message;
    EXPECT_EQ(last_message(), k.message);
  }
  // Nothing was stored by the failures.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(c->config.connection));
  // The proxy row with a bad username had a good url, so an empty proxy here shows that the
  // arguments are validated before the record is changed.
  EXPECT_FALSE(c->config.proxy.has_value());
  EXPECT_FALSE(c->config.max_connections.has_value());
  EXPECT_FALSE(c->config.retry.has_value());
}

// Covers accepted calls and how a second call combines with the first: some settings are replaced,
// some cleared and some added to.
TEST(ConfigSetters, StoredValues) {
  auto c = make_config();
  auto& r = c->config;
  ASSERT_EQ(kernel_session_config_set_request_timeout(c.get(), 5000), 0);
  EXPECT_EQ(r.request_timeout, std::chrono::milliseconds(5000));
  // Zero does not mean a timeout of zero length. It removes the 5000 ms stored above, and
  // open_timeout behaves the same way.
  ASSERT_EQ(kernel_session_config_set_request_timeout(c.get(), 0), 0);
  EXPECT_FALSE(r.request_timeout);
  ASSERT_EQ(kernel_session_config_set_open_timeout(c.get(), 3000), 0);
  EXPECT_EQ(r.open_timeout, std::chrono::milliseconds(3000));
  ASSERT_EQ(kernel_session_config_set_open_timeout(c.get(), 0), 0);
  EXPECT_FALSE(r.open_timeout);

  // The maximum wait of 500 lies below the minimum of 1000, so it is raised to 1000 instead of
  // being refused. The final 0 means no overall limit.
  ASSERT_EQ(kernel_session_config_set_retry_config(c.get(), 1000, 500, 3, 0), 0);
  EXPECT_EQ(r.retry->max_wait, std::chrono::milliseconds(1000));
  EXPECT_FALSE(r.retry->overall_timeout);
  ASSERT_EQ(kernel_session_config_set_retry_config(c.get(), 1000, 2000, 3, 500), 0);
  EXPECT_EQ(r.retry->overall_timeout, std::chrono::milliseconds(500));
  // The stored retry count is one lower than the number passed in, here UINT32_MAX - 1, so the
  // largest input does not wrap.
  ASSERT_EQ(kernel_session_config_set_retry_config(c.get(), 1, 1, UINT32_MAX, 0), 0);
  EXPECT_EQ(r.retry->max_retries, UINT32_MAX - 1);

  // With the breaker disabled, the zeros that the table above saw refused are accepted and stored.
  ASSERT_EQ(kernel_session_config_set_telemetry_circuit_breaker_config(c.get(), false, 0, 0), 0);
  EXPECT_EQ(r.telemetry.circuit_breaker_threshold, 0u);
  EXPECT_FALSE(r.telemetry.circuit_breaker_enabled);

  // A null struct pointer is accepted here, unlike the null texts in the table.
  ASSERT_EQ(kernel_session_config_set_telemetry_config_v2(c.get(), nullptr), 0);
  kernel_telemetry_config_t t{};
  // enabled counts only when enabled_set is nonzero. The 1 below is therefore ignored and the
  // choice stays unset, while batch_size 7 is still stored.
  t.enabled_set = 0;
  t.enabled = 1;
  t.batch_size = 7;
  t.flush_interval_ms = 1;
  t.close_flush_timeout_ms = 1;
  ASSERT_EQ(kernel_session_config_set_telemetry_config_v2(c.get(), &t), 0);
  EXPECT_FALSE(r.telemetry.enabled);
  EXPECT_EQ(r.telemetry.batch_size, 7u);
  // Callers compile this struct into their own binaries, so its size and field offsets are part of
  // the interface. A layout change stops the build here.
  static_assert(sizeof(kernel_telemetry_config_t) == 48);
  static_assert(offsetof(kernel_telemetry_config_t, max_retries) == 24);

  const uint8_t pem[] = {'x'};
  // Length 0 with a non-null pointer stores an empty certificate, whereas a null pointer with
  // length 0 was refused above.
  ASSERT_EQ(kernel_session_config_set_tls_trusted_certs(c.get(), pem, 0), 0);
  ASSERT_TRUE(r.tls.custom_ca_cert);
  EXPECT_TRUE(r.tls.custom_ca_cert->empty());
  // The certificate has one byte but the key has none. The call fails as a whole, and neither half
  // is stored.
  EXPECT_EQ(kernel_session_config_set_tls_client_certificate(c.get(), pem, 1, pem, 0), 1);
  EXPECT_FALSE(r.tls.client_cert_pem || r.tls.client_key_pem);

  ASSERT_EQ(kernel_session_config_set_proxy(c.get(), "http://p", "u", "pw", nullptr), 0);
  // The second call replaces the whole proxy entry, so leaving out the user name and password
  // clears the old ones.
  ASSERT_EQ(kernel_session_config_set_proxy(c.get(), "http://p", nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(r.proxy->username || r.proxy->password);

  // Headers form a list, so a repeated name adds a second entry. Session settings form a map with
  // case-sensitive keys: the second K overwrites the first, and k is separate, which gives two
  // entries.
  ASSERT_EQ(kernel_session_config_set_custom_header(c.get(), "X-A", "1"), 0);
  ASSERT_EQ(kernel_session_config_set_custom_header(c.get(), "X-A", "2"), 0);
  EXPECT_EQ(r.custom_headers.size(), 2u);
  ASSERT_EQ(kernel_session_config_set_session_conf(c.get(), "K", "1"), 0);
  ASSERT_EQ(kernel_session_config_set_session_conf(c.get(), "K", "2"), 0);
  ASSERT_EQ(kernel_session_config_set_session_conf(c.get(), "k", "3"), 0);
  EXPECT_EQ(r.session_conf.at("K"), "2");
  EXPECT_EQ(r.session_conf.size(), 2u);

  ASSERT_EQ(kernel_session_config_set_enable_geospatial_support(c.get(), false), 0);
  // The optional now holds false, which differs from the unset state in the defaults.
  EXPECT_EQ(r.enable_geospatial_support, false);
  ASSERT_EQ(kernel_session_config_set_max_connections(c.get(), 8), 0);
  // A refused value leaves the earlier one in place, so the limit stays 8.
  EXPECT_EQ(kernel_session_config_set_max_connections(c.get(), 0), 1);
  EXPECT_EQ(r.max_connections, 8u);

  // Only one authentication choice is held at a time, so each successful auth call discards the
  // one before it.
  ASSERT_EQ(kernel_session_config_set_auth_m2m(c.get(), "id", "secret"), 0);
  ASSERT_EQ(kernel_session_config_set_auth_pat(c.get(), ""), 0);
  EXPECT_TRUE(std::holds_alternative<cfg::PatChoice>(r.auth));
  // Port 0 is stored as no redirect port at all.
  ASSERT_EQ(kernel_session_config_set_auth_u2m(c.get(), nullptr, 0, nullptr), 0);
  EXPECT_FALSE(std::get<cfg::U2mChoice>(r.auth).redirect_port);

  // Declaration order decides which bad field is reported: driver_version before driver_name.
  EXPECT_EQ(kernel_session_config_set_driver_system_configuration(c.get(), kBadUtf8, kBadUtf8, nullptr, nullptr,
                                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr, nullptr),
            1);
  EXPECT_EQ(last_message(), "driver_version is not valid UTF-8");
  ASSERT_EQ(kernel_session_config_set_driver_system_configuration(c.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr),
            0);
  // A call with nothing but NULL texts still creates the record, so its presence shows that the
  // setter was called, not that a field was filled.
  EXPECT_TRUE(r.driver_system_configuration.has_value());
}
