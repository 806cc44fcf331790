/*
 * Turns telemetry records into the JSON text of an upload. TelemetryRequest::from_logs renders
 * each log with to_json and keeps the texts; to_json on the request then places them as strings in
 * an outer object, so a log is encoded twice. Within a log, one write overload per record type
 * emits an object, and the opt templates decide how an optional field is written and leave absent
 * ones out. Enums travel as names taken from tables, and the two time helpers give whole
 * milliseconds that are not negative.
 */
#include "telemetry/wire_records.h"

#include <array>
#include <type_traits>

#include "util/json/json_writer.h"

namespace quorvantel_sql_kernel::telemetry::models {

namespace {

using util::json::JsonWriter;

// The first entry doubles as the fallback, so each table starts with its unspecified name. A
// DriverMode holding 7 has no place in a table of 3 and yields "TYPE_UNSPECIFIED"; a negative
// value becomes a huge std::size_t and ends the same way.
template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, std::size_t index) {
  return index < N ? names[index] : names[0];
}

// These declarations must stand before the opt templates. The record types belong to the enclosing
// namespace, and argument-dependent lookup there does not see into the unnamed namespace, so opt
// finds just the write overloads declared above it. A new record used as an optional member needs
// its line here; TelemetryFrontendLog has none because to_json calls its overload directly.
void write(JsonWriter& w, const DriverSystemConfiguration& c);
void write(JsonWriter& w, const HostDetails& h);
void write(JsonWriter& w, const DriverConnectionParameters& p);
void write(JsonWriter& w, const VolumeOperationEvent& v);
void write(JsonWriter& w, const ChunkDetails& c);
void write(JsonWriter& w, const ResultLatency& r);
void write(JsonWriter& w, const OperationDetail& d);
void write(JsonWriter& w, const SqlExecutionEvent& e);
void write(JsonWriter& w, const DriverErrorInfo& e);
void write(JsonWriter& w, const OssSqlDriverTelemetryLog& l);
void write(JsonWriter& w, const FrontendLogEntry& e);
void write(JsonWriter& w, const TelemetryClientContext& c);
void write(JsonWriter& w, const FrontendLogContext& c);

// One optional member each: nothing is written when the value is absent.
template <class T>
  requires std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::int32_t> ||
           std::is_same_v<T, bool>
void opt(JsonWriter& w, std::string_view name, const std::optional<T>& value) {
  // The three overloads split the field types between them; an optional of another type, such as
  // double, matches none and does not compile.
  w.optional_member(name, value);
}
template <class Enum>
  requires std::is_enum_v<Enum>
void opt(JsonWriter& w, std::string_view name, const std::optional<Enum>& value) {
  if (value) w.member(name, to_string(*value));
}
// std::string is a class too; without the exclusion a string field would match this overload as
// well as the first, and the call would be ambiguous.
template <class Record>
  requires std::is_class_v<Record> && (!std::is_same_v<Record, std::string>)
void opt(JsonWriter& w, std::string_view name, const std::optional<Record>& value) {
  // Checked before the key is written, since a key without a value would break the JSON.
  if (!value) return;
  w.key(name);
  write(w, *value);
}

// Members appear in the order of the calls, and the quoted names, not the C++ field names, are
// what the receiver sees. With no field set the result is {}.
void write(JsonWriter& w, const DriverSystemConfiguration& c) {
  w.begin_object();
  opt(w, "driver_version", c.driver_version);
  opt(w, "runtime_name", c.runtime_name);
  opt(w, "runtime_version", c.runtime_version);
  opt(w, "runtime_vendor", c.runtime_vendor);
  opt(w, "os_name", c.os_name);
  opt(w, "os_version", c.os_version);
  opt(w, "os_arch", c.os_arch);
  opt(w, "driver_name", c.driver_name);
  opt(w, "client_app_name", c.client_app_name);
  opt(w, "locale_name", c.locale_name);
  opt(w, "char_set_encoding", c.char_set_encoding);
  opt(w, "process_name", c.process_name);
  w.end_object();
}

void write(JsonWriter& w, const HostDetails& h) {
  w.begin_object();
  opt(w, "host_url", h.host_url);
  opt(w, "port", h.port);
  opt(w, "proxy_auth_type", h.proxy_auth_type);
  w.end_object();
}

// A record with just mode and enable_arrow set gives {"mode":"SEA","enable_arrow":true}. A field
// added to the struct does not reach the wire until it gets a line here.
void write(JsonWriter& w, const DriverConnectionParameters& p) {
  w.begin_object();
  opt(w, "http_path", p.http_path);
  opt(w, "mode", p.mode);
  opt(w, "host_info", p.host_info);
  opt(w, "use_proxy", p.use_proxy);
  opt(w, "auth_mech", p.auth_mech);
  opt(w, "auth_flow", p.auth_flow);
  opt(w, "auth_scope", p.auth_scope);
  opt(w, "use_system_proxy", p.use_system_proxy);
  // A plain list has no absent state, so an empty one is left out to match the optional fields;
  // otherwise it would appear as [].
  if (!p.non_proxy_hosts.empty()) {
    w.key("non_proxy_hosts");
    w.begin_array();
    for (const auto& host : p.non_proxy_hosts) w.string(host);
    w.end_array();
  }
  opt(w, "use_cf_proxy", p.use_cf_proxy);
  opt(w, "proxy_host_info", p.proxy_host_info);
  opt(w, "cf_proxy_host_info", p.cf_proxy_host_info);
  opt(w, "discovery_mode_enabled", p.discovery_mode_enabled);
  opt(w, "discovery_url", p.discovery_url);
  opt(w, "use_empty_metadata", p.use_empty_metadata);
  opt(w, "support_many_parameters", p.support_many_parameters);
  opt(w, "ssl_trust_store_type", p.ssl_trust_store_type);
  opt(w, "check_certificate_revocation", p.check_certificate_revocation);
  opt(w, "accept_undetermined_certificate_revocation", p.accept_undetermined_certificate_revocation);
  opt(w, "google_service_account", p.google_service_account);
  opt(w, "google_credential_file_path", p.google_credential_file_path);
  opt(w, "http_connection_pool_size", p.http_connection_pool_size);
  opt(w, "enable_sea_hybrid_results", p.enable_sea_hybrid_results);
  opt(w, "enable_complex_datatype_support", p.enable_complex_datatype_support);
  opt(w, "allow_self_signed_support", p.allow_self_signed_support);
  opt(w, "use_system_trust_store", p.use_system_trust_store);
  opt(w, "rows_fetched_per_block", p.rows_fetched_per_block);
  opt(w, "azure_workspace_resource_id", p.azure_workspace_resource_id);
  opt(w, "azure_tenant_id", p.azure_tenant_id);
  opt(w, "string_column_length", p.string_column_length);
  opt(w, "enable_token_cache", p.enable_token_cache);
  opt(w, "token_endpoint", p.token_endpoint);
  opt(w, "auth_endpoint", p.auth_endpoint);
  opt(w, "enable_arrow", p.enable_arrow);
  opt(w, "enable_direct_results", p.enable_direct_results);
  opt(w, "enable_jwt_assertion", p.enable_jwt_assertion);
  opt(w, "jwt_key_file", p.jwt_key_file);
  opt(w, "jwt_algorithm", p.jwt_algorithm);
  opt(w, "socket_timeout", p.socket_timeout);
  opt(w, "allowed_volume_ingestion_paths", p.allowed_volume_ingestion_paths);
  opt(w, "async_poll_interval_millis", p.async_poll_interval_millis);
  opt(w, "query_tags", p.query_tags);
  opt(w, "enable_metric_view_metadata", p.enable_metric_view_metadata);
  opt(w, "auto_commit", p.auto_commit);
  opt(w, "fetch_auto_commit_from_server", p.fetch_auto_commit_from_server);
  opt(w, "enable_geospatial_support", p.enable_geospatial_support);
  w.end_object();
}

void write(JsonWriter& w, const VolumeOperationEvent& v) {
  w.begin_object();
  opt(w, "volume_operation_type", v.volume_operation_type);
  opt(w, "volume_path", v.volume_path);
  opt(w, "local_file", v.local_file);
  w.end_object();
}

// The numbers are written as they stand; the caller must already have them in the unit the member
// name gives.
void write(JsonWriter& w, const ChunkDetails& c) {
  w.begin_object();
  opt(w, "initial_chunk_latency_millis", c.initial_chunk_latency_millis);
  opt(w, "slowest_chunk_latency_millis", c.slowest_chunk_latency_millis);
  opt(w, "total_chunks_present", c.total_chunks_present);
  opt(w, "total_chunks_iterated", c.total_chunks_iterated);
  opt(w, "sum_chunks_download_time_millis", c.sum_chunks_download_time_millis);
  w.end_object();
}

void write(JsonWriter& w, const ResultLatency& r) {
  w.begin_object();
  opt(w, "result_set_ready_latency_millis", r.result_set_ready_latency_millis);
  opt(w, "result_set_consumption_latency_millis", r.result_set_consumption_latency_millis);
  w.end_object();
}

void write(JsonWriter& w, const OperationDetail& d) {
  w.begin_object();
  opt(w, "n_operation_status_calls", d.n_operation_status_calls);
  opt(w, "operation_status_latency_millis", d.operation_status_latency_millis);
  opt(w, "operation_type", d.operation_type);
  opt(w, "is_internal_call", d.is_internal_call);
  w.end_object();
}

// A nested record that is present but has no field set is written as an empty object, so
// chunk_details as {} differs from chunk_details missing.
void write(JsonWriter& w, const SqlExecutionEvent& e) {
  w.begin_object();
  opt(w, "statement_type", e.statement_type);
  opt(w, "is_compressed", e.is_compressed);
  opt(w, "execution_result", e.execution_result);
  opt(w, "chunk_id", e.chunk_id);
  opt(w, "retry_count", e.retry_count);
  opt(w, "chunk_details", e.chunk_details);
  opt(w, "result_latency", e.result_latency);
  opt(w, "operation_detail", e.operation_detail);
  opt(w, "java_uses_patched_arrow", e.java_uses_patched_arrow);
  w.end_object();
}

void write(JsonWriter& w, const DriverErrorInfo& e) {
  w.begin_object();
  opt(w, "error_name", e.error_name);
  opt(w, "stack_trace", e.stack_trace);
  w.end_object();
}

void write(JsonWriter& w, const OssSqlDriverTelemetryLog& l) {
  w.begin_object();
  opt(w, "session_id", l.session_id);
  opt(w, "sql_statement_id", l.sql_statement_id);
  opt(w, "system_configuration", l.system_configuration);
  opt(w, "driver_connection_params", l.driver_connection_params);
  opt(w, "auth_type", l.auth_type);
  opt(w, "vol_operation", l.vol_operation);
  opt(w, "sql_operation", l.sql_operation);
  opt(w, "error_info", l.error_info);
  opt(w, "operation_latency_ms", l.operation_latency_ms);
  w.end_object();
}

void write(JsonWriter& w, const FrontendLogEntry& e) {
  w.begin_object();
  opt(w, "sql_driver_log", e.sql_driver_log);
  w.end_object();
}

void write(JsonWriter& w, const TelemetryClientContext& c) {
  w.begin_object();
  opt(w, "user_agent", c.user_agent);
  w.end_object();
}

void write(JsonWriter& w, const FrontendLogContext& c) {
  w.begin_object();
  opt(w, "client_context", c.client_context);
  w.member("timestamp_millis", c.timestamp_millis);
  w.end_object();
}

void write(JsonWriter& w, const TelemetryFrontendLog& l) {
  w.begin_object();
  // This member and the event id are not optional and appear in every log; a workspace id of 0,
  // which stands for an organisation id that could not be parsed, is written as 0 and not left
  // out.
  w.member("workspace_id", l.workspace_id);
  w.member("frontend_log_event_id", std::string_view(l.frontend_log_event_id));
  opt(w, "context", l.context);
  opt(w, "entry", l.entry);
  w.end_object();
}

}  // namespace

