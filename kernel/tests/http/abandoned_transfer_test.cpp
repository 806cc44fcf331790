// A transfer whose caller stopped waiting: it sends nothing once abandoned, and one whose request
// has already gone out is left to get the start of its answer, so that the server reads it before
// anything the caller sends next (the close of a statement after the downloads of its result).

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "../send_hold.h"
#include "client/http/connection_client.h"
#include "emulator_process.h"
#include "eventually.h"

namespace quorvantel_sql_kernel::client::http {
namespace {

using Emulator = quorvantel::testing::EmulatorProcess;

std::size_t arrivals(const Emulator& emulator, const std::string& path) {
  std::size_t n = 0;
  for (const auto& entry : emulator.journal()) n += entry.path == path ? 1 : 0;
  return n;
}

TEST(AbandonedTransferTest, AbandonedBeforeItSendsItSendsNothing) {
  Emulator emulator;
  auto client = HttpConnectionClient::create(ConnectionSettings{});
  ASSERT_TRUE(client.has_value());
  std::atomic<bool> abort{false};
  std::atomic<int> unanswered_drops{0};
  std::optional<SendOutcome> outcome;
  std::optional<quorvantel::testing::SendHold> hold(std::in_place);
  // Past the check at its start, held before libcurl sends anything: a thread that runs late.
  std::thread transfer([&] {
    auto request = HttpRequestBuilder(HttpMethod::Get, emulator.url() + "/t/unsent").build();
    request->on_unanswered_drop = [&] { ++unanswered_drops; };
    outcome.emplace((*client)->perform(*request, abort));
  });
  ASSERT_TRUE(hold->wait_until_held(1));
  abort = true;
  hold.reset();
  transfer.join();
  EXPECT_TRUE(std::holds_alternative<TransportError>(*outcome));
  // The next request from this process comes after anything the abandoned one could have sent.
  auto marker = HttpRequestBuilder(HttpMethod::Get, emulator.url() + "/t/marker").build();
  const std::atomic<bool> keep{false};
  (void)(*client)->perform(*marker, keep);
  ASSERT_EQ(arrivals(emulator, "/t/marker"), 1u);
  EXPECT_EQ(arrivals(emulator, "/t/unsent"), 0u);
  EXPECT_EQ(unanswered_drops, 0);  // nothing went out that the server could read later
}

TEST(AbandonedTransferTest, AbandonedAfterItSentItWaitsForTheStartOfItsAnswer) {
  Emulator emulator;
  const int rule = emulator.add_fault(R"({"path":"^/t/slow$","action":"hold"})");
  ConnectionSettings settings;
  settings.unread_request_grace = std::chrono::minutes(10);  // beyond any wait of a loaded machine
  auto client = HttpConnectionClient::create(std::move(settings));
  ASSERT_TRUE(client.has_value());
  std::atomic<bool> abort{false};
  std::atomic<int> unanswered_drops{0};
  std::thread transfer([&] {
    auto request = HttpRequestBuilder(HttpMethod::Get, emulator.url() + "/t/slow").build();
    request->on_unanswered_drop = [&] { ++unanswered_drops; };
    (void)(*client)->perform(*request, abort);
  });
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return emulator.held(rule) == 1; }));
  abort = true;
  // Not dropped while unanswered: the server, not a closed connection, ends the exchange.
  emulator.release(rule);
  transfer.join();
  const auto journal = emulator.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].status, 0);  // answered, not given up on
  EXPECT_EQ(unanswered_drops, 0);
}

TEST(AbandonedTransferTest, DroppedUnansweredPastItsGraceItSaysSo) {
  Emulator emulator;
  const int rule = emulator.add_fault(R"({"path":"^/t/held$","action":"hold"})");
  ConnectionSettings settings;
  settings.unread_request_grace = std::chrono::milliseconds(1);
  auto client = HttpConnectionClient::create(std::move(settings));
  ASSERT_TRUE(client.has_value());
  std::atomic<bool> abort{false};
  std::atomic<int> unanswered_drops{0};
  std::optional<SendOutcome> outcome;
  std::thread transfer([&] {
    auto request = HttpRequestBuilder(HttpMethod::Get, emulator.url() + "/t/held").build();
    request->on_unanswered_drop = [&] { ++unanswered_drops; };
    outcome.emplace((*client)->perform(*request, abort));
  });
  ASSERT_TRUE(quorvantel::testing::eventually([&] { return emulator.held(rule) == 1; }));
  abort = true;
  transfer.join();  // at its next progress check, the answer still held back
  emulator.release(rule);
  EXPECT_TRUE(std::holds_alternative<TransportError>(*outcome));
  EXPECT_EQ(unanswered_drops, 1);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
