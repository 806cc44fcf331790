// Feature flags and telemetry of sessions opened through the kernel C interface against the
// emulator: what arrives at its telemetry endpoint after statements, the flag switch, the flag cache
// under concurrent opens and its expiry, and a telemetry endpoint that fails or never answers.

#include <gtest/gtest.h>
#include <quorvantel_sql_kernel/kernel.h>
#include <rapidjson/document.h>

#include <columnar/c/abi.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "emulator_process.h"
#include "telemetry_test_support.h"

using telemetry_testing::eventually;
using namespace std::chrono_literals;

namespace {

std::string last_message() {
  kernel_last_error_t record{};
  return kernel_get_last_error(&record) ? record.message : "<none>";
}

struct Telemetry {
  int enabled = -1;  // -1: leave it to the workspace's flag
  std::uint64_t batch_size = 100;
  std::uint64_t flush_interval_ms = 60'000;
  std::uint32_t max_retries = 0;
  std::uint64_t close_flush_timeout_ms = 5'000;
  std::optional<std::pair<std::uint32_t, std::uint64_t>> breaker = std::nullopt;  // threshold, open time
};

class TelemetryEmulator : public ::testing::Test {
 protected:
  void SetUp() override { emulator_ = std::make_unique<quorvantel::testing::EmulatorProcess>(); }

  quorvantel::testing::EmulatorProcess& emulator() { return *emulator_; }

  kernel_session_config_t* make_config(const Telemetry& t = {}, const std::string& http_path_suffix = "",
                                       const char* driver_name = "Quorvantel ODBC Driver") {
    kernel_session_config_t* config = nullptr;
    EXPECT_EQ(kernel_session_config_new(&config), 0);
    const std::string path = emulator().http_path() + http_path_suffix;
    EXPECT_EQ(kernel_session_config_set_http_path(config, emulator().url().c_str(), path.c_str()), 0);
    EXPECT_EQ(kernel_session_config_set_auth_pat(config, emulator().token().c_str()), 0);
    EXPECT_EQ(kernel_session_config_set_retry_config(config, 10, 20, 1, 1000), 0);
    EXPECT_EQ(kernel_session_config_set_driver_system_configuration(config, driver_name, " 2.7.1 ", nullptr, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr, "TelemetryTest",
                                                                    nullptr, nullptr, nullptr),
              0);
    kernel_telemetry_config_t record{};
    record.enabled_set = t.enabled >= 0 ? 1 : 0;
    record.enabled = t.enabled > 0 ? 1 : 0;
    record.batch_size = t.batch_size;
    record.flush_interval_ms = t.flush_interval_ms;
    record.max_retries = t.max_retries;
    record.retry_delay_ms = 10;
    record.close_flush_timeout_ms = t.close_flush_timeout_ms;
    EXPECT_EQ(kernel_session_config_set_telemetry_config_v2(config, &record), 0);
    if (t.breaker) {
      EXPECT_EQ(kernel_session_config_set_telemetry_circuit_breaker_config(config, true, t.breaker->first, t.breaker->second),
                0);
    }
    return config;
  }

  kernel_session_t* open(kernel_session_config_t* config) {
    kernel_session_t* session = nullptr;
    EXPECT_EQ(kernel_session_open(config, &session), 0) << last_message();
    return session;
  }

  // Runs SQL and reads its result to the end; the kernel status of the execution.
  int run(kernel_session_t* session, const char* sql, std::int64_t* rows = nullptr) {
    kernel_statement_t* stmt = nullptr;
    EXPECT_EQ(kernel_session_new_statement(session, &stmt), 0);
    EXPECT_EQ(kernel_statement_set_sql(stmt, sql), 0);
    kernel_executed_statement_t* exec = nullptr;
    const int status = kernel_statement_execute(stmt, &exec);
    if (status == 0) {
      kernel_result_stream_t* stream = nullptr;
      EXPECT_EQ(kernel_executed_statement_get_result_stream(exec, &stream), 0);
      std::int64_t count = 0;
      while (true) {
        ArrowArray array{};
        ArrowSchema schema{};
        EXPECT_EQ(kernel_result_stream_next_batch(stream, &array, &schema), 0) << last_message();
        if (array.release == nullptr) break;
        count += array.length;
        array.release(&array);
        schema.release(&schema);
      }
      if (rows != nullptr) *rows = count;
      EXPECT_EQ(kernel_result_stream_close(stream), 0);
      EXPECT_EQ(kernel_executed_statement_close(exec), 0);
    }
    EXPECT_EQ(kernel_statement_close(stmt), 0);
    return status;
  }