// kNames is indexed by the enumerator's number, so its order must follow the enum; an enumerator
// added past the end without an entry here would be reported as unspecified. The same holds for
// the tables below.
std::string_view to_string(DriverMode value) noexcept {
  static constexpr std::array<std::string_view, 3> kNames = {"TYPE_UNSPECIFIED", "LEGACY", "SEA"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

std::string_view to_string(DriverProxyAuth value) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"AUTH_UNSPECIFIED", "NONE", "BASIC", "SPNEGO"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

std::string_view to_string(DriverAuthMech value) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"TYPE_UNSPECIFIED", "OTHER", "PAT", "OAUTH"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

std::string_view to_string(DriverAuthFlow value) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"TYPE_UNSPECIFIED", "TOKEN_PASSTHROUGH",
                                                             "CLIENT_CREDENTIALS", "BROWSER_BASED_AUTHENTICATION"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

std::string_view to_string(VolumeOperationType value) noexcept {
  static constexpr std::array<std::string_view, 6> kNames = {"TYPE_UNSPECIFIED", "PUT", "GET",
                                                             "DELETE",           "LIST", "QUERY"};
  return name_at(kNames, static_cast<std::size_t>(value));
}

std::string to_json(const TelemetryFrontendLog& log) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  write(w, log);
  return out;
}

// Each log text becomes a JSON string, not a nested object, so its quotes are escaped:
// {"workspace_id":0} appears in the array as "{\"workspace_id\":0}", and the receiver has to parse
// the element again. With no logs protoLogs is still written, as [].
std::string to_json(const TelemetryRequest& request) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  w.begin_object();
  w.member("uploadTime", request.upload_time);
  w.key("protoLogs");
  w.begin_array();
  for (const auto& text : request.proto_logs) w.string(text);
  w.end_array();
  w.end_object();
  return out;
}

// Keeps one text per log in the order given. The upload time is stamped once for the whole
// request, apart from the time a log may carry in its own context.
TelemetryRequest TelemetryRequest::from_logs(const std::vector<TelemetryFrontendLog>& logs,
                                             std::chrono::system_clock::time_point now) {
  TelemetryRequest request;
  request.proto_logs.reserve(logs.size());
  for (const auto& log : logs) request.proto_logs.push_back(to_json(log));
  request.upload_time = unix_millis(now);
  return request;
}

// Instants before 1970 give 0. The cast drops the fraction: 1,999 microseconds after the epoch is
// 1.
std::int64_t unix_millis(std::chrono::system_clock::time_point instant) {
  const auto since_epoch = instant.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// Negative durations give 0 and fractions are dropped: 1,999,999 ns gives 1, while 999,999 ns and
// -5 ms both give 0. A step shorter than a millisecond therefore reads as 0.
std::int64_t whole_millis(std::chrono::nanoseconds duration) {
  if (duration.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace quorvantel_sql_kernel::telemetry::models
