#pragma once
// What session open derives from its settings: the HTTP client configuration, the retry table, the
// client result knobs found in session_conf and the mTLS scheme check.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/http/http_client_config.h"
#include "client/retry/retry_config.h"
#include "kernel_error/result.h"
#include "session/session_settings.h"

namespace quorvantel_sql_kernel::session {

client::http::HttpClientConfig build_http_client_config(const SessionSettings& settings,
                                                        std::optional<std::string> org_id);
client::retry::RetryTable build_retry_configs_for_session(const SessionSettings& settings);
// Applies knob entries of session_conf (sorted by key) and removes them from the map.
void apply_client_result_overrides(SessionSettings& settings);
// A client certificate and key need an https base URL.
kernel_error::Result<void> validate_mtls_endpoint_scheme(const SessionSettings& settings);

}  // namespace quorvantel_sql_kernel::session