  rapidjson::Document recorded() {
    rapidjson::Document doc;
    doc.Parse(emulator().control("GET", "telemetry").c_str());
    return doc;
  }
  // Every log of every accepted upload, as JSON text.
  std::vector<rapidjson::Document> logs() {
    std::vector<rapidjson::Document> out;
    auto doc = recorded();
    for (const auto& batch : doc["batches"].GetArray()) {
      for (const auto& log : batch["logs"].GetArray()) {
        rapidjson::Document copy;
        copy.CopyFrom(log, copy.GetAllocator());
        out.push_back(std::move(copy));
      }
    }
    return out;
  }
  int attempts() { return static_cast<int>(recorded()["attempts"].Size()); }
  int flag_requests() { return static_cast<int>(recorded()["flagRequests"].Size()); }
  std::string raw_uploads() {
    std::string all;
    for (const auto& entry : emulator().journal()) {
      if (entry.path == "/telemetry-ext") all += entry.body;
    }
    return all;
  }

 private:
  std::unique_ptr<quorvantel::testing::EmulatorProcess> emulator_;
};

const rapidjson::Value& driver_log(const rapidjson::Document& log) { return log["entry"]["sql_driver_log"]; }

std::string operation_of(const rapidjson::Document& log) {
  return driver_log(log)["sql_operation"]["operation_detail"]["operation_type"].GetString();
}

}  // namespace

TEST_F(TelemetryEmulator, SessionAndStatementsArriveAsLogsWhenTheFlagSaysSo) {
  kernel_session_t* session = open(make_config());
  std::int64_t rows = 0;
  EXPECT_EQ(run(session, "SELECT * FROM range(5)", &rows), 0);
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(run(session, "SELECT secret_column FROM no_such_table"), KERNEL_STATUS_SQL_ERROR);
  ASSERT_EQ(kernel_session_close(session), 0);  // flushes within the close-flush time-out

  const auto all = logs();
  ASSERT_EQ(all.size(), 4u);
  std::vector<std::string> operations;
  for (const auto& log : all) operations.push_back(operation_of(log));
  EXPECT_EQ(operations, (std::vector<std::string>{"CREATE_SESSION", "EXECUTE_STATEMENT", "EXECUTE_STATEMENT", "DELETE_SESSION"}));

  const std::string session_id = driver_log(all[0])["session_id"].GetString();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]["frontend_log_event_id"].GetString(), session_id + "-" + std::to_string(i + 1));
    EXPECT_EQ(all[i]["workspace_id"].GetInt64(), 0);
    EXPECT_STREQ(all[i]["context"]["client_context"]["user_agent"].GetString(), "quorvantel-sql-kernel/1.5.0");
    const auto& l = driver_log(all[i]);
    EXPECT_STREQ(l["auth_type"].GetString(), "pat");
    EXPECT_STREQ(l["system_configuration"]["driver_name"].GetString(), "Quorvantel ODBC Driver");
    EXPECT_STREQ(l["system_configuration"]["client_app_name"].GetString(), "TelemetryTest");
    EXPECT_STREQ(l["system_configuration"]["os_name"].GetString(), "Linux");
    EXPECT_TRUE(l["system_configuration"].HasMember("process_name"));
    EXPECT_STREQ(l["driver_connection_params"]["http_path"].GetString(), "/sql/1.0/warehouses/emulator-wh");
    EXPECT_STREQ(l["driver_connection_params"]["auth_mech"].GetString(), "PAT");
    EXPECT_STREQ(l["driver_connection_params"]["mode"].GetString(), "SEA");
  }

  const auto& select = driver_log(all[1]);
  EXPECT_TRUE(select.HasMember("sql_statement_id"));
  EXPECT_STREQ(select["sql_operation"]["statement_type"].GetString(), "SQL");
  EXPECT_STREQ(select["sql_operation"]["execution_result"].GetString(), "INLINE_ARROW");
  EXPECT_TRUE(select["sql_operation"].HasMember("result_latency"));
  EXPECT_FALSE(select.HasMember("error_info"));

  const auto& failed = driver_log(all[2]);
  EXPECT_STREQ(failed["error_info"]["error_name"].GetString(), "SqlError");
  EXPECT_STREQ(failed["error_info"]["stack_trace"].GetString(), "42P01");
  EXPECT_TRUE(failed.HasMember("sql_statement_id"));

  // Nothing of the SQL text or of the error message leaves through telemetry.
  const std::string uploads = raw_uploads();
  EXPECT_EQ(uploads.find("secret_column"), std::string::npos);
  EXPECT_EQ(uploads.find("no_such_table"), std::string::npos);
  EXPECT_EQ(uploads.find("range(5)"), std::string::npos);
  // The upload carries the session's credentials, to its own host.
  for (const auto& entry : emulator().journal()) {
    if (entry.path == "/telemetry-ext") {
      EXPECT_EQ(entry.header("authorization"), "Bearer " + emulator().token());
    }
    if (entry.path.find("feature-flags") != std::string::npos) {
      EXPECT_EQ(entry.path, "/api/2.0/connector-service/feature-flags/ODBC/2.7.1");
      EXPECT_EQ(entry.header("authorization"), "Bearer " + emulator().token());
    }
  }
}

