// Session configuration exports: each checks its arguments completely before it stores anything, so
// a failing call leaves the record as it was.

#include <memory>

#include "c_abi/args.h"
#include "c_abi/boundary.h"
#include "c_abi/config_handle.h"
#include "logging/log.h"

namespace qk = quorvantel_sql_kernel;
using qk::c_abi::invalid_argument_status;
using qk::c_abi::opt_cstr_copy;
using qk::c_abi::req_cstr_copy;
using qk::c_abi::run_export;
using qk::kernel_error::Error;
using qk::kernel_error::Result;

namespace {

// Durations that are optional cross the interface as milliseconds with 0 for "not set".
std::optional<qk::config::Duration> optional_ms(std::uint64_t ms) {
  // Zero is turned into an empty optional before any conversion, so a caller cannot ask for a
  // duration of zero milliseconds through this helper; 1500 goes on to duration_from_ms and comes
  // back as a set value.
  if (ms == 0) return std::nullopt;
  return qk::config::duration_from_ms(ms);
}

// Common frame of the setters. The null check on the handle comes first, then the body gets the
// record by reference, and run_export turns its Result into the status code. The bodies capture
// the setter's arguments by reference, which holds because they run before the setter returns. An
// exception that got past this function would end the process, since it is noexcept. No lock is
// taken here, so callers must not change one handle from two threads at once.
template <class F>
KernelStatusCode with_config(kernel_session_config_t* handle, F&& body) noexcept {
  return run_export([&]() -> Result<void> {
    // Must come before the body runs, since the next step dereferences the handle. It also means
    // that a null handle is reported ahead of a bad argument when a call has both.
    if (handle == nullptr) return Error::invalid_argument().context("config handle must not be null");
    return body(handle->config);
  });
}

// Shared by both telemetry setters so that they accept the same values. The first zero found
// decides the message: with batch_size 0 and flush_interval_ms 0, only batch_size is reported. The
// retry count and retry delay are not parameters because zero is accepted for both of them.
Result<void> check_telemetry_values(std::uint64_t batch_size, std::uint64_t flush_interval_ms,
                                    std::uint64_t close_flush_timeout_ms) {
  if (batch_size == 0) return Error::invalid_argument().context("telemetry batch_size must be > 0");
  if (flush_interval_ms == 0) return Error::invalid_argument().context("telemetry flush_interval_ms must be > 0");
  if (close_flush_timeout_ms == 0) {
    return Error::invalid_argument().context("telemetry close_flush_timeout_ms must be > 0");
  }
  return {};
}

// Expects values that check_telemetry_values has passed and does no checks of its own. It leaves
// the enabled flag alone because its two callers treat that flag differently, and it does not
// touch the circuit breaker fields, which have their own setter.
void store_telemetry_values(qk::config::TelemetryConfig& t, std::uint64_t batch_size, std::uint64_t flush_interval_ms,
                            std::uint32_t max_retries, std::uint64_t retry_delay_ms,
                            std::uint64_t close_flush_timeout_ms) {
  t.batch_size = batch_size;
  t.flush_interval = qk::config::duration_from_ms(flush_interval_ms);
  t.max_retries = max_retries;
  // Converted directly and not through optional_ms, so a retry delay of 0 is stored as a real zero
  // duration and not as "not set".
  t.retry_delay = qk::config::duration_from_ms(retry_delay_ms);
  t.close_flush_timeout = qk::config::duration_from_ms(close_flush_timeout_ms);
}

}  // namespace

extern "C" {

// The caller owns the new handle and must either give it to kernel_session_config_free or pass it
// on to kernel_session_open, which takes it over. The record starts with the defaults of
// SessionConfig. When out is null the call fails before anything is allocated.
KernelStatusCode kernel_session_config_new(kernel_session_config_t** out) {
  return run_export([&]() -> Result<void> {
    if (out == nullptr) return Error::invalid_argument().context("kernel_session_config_new: out must not be null");
    *out = std::make_unique<kernel_session_config_t>().release();
    return {};
  });
}

// Takes ownership and destroys the record at the end of the scope. Null is accepted and does
// nothing, since an empty unique_ptr deletes nothing. The handle must not be used or freed again
// afterwards.
void kernel_session_config_free(kernel_session_config_t* config) {
  // Leaves the last error alone: hosts free configurations while reporting an earlier failure.
  std::unique_ptr<kernel_session_config_t> owned(config);
}

// Shares the connection field with kernel_session_config_set_http_path, so the later of the two
// calls decides how the session connects and the earlier host is dropped along with the rest.
KernelStatusCode kernel_session_config_set_warehouse(kernel_session_config_t* config, const char* host,
                                                     const char* warehouse_id) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto h, req_cstr_copy(host, "host"));
    KERNEL_TRY_ASSIGN(auto id, req_cstr_copy(warehouse_id, "warehouse_id"));
    // Both strings are already copied at this point, so the old connection is replaced in one step
    // and a bad warehouse_id cannot leave a new host beside an old id.
    c.connection = qk::config::WarehouseConnection{std::move(h), std::move(id)};
    return {};
  });
}

