// The telemetry client (queue, batch trigger, timer, bounded flush, close) and the circuit breaker
// in front of its exporter, with a fake exporter.

#include <gtest/gtest.h>

#include <thread>

#include "telemetry/circuit_breaker.h"
#include "telemetry/telemetry_client.h"
#include "telemetry/telemetry_runtime.h"
#include "telemetry_test_support.h"

using namespace telemetry_testing;
using namespace std::chrono_literals;
namespace cb = tel::circuit_breaker;
using tel::client::TelemetryClient;
using Behaviour = FakeExporter::Behaviour;

namespace {

// The process's telemetry runtime: never torn down, so uploads a test leaves hanging stay harmless.
rt::RuntimeHandle one_thread_runtime() {
  auto runtime = tel::runtime::TelemetryRuntime::get();
  EXPECT_TRUE(runtime);
  return *runtime;
}

quorvantel_sql_kernel::config::TelemetryConfig config_with(std::uint64_t batch_size, std::chrono::milliseconds interval,
                                                           std::chrono::milliseconds close_timeout = 5s) {
  quorvantel_sql_kernel::config::TelemetryConfig config;
  config.batch_size = batch_size;
  config.flush_interval = interval;
  config.close_flush_timeout = close_timeout;
  return config;
}

tel::models::TelemetryFrontendLog log_number(int n) {
  tel::models::TelemetryFrontendLog log;
  log.frontend_log_event_id = "s-" + std::to_string(n);
  return log;
}

void run(const rt::RuntimeHandle& runtime, asio::awaitable<void> op) { rt::block_on(runtime, std::move(op)); }

}  // namespace

TEST(TelemetryClient, BatchSizeStartsAFlushAndLaterLogsWaitForTheNext) {
  auto runtime = one_thread_runtime();
  auto exporter = std::make_shared<FakeExporter>();
  exporter->set(Behaviour::Hang);
  auto client = TelemetryClient::create(runtime, exporter, config_with(3, 1h));
  for (int i = 1; i <= 2; ++i) client->enqueue(log_number(i));
  EXPECT_EQ(client->pending(), 2u);
  EXPECT_EQ(exporter->calls(), 0);
  client->enqueue(log_number(3));  // the third starts a flush, which hangs holding the permit
  ASSERT_TRUE(exporter->wait_for_calls(1));
  for (int i = 4; i <= 7; ++i) client->enqueue(log_number(i));  // only queued: a flush is running
  EXPECT_EQ(client->pending(), 4u);
  EXPECT_EQ(exporter->calls(), 1);
  EXPECT_EQ(exporter->batch_sizes(), std::vector<std::size_t>{3});
  exporter->release_hangs();
}

TEST(TelemetryClient, TimerFlushesWhatIsQueuedAndAnEmptyQueueUploadsNothing) {
  auto runtime = one_thread_runtime();
  auto exporter = std::make_shared<FakeExporter>();
  auto client = TelemetryClient::create(runtime, exporter, config_with(100, 20ms));
  client->enqueue(log_number(1));
  client->enqueue(log_number(2));
  ASSERT_TRUE(exporter->wait_for_calls(1));
  EXPECT_TRUE(eventually([&] { return client->pending() == 0; }));
  std::this_thread::sleep_for(100ms);  // several ticks with nothing queued
  EXPECT_EQ(exporter->batch_sizes(), std::vector<std::size_t>{2});
}

TEST(TelemetryClient, BoundedFlushGivesUpAtItsDeadlineAndCloseDropsLaterLogs) {
  auto runtime = one_thread_runtime();
  auto exporter = std::make_shared<FakeExporter>();
  exporter->set(Behaviour::Hang);
  auto client = TelemetryClient::create(runtime, exporter, config_with(100, 1h, 200ms));
  client->enqueue(log_number(1));
  run(runtime, client->flush_with_timeout());  // returns although the upload never ends
  EXPECT_EQ(exporter->calls(), 1);
  EXPECT_EQ(client->pending(), 0u);  // the drained batch is lost, not queued again

  exporter->set(Behaviour::Succeed);
  client->enqueue(log_number(2));
  run(runtime, client->close());
  EXPECT_EQ(client->state(), TelemetryClient::State::Closed);
  EXPECT_EQ(exporter->batch_sizes(), (std::vector<std::size_t>{1, 1}));
  client->enqueue(log_number(3));  // dropped
  EXPECT_EQ(client->pending(), 0u);
  run(runtime, client->close());  // a second close returns at once
  run(runtime, client->flush_with_timeout());  // and a closed client flushes nothing
  EXPECT_EQ(exporter->calls(), 2);
}

