#pragma once
// The records in which the kernel reports its own operations to the workspace's telemetry service.
// They are only ever written, as compact JSON whose absent optional members are left out (never
// written as null). An upload is two-level: each log is written as a JSON text of its own, and the
// batch carries those texts as JSON strings.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "telemetry/models.h"

namespace quorvantel_sql_kernel::telemetry::models {

// The client system, as the driver describes it to the session configuration.
using DriverSystemConfiguration = config::DriverSystemConfiguration;

enum class DriverMode : std::uint8_t { TYPE_UNSPECIFIED = 0, LEGACY = 1, SEA = 2 };
enum class DriverProxyAuth : std::uint8_t { AUTH_UNSPECIFIED = 0, NONE = 1, BASIC = 2, SPNEGO = 3 };
enum class DriverAuthMech : std::uint8_t { TYPE_UNSPECIFIED = 0, OTHER = 1, PAT = 2, OAUTH = 3 };
enum class DriverAuthFlow : std::uint8_t {
  TYPE_UNSPECIFIED = 0,
  TOKEN_PASSTHROUGH = 1,
  CLIENT_CREDENTIALS = 2,
  BROWSER_BASED_AUTHENTICATION = 3,
};
enum class VolumeOperationType : std::uint8_t { TYPE_UNSPECIFIED = 0, PUT = 1, GET = 2, DELETE = 3, LIST = 4, QUERY = 5 };

std::string_view to_string(DriverMode value) noexcept;
std::string_view to_string(DriverProxyAuth value) noexcept;
std::string_view to_string(DriverAuthMech value) noexcept;
std::string_view to_string(DriverAuthFlow value) noexcept;
std::string_view to_string(VolumeOperationType value) noexcept;

struct HostDetails {
  std::optional<std::string> host_url;
  std::optional<std::int32_t> port;
  std::optional<DriverProxyAuth> proxy_auth_type;
};

struct DriverConnectionParameters {
  std::optional<std::string> http_path;
  std::optional<DriverMode> mode;
  std::optional<HostDetails> host_info;
  std::optional<bool> use_proxy;
  std::optional<DriverAuthMech> auth_mech;
  std::optional<DriverAuthFlow> auth_flow;
  std::optional<std::string> auth_scope;
  std::optional<bool> use_system_proxy;
  std::vector<std::string> non_proxy_hosts;  // left out when empty
  std::optional<bool> use_cf_proxy;
  std::optional<HostDetails> proxy_host_info;
  std::optional<HostDetails> cf_proxy_host_info;
  std::optional<bool> discovery_mode_enabled;
  std::optional<std::string> discovery_url;
  std::optional<bool> use_empty_metadata;
  std::optional<bool> support_many_parameters;
  std::optional<std::string> ssl_trust_store_type;
  std::optional<bool> check_certificate_revocation;
  std::optional<bool> accept_undetermined_certificate_revocation;
  std::optional<std::string> google_service_account;
  std::optional<std::string> google_credential_file_path;
  std::optional<std::int64_t> http_connection_pool_size;
  std::optional<bool> enable_sea_hybrid_results;
  std::optional<bool> enable_complex_datatype_support;
  std::optional<bool> allow_self_signed_support;
  std::optional<bool> use_system_trust_store;
  std::optional<std::int64_t> rows_fetched_per_block;
  std::optional<std::string> azure_workspace_resource_id;
  std::optional<std::string> azure_tenant_id;
  std::optional<std::int32_t> string_column_length;
  std::optional<bool> enable_token_cache;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> auth_endpoint;
  std::optional<bool> enable_arrow;
  std::optional<bool> enable_direct_results;
  std::optional<bool> enable_jwt_assertion;
  std::optional<std::string> jwt_key_file;
  std::optional<std::string> jwt_algorithm;
  std::optional<std::int64_t> socket_timeout;
  std::optional<std::string> allowed_volume_ingestion_paths;
  std::optional<std::int64_t> async_poll_interval_millis;
  std::optional<std::string> query_tags;
  std::optional<bool> enable_metric_view_metadata;
  std::optional<bool> auto_commit;
  std::optional<bool> fetch_auto_commit_from_server;
  std::optional<bool> enable_geospatial_support;
};

struct VolumeOperationEvent {
  std::optional<VolumeOperationType> volume_operation_type;
  std::optional<std::string> volume_path;
  std::optional<std::string> local_file;
};

struct ChunkDetails {
  std::optional<std::int64_t> initial_chunk_latency_millis;
  std::optional<std::int64_t> slowest_chunk_latency_millis;
  std::optional<std::int32_t> total_chunks_present;
  std::optional<std::int32_t> total_chunks_iterated;
  std::optional<std::int64_t> sum_chunks_download_time_millis;
};

struct ResultLatency {
  std::optional<std::int64_t> result_set_ready_latency_millis;
  std::optional<std::int64_t> result_set_consumption_latency_millis;
};

struct OperationDetail {
  std::optional<std::int32_t> n_operation_status_calls;
  std::optional<std::int64_t> operation_status_latency_millis;
  std::optional<OperationType> operation_type;
  std::optional<bool> is_internal_call;
};

struct SqlExecutionEvent {
  std::optional<StatementType> statement_type;
  std::optional<bool> is_compressed;
  std::optional<ExecutionResultFormat> execution_result;
  std::optional<std::int64_t> chunk_id;
  std::optional<std::int64_t> retry_count;
  std::optional<ChunkDetails> chunk_details;
  std::optional<ResultLatency> result_latency;
  std::optional<OperationDetail> operation_detail;
  std::optional<bool> java_uses_patched_arrow;
};

struct DriverErrorInfo {
  std::optional<std::string> error_name;
  std::optional<std::string> stack_trace;
};

struct OssSqlDriverTelemetryLog {
  std::optional<std::string> session_id;
  std::optional<std::string> sql_statement_id;
  std::optional<DriverSystemConfiguration> system_configuration;
  std::optional<DriverConnectionParameters> driver_connection_params;
  std::optional<std::string> auth_type;
  std::optional<VolumeOperationEvent> vol_operation;
  std::optional<SqlExecutionEvent> sql_operation;
  std::optional<DriverErrorInfo> error_info;
  std::optional<std::int64_t> operation_latency_ms;
};

struct FrontendLogEntry {
  std::optional<OssSqlDriverTelemetryLog> sql_driver_log;
};

struct TelemetryClientContext {
  std::optional<std::string> user_agent;
};

struct FrontendLogContext {
  std::optional<TelemetryClientContext> client_context;
  std::int64_t timestamp_millis = 0;
};

struct TelemetryFrontendLog {
  std::int64_t workspace_id = 0;
  std::string frontend_log_event_id;
  std::optional<FrontendLogContext> context;
  std::optional<FrontendLogEntry> entry;
};

// The upload body: "uploadTime" first, then "protoLogs", one JSON text per log.
struct TelemetryRequest {
  std::int64_t upload_time = 0;
  std::vector<std::string> proto_logs;

  // Writes each log in the order given and stamps the upload time `now`.
  static TelemetryRequest from_logs(const std::vector<TelemetryFrontendLog>& logs,
                                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};

// Compact JSON of one log, and of a whole request.
std::string to_json(const TelemetryFrontendLog& log);
std::string to_json(const TelemetryRequest& request);

// Milliseconds since 1970-01-01 UTC, rounded down; 0 for an instant before 1970.
std::int64_t unix_millis(std::chrono::system_clock::time_point instant);
// Whole milliseconds of a duration; one that does not fit a signed 64-bit number saturates.
std::int64_t whole_millis(std::chrono::nanoseconds duration);

}  // namespace quorvantel_sql_kernel::telemetry::models