// Counterpart of kernel_session_config_set_warehouse for a connection named by path. It overwrites
// the same field, so calling both does not combine them.
KernelStatusCode kernel_session_config_set_http_path(kernel_session_config_t* config, const char* host,
                                                     const char* http_path) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto h, req_cstr_copy(host, "host"));
    KERNEL_TRY_ASSIGN(auto path, req_cstr_copy(http_path, "http_path"));
    c.connection = qk::config::HttpPathConnection{std::move(h), std::move(path)};
    return {};
  });
}

// The bytes are passed with an explicit length, so the buffer needs no terminating zero. A second
// call replaces the earlier certificates and does not add to them.
KernelStatusCode kernel_session_config_set_tls_trusted_certs(kernel_session_config_t* config, const uint8_t* pem,
                                                             size_t len) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    // Only the pointer is checked here. A non-null pointer with len 0 goes on to copy_bytes,
    // whereas the client certificate setter refuses an empty buffer.
    if (pem == nullptr) return Error::invalid_argument().context("trusted certs pem must not be null");
    c.tls.custom_ca_cert = qk::c_abi::copy_bytes(pem, len);
    return {};
  });
}

// Certificate and key are set together because one is of no use without the other for mTLS. The
// contents are not parsed here, so a malformed PEM still returns success from this call.
KernelStatusCode kernel_session_config_set_tls_client_certificate(kernel_session_config_t* config,
                                                                  const uint8_t* cert_pem, size_t cert_len,
                                                                  const uint8_t* key_pem, size_t key_len) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    // Both buffers are checked before either is stored. With a good certificate and key_len 0 the
    // call fails and the pair from an earlier call stays whole.
    if (cert_pem == nullptr || cert_len == 0) {
      return Error::invalid_argument().context("mTLS client cert must be a non-empty PEM buffer");
    }
    if (key_pem == nullptr || key_len == 0) {
      return Error::invalid_argument().context("mTLS client key must be a non-empty PEM buffer");
    }
    c.tls.client_cert_pem = qk::c_abi::copy_bytes(cert_pem, cert_len);
    c.tls.client_key_pem = qk::c_abi::copy_bytes(key_pem, key_len);
    return {};
  });
}

// Has no value to reject, so a null handle is the only argument error. The flag is kept apart from
// skip_hostname_verification, and setting one does not change the other.
KernelStatusCode kernel_session_config_set_tls_allow_self_signed(kernel_session_config_t* config, bool value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    c.tls.accept_self_signed = value;
    return {};
  });
}

// Sets only the host name flag; accept_self_signed and any custom certificates keep their values.
KernelStatusCode kernel_session_config_set_tls_skip_hostname_verification(kernel_session_config_t* config,
                                                                          bool value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    c.tls.skip_hostname_verification = value;
    return {};
  });
}

// Replaces the proxy settings as a whole. A later call that gives only a url does not keep the
// user name, password or bypass list of an earlier one.
KernelStatusCode kernel_session_config_set_proxy(kernel_session_config_t* config, const char* url,
                                                 const char* username, const char* password,
                                                 const char* bypass_hosts) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    // Filled as a local record and moved into the configuration last. If bypass_hosts is rejected
    // after the url, user name and password were read, the local is dropped and the earlier proxy
    // stays in force.
    qk::config::ProxyConfig proxy;
    KERNEL_TRY_ASSIGN(proxy.url, req_cstr_copy(url, "proxy url"));
    KERNEL_TRY_ASSIGN(proxy.username, opt_cstr_copy(username, "proxy username"));
    KERNEL_TRY_ASSIGN(proxy.password, opt_cstr_copy(password, "proxy password"));
    KERNEL_TRY_ASSIGN(proxy.bypass_hosts, opt_cstr_copy(bypass_hosts, "proxy bypass_hosts"));
    c.proxy = std::move(proxy);
    return {};
  });
}