TEST(TelemetryClient, BoundedFlushWaitingForABusyPermitLeavesTheQueue) {
  auto runtime = one_thread_runtime();
  auto exporter = std::make_shared<FakeExporter>();
  exporter->set(Behaviour::Hang);
  auto client = TelemetryClient::create(runtime, exporter, config_with(1, 1h, 100ms));
  client->enqueue(log_number(1));  // batch flush that hangs with the permit
  ASSERT_TRUE(exporter->wait_for_calls(1));
  client->enqueue(log_number(2));
  run(runtime, client->flush_with_timeout());
  EXPECT_EQ(client->pending(), 1u);
  EXPECT_EQ(exporter->calls(), 1);
  exporter->release_hangs();
}

TEST(CircuitBreaker, OpensAfterThresholdFailuresAndAProbeDecides) {
  cb::CircuitBreaker breaker(cb::CircuitBreakerConfig{60s, 5});
  using Admission = cb::CircuitBreaker::Admission;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(breaker.admit(), Admission::Admitted);
    breaker.record_failure(false);
  }
  EXPECT_EQ(breaker.state(), cb::CircuitBreaker::State::Closed);
  EXPECT_EQ(breaker.consecutive_failures(), 4u);
  breaker.record_success(false);  // a success resets the count
  EXPECT_EQ(breaker.consecutive_failures(), 0u);
  for (int i = 0; i < 5; ++i) breaker.record_failure(false);
  EXPECT_EQ(breaker.state(), cb::CircuitBreaker::State::Open);
  EXPECT_EQ(breaker.admit(), Admission::Rejected);  // well within its 60 s

  cb::CircuitBreaker quick(cb::CircuitBreakerConfig{50ms, 1});
  quick.record_failure(false);
  ASSERT_EQ(quick.state(), cb::CircuitBreaker::State::Open);
  std::this_thread::sleep_for(60ms);
  ASSERT_EQ(quick.admit(), Admission::Probe);
  EXPECT_EQ(quick.admit(), Admission::Rejected);  // uploads during the probe are dropped
  quick.record_failure(true);                     // a failed probe reopens it
  EXPECT_EQ(quick.state(), cb::CircuitBreaker::State::Open);
  std::this_thread::sleep_for(60ms);
  ASSERT_EQ(quick.admit(), Admission::Probe);
  quick.record_success(true);
  EXPECT_EQ(quick.state(), cb::CircuitBreaker::State::Closed);
  {
    quick.record_failure(false);
    std::this_thread::sleep_for(60ms);
    cb::ExportGuard probe(std::shared_ptr<cb::CircuitBreaker>(&quick, [](cb::CircuitBreaker*) {}),
                          quick.admit() == Admission::Probe);
  }  // a probe cut off without an outcome reopens the breaker
  EXPECT_EQ(quick.state(), cb::CircuitBreaker::State::Open);
}

TEST(CircuitBreaker, OpenBreakerDropsBatchesAndClosesAfterItsInterval) {
  auto runtime = one_thread_runtime();
  auto inner = std::make_shared<FakeExporter>();
  inner->set(Behaviour::Fail);
  auto breaker = std::make_shared<cb::CircuitBreaker>(cb::CircuitBreakerConfig{2s, 2});
  auto guarded = std::make_shared<cb::CircuitBreakerTelemetryExporter>("https://h", inner, breaker);
  auto client = TelemetryClient::create(runtime, guarded, config_with(1000, 1h));
  auto flush_one = [&](int n) {
    client->enqueue(log_number(n));
    run(runtime, client->flush_with_timeout());
  };
  flush_one(1);
  flush_one(2);
  EXPECT_EQ(breaker->state(), cb::CircuitBreaker::State::Open);
  flush_one(3);  // dropped, never reaches the exporter
  EXPECT_EQ(inner->calls(), 2);
  EXPECT_EQ(client->pending(), 0u);

  inner->set(Behaviour::Succeed);
  std::this_thread::sleep_for(2100ms);
  flush_one(4);  // the probe goes through and closes the breaker
  EXPECT_EQ(breaker->state(), cb::CircuitBreaker::State::Closed);
  flush_one(5);
  EXPECT_EQ(inner->calls(), 4);
}

TEST(CircuitBreaker, SharedPerHostAndSettings) {
  const cb::CircuitBreakerConfig a{60s, 5};
  const cb::CircuitBreakerConfig b{60s, 6};
  EXPECT_EQ(cb::shared_breaker("https://one", a), cb::shared_breaker("https://one", a));
  EXPECT_NE(cb::shared_breaker("https://one", a), cb::shared_breaker("https://one", b));
  EXPECT_NE(cb::shared_breaker("https://one", a), cb::shared_breaker("https://two", a));
}
