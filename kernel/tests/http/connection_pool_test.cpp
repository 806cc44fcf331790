// The connection pool of a client, with transfers run through each thread's own multi handle: the
// connections of concurrent transfers stay open for the next ones, as many as the client keeps idle.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/http/connection_client.h"
#include "eventually.h"
#include "http_test_fixture.h"

namespace quorvantel_sql_kernel::client::http {
namespace {

using testing::Emulator;

// TCP sockets of this process connected to `port`.
int connections_to(int port) {
  int count = 0;
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == port) ++count;
  }
  return count;
}

TEST(ConnectionPoolTest, ConnectionsOfConcurrentTransfersStayOpenForTheNext) {
  Emulator emulator;
  // Held until every transfer has arrived, so that each has a connection of its own.
  emulator.add_fault(R"({"path":"^/t/pooled$","action":"hold"})");
  auto client = HttpConnectionClient::create(ConnectionSettings{});
  ASSERT_TRUE(client.has_value());
  constexpr int kTransfers = 8;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kTransfers; ++i) {
    threads.emplace_back([&] {
      auto request = HttpRequestBuilder(HttpMethod::Get, emulator.url() + "/t/pooled").build();
      const std::atomic<bool> abort{false};
      const SendOutcome outcome = (*client)->perform(*request, abort);
      const auto* response = std::get_if<HttpResponse>(&outcome);
      if (response != nullptr) ++answered;
    });
  }
  EXPECT_TRUE(quorvantel::testing::eventually(
      [&] { return emulator.journal().size() >= static_cast<std::size_t>(kTransfers); }));
  emulator.clear_faults();  // the held requests are then answered as usual
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kTransfers);
  EXPECT_EQ(connections_to(std::stoi(emulator.port())), kTransfers);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::http