TEST_F(TelemetryEmulator, CatalogCallsReportAsMetadataOperations) {
  kernel_session_t* session = open(make_config({.enabled = 1}));
  kernel_result_stream_t* stream = nullptr;
  ASSERT_EQ(kernel_metadata_list_catalogs(session, &stream), 0) << last_message();
  while (true) {
    ArrowArray array{};
    ArrowSchema schema{};
    ASSERT_EQ(kernel_result_stream_next_batch(stream, &array, &schema), 0) << last_message();
    if (array.release == nullptr) break;
    array.release(&array);
    schema.release(&schema);
  }
  EXPECT_EQ(kernel_result_stream_close(stream), 0);
  ASSERT_EQ(kernel_session_close(session), 0);
  const auto all = logs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(operation_of(all[1]), "LIST_CATALOGS");
  EXPECT_STREQ(driver_log(all[1])["sql_operation"]["statement_type"].GetString(), "METADATA");
}

TEST_F(TelemetryEmulator, ConfiguredSwitchWinsOverTheFlag) {
  // Off by configuration although the flag says on: nothing is sent, the flag is still read.
  kernel_session_t* session = open(make_config({.enabled = 0}));
  EXPECT_EQ(run(session, "SELECT 1"), 0);
  ASSERT_EQ(kernel_session_close(session), 0);
  EXPECT_EQ(flag_requests(), 1);
  EXPECT_EQ(attempts(), 0);

  // A flag that is not a JSON boolean, or a driver name the service does not know: off.
  emulator().configure(
      R"({"featureFlags":[{"name":"quorvantel.partnerplatform.clientConfigsFeatureFlags.enableTelemetryForKernel","value":"\"true\""}]})");
  session = open(make_config({}, "?o=77"));
  ASSERT_EQ(kernel_session_close(session), 0);
  session = open(make_config({}, "?o=78", "quorvantel odbc driver"));
  ASSERT_EQ(kernel_session_close(session), 0);
  EXPECT_EQ(flag_requests(), 2);  // none for the unknown driver name
  EXPECT_EQ(attempts(), 0);

  // On by configuration with no flag at all.
  emulator().configure(R"({"featureFlags":[]})");
  session = open(make_config({.enabled = 1}, "?o=79"));
  ASSERT_EQ(kernel_session_close(session), 0);
  EXPECT_EQ(logs().size(), 2u);
  const auto all = logs();
  EXPECT_EQ(all[0]["workspace_id"].GetInt64(), 79);
}

