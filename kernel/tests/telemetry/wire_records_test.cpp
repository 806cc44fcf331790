// The JSON form of the telemetry records: member order, absent members left out, nested records
// written even when empty, escaping, and the two-level upload body.

#include <gtest/gtest.h>

#include "telemetry/wire_records.h"

namespace models = quorvantel_sql_kernel::telemetry::models;
using namespace std::chrono_literals;

namespace {

// Sets just the two members that `head` spells out below, so a case adds only what it is about.
// The negative id shows that the sign is written.
models::TelemetryFrontendLog bare_log() {
  models::TelemetryFrontendLog log;
  log.workspace_id = -7;
  log.frontend_log_event_id = "s-1";
  return log;
}

// Puts the driver log inside an entry of a bare log, so the result begins with the same text as
// `head` and then has the entry.
std::string with_entry(models::OssSqlDriverTelemetryLog driver_log) {
  auto log = bare_log();
  log.entry = models::FrontendLogEntry{std::move(driver_log)};
  return models::to_json(log);
}

}  // namespace

// Compares whole strings, so a member that is moved, added or dropped fails the case, not just a
// wrong value.
TEST(TelemetryWireRecords, LogsLeaveOutWhatIsAbsent) {
  struct Case {
    const char* name;
    std::function<std::string()> write;
    std::string expected;
  };
  // Leaves the outer object open: each expected string appends its own members and the closing
  // brace.
  const std::string head = R"({"workspace_id":-7,"frontend_log_event_id":"s-1")";
  const Case cases[] = {
      {"no context and no entry", [] { return models::to_json(bare_log()); }, head + "}"},
      {"context without client context",
       [] {
         auto log = bare_log();
         // The disengaged client context leaves no key behind, while the timestamp beside it is
         // still written.
         log.context = models::FrontendLogContext{std::nullopt, 1700000000123};
         return models::to_json(log);
       },
       head + R"(,"context":{"timestamp_millis":1700000000123}})"},
      {"client context without user agent",
       [] {
         auto log = bare_log();
         // Here the client context is present but has nothing set, so it appears as {} instead of
         // vanishing as in the case before.
         log.context = models::FrontendLogContext{models::TelemetryClientContext{}, 5};
         return models::to_json(log);
       },
       head + R"(,"context":{"client_context":{},"timestamp_millis":5}})"},
      {"entry without driver log",
       [] {
         auto log = bare_log();
         log.entry = models::FrontendLogEntry{};
         return models::to_json(log);
       },
       head + R"(,"entry":{}})"},
      {"driver log without members", [] { return with_entry({}); }, head + R"(,"entry":{"sql_driver_log":{}}})"},
      {"host details: empty, and a port of 0",
       [] {
         models::OssSqlDriverTelemetryLog l;
         l.driver_connection_params = models::DriverConnectionParameters{};
         // Presence decides what is written, not the value: a present host_info with no members
         // becomes {}, and the port of 0 below is kept because it was set.
         l.driver_connection_params->host_info = models::HostDetails{};
         l.driver_connection_params->proxy_host_info = models::HostDetails{std::nullopt, 0, models::DriverProxyAuth::BASIC};
         return with_entry(l);
       },
       head + R"(,"entry":{"sql_driver_log":{"driver_connection_params":{"host_info":{},"proxy_host_info":{"port":0,"proxy_auth_type":"BASIC"}}}}})"},
      {"non-proxy hosts: empty left out, one written as a list",
       [] {
         models::OssSqlDriverTelemetryLog l;
         l.driver_connection_params = models::DriverConnectionParameters{};
         // An explicit false is written, unlike a flag that was not set. The host details case
         // above covers the empty host list, whose key is left out.
         l.driver_connection_params->use_proxy = false;
         l.driver_connection_params->non_proxy_hosts = {"a.example"};
         l.driver_connection_params->string_column_length = -1;
         return with_entry(l);
       },
       head + R"(,"entry":{"sql_driver_log":{"driver_connection_params":{"use_proxy":false,"non_proxy_hosts":["a.example"],"string_column_length":-1}}}})"},
      {"text with a quote, a line feed, a tab, control 1 and non-ASCII",
       [] {
         models::OssSqlDriverTelemetryLog l;
         l.auth_type = std::string("a\"b\nc\td\x01/\xc3\xa9");
         return with_entry(l);
       },
       head + R"(,"entry":{"sql_driver_log":{"auth_type":"a\"b\nc\td\u0001/)" "\xc3\xa9" R"("}}})"},
      {"a statement event in member order",
       [] {
         models::OssSqlDriverTelemetryLog l;
         l.session_id = "s";
         l.sql_statement_id = "st";
         models::SqlExecutionEvent e;
         e.statement_type = models::StatementType::METADATA;
         e.is_compressed = true;
         e.execution_result = models::ExecutionResultFormat::EXTERNAL_LINKS;
         // The values differ where they can, so swapped members show up: 3 is the initial latency,
         // 9 the slowest, 2 and 2 the chunks present and iterated, 12 the summed download time.
         e.chunk_details = models::ChunkDetails{3, 9, 2, 2, 12};
         // The missing first latency is left out, but the measured 0 is written; the zero counters
         // and the false below are kept in the same way.
         e.result_latency = models::ResultLatency{std::nullopt, 0};
         e.operation_detail = models::OperationDetail{0, 0, models::OperationType::LIST_TABLES, false};
         // This copies the event, so its members must all be filled in before this line.
         l.sql_operation = e;
         // The second value, the SQLSTATE, goes out under the key stack_trace.
         l.error_info = models::DriverErrorInfo{"SqlError", "42P01"};
         l.operation_latency_ms = 15;
         return with_entry(l);
       },
       head + R"(,"entry":{"sql_driver_log":{"session_id":"s","sql_statement_id":"st","sql_operation":{)"
              R"("statement_type":"METADATA","is_compressed":true,"execution_result":"EXTERNAL_LINKS",)"
              R"("chunk_details":{"initial_chunk_latency_millis":3,"slowest_chunk_latency_millis":9,"total_chunks_present":2,)"
              R"("total_chunks_iterated":2,"sum_chunks_download_time_millis":12},)"
              R"("result_latency":{"result_set_consumption_latency_millis":0},)"
              R"("operation_detail":{"n_operation_status_calls":0,"operation_status_latency_millis":0,)"
              R"("operation_type":"LIST_TABLES","is_internal_call":false}},)"
              R"("error_info":{"error_name":"SqlError","stack_trace":"42P01"},"operation_latency_ms":15}}})"},
      {"system configuration and volume event",
       [] {
         models::OssSqlDriverTelemetryLog l;
         l.system_configuration = models::DriverSystemConfiguration{};
         l.system_configuration->driver_version = "1.5.0";
         l.system_configuration->process_name = "isql";
         // The absent third member leaves no key after volume_path.
         l.vol_operation = models::VolumeOperationEvent{models::VolumeOperationType::DELETE, "/v", std::nullopt};
         return with_entry(l);
       },
       head + R"(,"entry":{"sql_driver_log":{"system_configuration":{"driver_version":"1.5.0","process_name":"isql"},)"
              R"("vol_operation":{"volume_operation_type":"DELETE","volume_path":"/v"}}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

// Each log is first turned into JSON and then stored as a string in protoLogs, so its quotes are
// escaped once more in the body. An empty list is still written, as [].
TEST(TelemetryWireRecords, UploadBodyCarriesEachLogAsAJsonString) {
  const auto at = std::chrono::system_clock::time_point(1700000000123ms);
  EXPECT_EQ(models::to_json(models::TelemetryRequest::from_logs({}, at)), R"({"uploadTime":1700000000123,"protoLogs":[]})");

  std::vector<models::TelemetryFrontendLog> logs(3, bare_log());
  // Distinct ids make the order of the logs visible in the body.
  logs[1].frontend_log_event_id = "s-2";
  logs[2].frontend_log_event_id = "s-3";
  const auto request = models::TelemetryRequest::from_logs(logs, at);
  EXPECT_EQ(models::to_json(request),
            R"({"uploadTime":1700000000123,"protoLogs":["{\"workspace_id\":-7,\"frontend_log_event_id\":\"s-1\"}",)"
            R"("{\"workspace_id\":-7,\"frontend_log_event_id\":\"s-2\"}","{\"workspace_id\":-7,\"frontend_log_event_id\":\"s-3\"}"]})");

  // A clock set before 1970 gives 0.
  const auto before_epoch = std::chrono::system_clock::time_point(-5000ms);
  EXPECT_EQ(models::TelemetryRequest::from_logs({}, before_epoch).upload_time, 0);
  // Part milliseconds are cut off, not rounded: 1999999 microseconds give 1999, not 2000.
  EXPECT_EQ(models::unix_millis(std::chrono::system_clock::time_point(1999999us)), 1999);
}