// Parameter order and checking order differ: driver_name is the first parameter but is read after
// os_arch. A call in which both driver_name and driver_version are bad therefore reports
// driver_version. Twelve neighbouring parameters share one type, so the compiler will not notice
// two swapped arguments; the label passed with each one is what identifies it in an error.
KernelStatusCode kernel_session_config_set_driver_system_configuration(
    kernel_session_config_t* config, const char* driver_name, const char* driver_version, const char* runtime_name,
    const char* runtime_version, const char* runtime_vendor, const char* os_name, const char* os_version,
    const char* os_arch, const char* client_app_name, const char* locale_name, const char* char_set_encoding,
    const char* process_name) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    // Checked in declaration order (driver_version first, driver_name eighth).
    qk::config::DriverSystemConfiguration d;
    KERNEL_TRY_ASSIGN(d.driver_version, opt_cstr_copy(driver_version, "driver_version"));
    KERNEL_TRY_ASSIGN(d.runtime_name, opt_cstr_copy(runtime_name, "runtime_name"));
    KERNEL_TRY_ASSIGN(d.runtime_version, opt_cstr_copy(runtime_version, "runtime_version"));
    KERNEL_TRY_ASSIGN(d.runtime_vendor, opt_cstr_copy(runtime_vendor, "runtime_vendor"));
    KERNEL_TRY_ASSIGN(d.os_name, opt_cstr_copy(os_name, "os_name"));
    KERNEL_TRY_ASSIGN(d.os_version, opt_cstr_copy(os_version, "os_version"));
    KERNEL_TRY_ASSIGN(d.os_arch, opt_cstr_copy(os_arch, "os_arch"));
    KERNEL_TRY_ASSIGN(d.driver_name, opt_cstr_copy(driver_name, "driver_name"));
    KERNEL_TRY_ASSIGN(d.client_app_name, opt_cstr_copy(client_app_name, "client_app_name"));
    KERNEL_TRY_ASSIGN(d.locale_name, opt_cstr_copy(locale_name, "locale_name"));
    KERNEL_TRY_ASSIGN(d.char_set_encoding, opt_cstr_copy(char_set_encoding, "char_set_encoding"));
    KERNEL_TRY_ASSIGN(d.process_name, opt_cstr_copy(process_name, "process_name"));
    // The whole record is replaced, so values from an earlier call do not survive in fields that
    // this call leaves out.
    c.driver_system_configuration = std::move(d);
    return {};
  });
}

// Sets the enabled flag on every successful call, unlike the v2 form, which can leave it as it is.
// The numeric values are checked even when enabled is false, so switching telemetry off through
// this call still needs non-zero sizes and intervals.
KernelStatusCode kernel_session_config_set_telemetry_config(kernel_session_config_t* config, bool enabled,
                                                            uint64_t batch_size, uint64_t flush_interval_ms,
                                                            uint32_t max_retries, uint64_t retry_delay_ms,
                                                            uint64_t close_flush_timeout_ms) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY(check_telemetry_values(batch_size, flush_interval_ms, close_flush_timeout_ms));
    store_telemetry_values(c.telemetry, batch_size, flush_interval_ms, max_retries, retry_delay_ms,
                           close_flush_timeout_ms);
    c.telemetry.enabled = enabled;
    return {};
  });
}

// Takes the same values in a struct and adds a way to leave the enabled flag unchanged. Checks and
// storage are the same helpers as in kernel_session_config_set_telemetry_config.
KernelStatusCode kernel_session_config_set_telemetry_config_v2(kernel_session_config_t* config,
                                                               const kernel_telemetry_config_t* telemetry) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    // A null struct is a successful call that changes nothing. A null config handle still fails,
    // because with_config looks at it first.
    if (telemetry == nullptr) return {};
    // Works on a local copy, so the values that were checked are the ones that get stored.
    const kernel_telemetry_config_t t = *telemetry;
    KERNEL_TRY(check_telemetry_values(t.batch_size, t.flush_interval_ms, t.close_flush_timeout_ms));
    store_telemetry_values(c.telemetry, t.batch_size, t.flush_interval_ms, t.max_retries, t.retry_delay_ms,
                           t.close_flush_timeout_ms);
    // With enabled_set 0 the flag keeps its present value and the content of enabled is ignored.
    // With enabled_set 1 and enabled 0 telemetry is turned off; any non-zero enabled turns it on.
    if (t.enabled_set != 0) c.telemetry.enabled = t.enabled != 0;
    return {};
  });
}