TEST_F(TelemetryEmulator, FlagsAreFetchedOncePerWorkspaceUnderConcurrentOpens) {
  emulator().configure(R"({"featureFlagsFailure":{"mode":"slow","delayMs":300}})");
  constexpr int kSessions = 8;
  std::vector<kernel_session_t*> sessions(kSessions, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      if (kernel_session_open(make_config(), &sessions[i]) != 0) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(flag_requests(), 1);
  // A later session on the same workspace finds the entry fresh.
  kernel_session_t* later = open(make_config());
  EXPECT_EQ(flag_requests(), 1);
  // Another workspace (organisation id) on the same host has an entry of its own.
  kernel_session_t* other = open(make_config({}, "?o=5"));
  EXPECT_EQ(flag_requests(), 2);
  for (auto* s : sessions) EXPECT_EQ(kernel_session_close(s), 0);
  EXPECT_EQ(kernel_session_close(later), 0);
  EXPECT_EQ(kernel_session_close(other), 0);
  // Every session reported on one shared client: creation and deletion of all ten arrived.
  int creates = 0;
  for (const auto& log : logs()) creates += operation_of(log) == "CREATE_SESSION" ? 1 : 0;
  EXPECT_EQ(creates, kSessions + 2);
}

TEST_F(TelemetryEmulator, ExpiredFlagsAreRefreshedAndKeptWhenTheRefreshFails) {
  emulator().configure(R"({"featureFlagsTtlSeconds":1})");
  kernel_session_t* first = open(make_config({.enabled = 0}));
  EXPECT_EQ(flag_requests(), 1);
  std::this_thread::sleep_for(1100ms);
  kernel_session_t* second = open(make_config({.enabled = 0}));
  EXPECT_EQ(flag_requests(), 2);

  // Stale again and the service fails: every open tries, and the stale flag still turns telemetry on.
  std::this_thread::sleep_for(1100ms);
  emulator().configure(R"({"featureFlagsFailure":{"mode":"status","status":503}})");
  kernel_session_t* third = open(make_config());
  EXPECT_EQ(flag_requests(), 3);
  EXPECT_EQ(kernel_session_close(third), 0);
  EXPECT_FALSE(logs().empty());
  EXPECT_EQ(kernel_session_close(first), 0);
  EXPECT_EQ(kernel_session_close(second), 0);
}

TEST_F(TelemetryEmulator, FlagEndpointFailuresNeverFailTheOpen) {
  const char* modes[] = {R"({"mode":"status","status":404})", R"({"mode":"closed"})", R"({"mode":"hang"})"};
  int org = 100;
  for (const char* mode : modes) {
    emulator().configure(std::string(R"({"featureFlagsFailure":)") + mode + "}");
    kernel_session_t* session = open(make_config({}, "?o=" + std::to_string(++org)));
    ASSERT_NE(session, nullptr) << mode;
    EXPECT_EQ(run(session, "SELECT 1"), 0);
    EXPECT_EQ(kernel_session_close(session), 0);
  }
  EXPECT_EQ(attempts(), 0);  // no flags: telemetry stays off
}

TEST_F(TelemetryEmulator, HangingTelemetryEndpointLosesNoResultAndCloseIsBounded) {
  emulator().configure(R"({"telemetryFailure":{"mode":"hang"}})");
  kernel_session_t* session = open(make_config({.enabled = 1, .batch_size = 1, .close_flush_timeout_ms = 300}));
  for (int i = 0; i < 5; ++i) {
    std::int64_t rows = 0;
    EXPECT_EQ(run(session, "SELECT * FROM range(1000)", &rows), 0);
    EXPECT_EQ(rows, 1000);
  }
  // Returns although the upload never ends: the final flush is abandoned at its deadline.
  EXPECT_EQ(kernel_session_close(session), 0);
  EXPECT_GE(attempts(), 1);
  EXPECT_TRUE(logs().empty());
}

TEST_F(TelemetryEmulator, BreakerStopsUploadsAfterFailuresAndLetsThemThroughAfterItsInterval) {
  emulator().configure(R"({"telemetryFailure":{"mode":"status","status":503}})");
  // Every log starts an upload; the timer picks up a log that arrived while an upload was running.
  // An open interval that the dropped runs below cannot outlast on a loaded machine.
  Telemetry t{.enabled = 1, .batch_size = 1, .flush_interval_ms = 200, .breaker = std::make_pair(2u, 10000ull)};
  kernel_session_t* session = open(make_config(t));  // its creation log is the first failed upload
  ASSERT_TRUE(eventually([&] { return attempts() >= 1; }));
  EXPECT_EQ(run(session, "SELECT 1"), 0);  // the second: the breaker opens
  ASSERT_TRUE(eventually([&] { return attempts() >= 2; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(session, "SELECT 1"), 0);  // dropped without an upload
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(attempts(), 2);

  emulator().configure(R"({"telemetryFailure":null})");
  std::this_thread::sleep_for(10100ms);  // the open interval passes
  EXPECT_EQ(run(session, "SELECT 1"), 0);  // the probe succeeds and closes the breaker
  ASSERT_TRUE(eventually([&] { return !logs().empty(); }));
  EXPECT_EQ(run(session, "SELECT 1"), 0);
  EXPECT_EQ(kernel_session_close(session), 0);
  EXPECT_GE(logs().size(), 2u);
}