// Zero is refused for threshold and timeout only while the breaker is enabled, so a caller can
// pass false, 0, 0 to turn it off. The call does not change the other telemetry settings,
// whichever setter ran first.
KernelStatusCode kernel_session_config_set_telemetry_circuit_breaker_config(kernel_session_config_t* config,
                                                                            bool enabled, uint32_t threshold,
                                                                            uint64_t timeout_ms) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    if (enabled && threshold == 0) {
      return Error::invalid_argument().context("telemetry circuit breaker threshold must be > 0 when enabled");
    }
    if (enabled && timeout_ms == 0) {
      return Error::invalid_argument().context("telemetry circuit breaker timeout_ms must be > 0 when enabled");
    }
    // All three values are stored even when enabled is false, so a disabling call with zeros also
    // overwrites the earlier threshold and timeout.
    c.telemetry.circuit_breaker_enabled = enabled;
    c.telemetry.circuit_breaker_threshold = threshold;
    c.telemetry.circuit_breaker_timeout = qk::config::duration_from_ms(timeout_ms);
    return {};
  });
}

// Passing 0 clears a timeout set earlier, since optional_ms gives an empty value and that is
// stored over the old one.
KernelStatusCode kernel_session_config_set_request_timeout(kernel_session_config_t* config, uint64_t timeout_ms) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    c.request_timeout = optional_ms(timeout_ms);
    return {};
  });
}

// Follows the same zero rule as the request timeout but is stored in its own field; neither
// timeout is checked against the other.
KernelStatusCode kernel_session_config_set_open_timeout(kernel_session_config_t* config, uint64_t timeout_ms) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    c.open_timeout = optional_ms(timeout_ms);
    return {};
  });
}

// Sets all four retry values as a group. Only a zero min_wait_ms is an error; values that conflict
// with each other are adjusted or logged and the call still succeeds.
KernelStatusCode kernel_session_config_set_retry_config(kernel_session_config_t* config, uint64_t min_wait_ms,
                                                        uint64_t max_wait_ms, uint32_t max_retries,
                                                        uint64_t overall_timeout_ms) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    if (min_wait_ms == 0) return Error::invalid_argument().context("retry min_wait_ms must be > 0");
    std::uint64_t effective_max = max_wait_ms;
    // A maximum below the minimum is raised to it, so the stored range is never inverted. With
    // min_wait_ms 1000 and max_wait_ms 500, effective_max becomes 1000 and the waits are fixed at
    // that length. This also covers max_wait_ms 0, which is therefore not an "unlimited" marker.
    if (max_wait_ms < min_wait_ms) {
      qk::logging::warn(
          "retry max_wait_ms is below min_wait_ms; raising max_wait_ms to min_wait_ms (a backoff bound is a tuning "
          "hint, not a hard failure)",
          {qk::logging::field("min_wait_ms", min_wait_ms), qk::logging::field("max_wait_ms", max_wait_ms)});
      effective_max = min_wait_ms;
    }
    // Zero is excluded first because it means that no overall limit is set, and it would otherwise
    // compare as below any minimum. A limit of 200 with a minimum of 1000 is logged but stored
    // unchanged.
    if (overall_timeout_ms != 0 && overall_timeout_ms < min_wait_ms) {
      qk::logging::warn(
          "retry overall_timeout_ms is below min_wait_ms; the retry budget is exhausted before the first backoff, "
          "so no retries will run",
          {qk::logging::field("overall_timeout_ms", overall_timeout_ms), qk::logging::field("min_wait_ms", min_wait_ms),
           qk::logging::field("max_retries", max_retries)});
    }
    qk::config::SessionRetryOverrides retry;
    retry.min_wait = qk::config::duration_from_ms(min_wait_ms);
    retry.max_wait = qk::config::duration_from_ms(effective_max);
    retry.overall_timeout = optional_ms(overall_timeout_ms);
    // The largest 32-bit value is lowered by one, from 4294967295 to 4294967294, so that adding
    // one to the stored count still fits in 32 bits. Every other count, zero included, is stored
    // as given.
    retry.max_retries = max_retries == UINT32_MAX ? UINT32_MAX - 1 : max_retries;
    c.retry = retry;
    return {};
  });
}

// Zero is refused and there is no upper limit here, so a very large number is stored as given.
KernelStatusCode kernel_session_config_set_max_connections(kernel_session_config_t* config, uint64_t n) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    if (n == 0) return Error::invalid_argument().context("max_connections must be greater than 0");
    c.max_connections = n;
    return {};
  });
}

// Unlike kernel_session_config_set_session_conf, this does not store the pair as text:
// apply_client_conf works on client_result, and its Result becomes the outcome of the call.
// Whether a key or value is acceptable is decided there.
KernelStatusCode kernel_session_config_set_client_conf(kernel_session_config_t* config, const char* key,
                                                       const char* value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto k, qk::c_abi::req_cstr_arg(key, "client_conf key"));
    KERNEL_TRY_ASSIGN(auto v, qk::c_abi::req_cstr_arg(value, "client_conf value"));
    return qk::config::apply_client_conf(c.client_result, k, v);
  });
}

// Keys are kept by name, so setting the same key twice leaves the later value. The key itself is
// not checked against a list of known settings here.
KernelStatusCode kernel_session_config_set_session_conf(kernel_session_config_t* config, const char* key,
                                                        const char* value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto k, req_cstr_copy(key, "session_conf key"));
    KERNEL_TRY_ASSIGN(auto v, req_cstr_copy(value, "session_conf value"));
    c.session_conf[std::move(k)] = std::move(v);
    return {};
  });
}

// Headers are appended in call order. Two calls with the same name leave two entries, and no
// setter here removes one.
KernelStatusCode kernel_session_config_set_custom_header(kernel_session_config_t* config, const char* name,
                                                         const char* value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto n, req_cstr_copy(name, "header name"));
    KERNEL_TRY_ASSIGN(auto v, req_cstr_copy(value, "header value"));
    c.custom_headers.emplace_back(std::move(n), std::move(v));
    return {};
  });
}

// Overwrites a plain flag, so the last call before the session is opened counts.
KernelStatusCode kernel_session_config_set_sea_response_compression_enabled(kernel_session_config_t* config,
                                                                           bool value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    c.sea_response_compression_enabled = value;
    return {};
  });
}

// Only records the choice on the handle; no statement or connection is touched by this call.
KernelStatusCode kernel_session_config_set_ignore_transactions(kernel_session_config_t* config, bool value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    c.ignore_transactions = value;
    return {};
  });
}

// Like the other flag setters, it can fail on its arguments only through a null handle.
KernelStatusCode kernel_session_config_set_enable_geospatial_support(kernel_session_config_t* config, bool value) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    c.enable_geospatial_support = value;
    return {};
  });
}

// ---- authentication ----

KernelStatusCode kernel_session_config_set_auth_pat(kernel_session_config_t* config, const char* token) {
  // Each kernel_session_config_set_auth_ function assigns the same auth field, so a handle holds
  // one method at a time. Setting a token and then client credentials leaves only the credentials.
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto t, req_cstr_copy(token, "token"));
    c.auth = qk::config::PatChoice{std::move(t)};
    return {};
  });
}

// Both values are read as required and copied before the earlier choice is replaced, so a bad
// secret leaves the earlier method in place.
KernelStatusCode kernel_session_config_set_auth_m2m(kernel_session_config_t* config, const char* client_id,
                                                    const char* client_secret) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto id, req_cstr_copy(client_id, "client_id"));
    KERNEL_TRY_ASSIGN(auto secret, req_cstr_copy(client_secret, "client_secret"));
    c.auth = qk::config::M2mChoice{std::move(id), std::move(secret)};
    return {};
  });
}

// The client id, key file and key id are read as required, the other four as optional. The key
// file is taken as a path string and not opened here, so a missing file does not show up in this
// call.
KernelStatusCode kernel_session_config_set_auth_m2m_jwt(kernel_session_config_t* config, const char* client_id,
                                                        const char* jwt_key_file, const char* jwt_kid,
                                                        const char* jwt_passphrase, const char* jwt_algorithm,
                                                        const char* scopes, const char* token_url) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    qk::config::M2mJwtChoice choice;
    KERNEL_TRY_ASSIGN(choice.client_id, req_cstr_copy(client_id, "client_id"));
    KERNEL_TRY_ASSIGN(choice.jwt_key_file, req_cstr_copy(jwt_key_file, "jwt_key_file"));
    KERNEL_TRY_ASSIGN(choice.jwt_kid, req_cstr_copy(jwt_kid, "jwt_kid"));
    KERNEL_TRY_ASSIGN(choice.jwt_passphrase, opt_cstr_copy(jwt_passphrase, "jwt_passphrase"));
    KERNEL_TRY_ASSIGN(choice.jwt_algorithm, opt_cstr_copy(jwt_algorithm, "jwt_algorithm"));
    KERNEL_TRY_ASSIGN(choice.scopes, opt_cstr_copy(scopes, "scopes"));
    KERNEL_TRY_ASSIGN(choice.token_url, opt_cstr_copy(token_url, "token_url"));
    c.auth = std::move(choice);
    return {};
  });
}

// Client id and scopes are read as optional, so this method can be chosen with defaults alone.
KernelStatusCode kernel_session_config_set_auth_u2m(kernel_session_config_t* config, const char* client_id,
                                                    uint16_t redirect_port, const char* scopes) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    qk::config::U2mChoice choice;
    KERNEL_TRY_ASSIGN(choice.client_id, opt_cstr_copy(client_id, "client_id"));
    KERNEL_TRY_ASSIGN(choice.scopes, opt_cstr_copy(scopes, "scopes"));
    // Port 0 leaves redirect_port as U2mChoice initialises it; any other value, up to 65535, is
    // stored.
    if (redirect_port != 0) choice.redirect_port = redirect_port;
    c.auth = std::move(choice);
    return {};
  });
}

// The client id and secret are read as required, the tenant and workspace resource ids as
// optional. Required values are read first, so their errors are the ones reported when several
// arguments are bad.
KernelStatusCode kernel_session_config_set_auth_azure_sp(kernel_session_config_t* config, const char* azure_client_id,
                                                         const char* azure_client_secret, const char* azure_tenant_id,
                                                         const char* azure_workspace_resource_id) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    qk::config::AzureSpChoice choice;
    KERNEL_TRY_ASSIGN(choice.azure_client_id, req_cstr_copy(azure_client_id, "azure_client_id"));
    KERNEL_TRY_ASSIGN(choice.azure_client_secret, req_cstr_copy(azure_client_secret, "azure_client_secret"));
    KERNEL_TRY_ASSIGN(choice.azure_tenant_id, opt_cstr_copy(azure_tenant_id, "azure_tenant_id"));
    KERNEL_TRY_ASSIGN(choice.azure_workspace_resource_id,
                      opt_cstr_copy(azure_workspace_resource_id, "azure_workspace_resource_id"));
    c.auth = std::move(choice);
    return {};
  });
}

// Stored beside the auth choice and not inside it, so it may be set before or after the
// authentication method and survives a change of method.
KernelStatusCode kernel_session_config_set_identity_federation_client_id(kernel_session_config_t* config,
                                                                         const char* client_id) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(c.identity_federation_client_id, req_cstr_copy(client_id, "client_id"));
    return {};
  });
}

// Separate from the scopes held by the JWT and U2M choices: this call does not alter those, and
// choosing another method does not clear this field.
KernelStatusCode kernel_session_config_set_oauth_scopes(kernel_session_config_t* config, const char* scopes) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(c.oauth_scopes, req_cstr_copy(scopes, "scopes"));
    return {};
  });
}

// Also independent of the auth field, and distinct from the token_url that belongs to the JWT
// choice. The text is copied without being checked as a URL here.
KernelStatusCode kernel_session_config_set_oauth_token_endpoint(kernel_session_config_t* config,
                                                                const char* token_endpoint) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(c.oauth_token_endpoint, req_cstr_copy(token_endpoint, "token_endpoint"));
    return {};
  });
}

// Flag and passphrase are replaced together, so a call that only means to change the flag must
// pass the passphrase again. The passphrase is read even when enabled is false, and a bad one then
// fails the call too.
KernelStatusCode kernel_session_config_set_u2m_token_cache_config(kernel_session_config_t* config, bool enabled,
                                                                  const char* passphrase) {
  return with_config(config, [&](qk::config::SessionConfig& c) -> Result<void> {
    KERNEL_TRY_ASSIGN(auto p, opt_cstr_copy(passphrase, "passphrase"));
    c.token_cache = qk::config::TokenCacheConfig{enabled, std::move(p)};
    return {};
  });
}

// ---- last error ----

bool kernel_get_last_error(kernel_last_error_t* out) { return qk::c_abi::read_last_error(out); }

}  // extern "C"
