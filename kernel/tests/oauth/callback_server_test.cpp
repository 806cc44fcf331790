// The loopback callback server over real sockets: query parsing, a request head that arrives in
// pieces, stray requests before the redirect, busy ports, time-out and stop.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "auth/oauth/callback_server.h"
#include "eventually.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::auth::oauth::callback {
namespace {

using util::runtime::Runtime;

// Plays the browser with raw sockets against a callback server on the loopback address and checks
// what the waiting side receives. Waiting blocks its thread, so the tests that send requests wait
// on a second thread and talk to the server from their own. The runtime is created before the
// server, and both stay alive until the wait has returned. The remaining tests cover choosing a
// port, running out of time and being stopped.
std::shared_ptr<Runtime> test_runtime() {
  util::runtime::RuntimeOptions options;
  options.worker_threads = 2;
  return *Runtime::build(options);
}

// Records a failure and returns null when no port can be opened, so callers assert on the pointer
// before using it.
std::unique_ptr<CallbackServer> start(Runtime& runtime, std::vector<std::uint16_t> ports) {
  auto server = util::runtime::block_on<kernel_error::Result<std::unique_ptr<CallbackServer>>>(
      runtime, CallbackServer::new_first_free(std::move(ports)));
  EXPECT_TRUE(server) << server.error().message;
  return server ? std::move(*server) : nullptr;
}

// Sends the pieces with pauses in between and returns everything the server answers.
std::string exchange(std::uint16_t port, const std::vector<std::string>& pieces) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection gets its own marker, because an empty answer already means that the
  // server accepted and then closed without replying.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "<refused>";
  }
  // MSG_NOSIGNAL keeps a send to a closed connection from killing the test process with SIGPIPE.
  for (const auto& piece : pieces) {
    (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    // TCP may join separate sends; the pause makes it likely that the server reads the pieces one
    // at a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::string answer;
  char buffer[1024];
  // Reading goes on until the peer closes or an error occurs, so this returns only once the server
  // has dropped the connection.
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

kernel_error::Result<CallbackResult> wait(Runtime& runtime, CallbackServer& server, std::chrono::milliseconds timeout) {
  return util::runtime::block_on<kernel_error::Result<CallbackResult>>(runtime, server.wait_for_callback(timeout));
}

TEST(CallbackQueryTest, ParsesAndDecodes) {
  // %2B decodes to a plus while a bare + becomes a space. A pair is split at its first =, a name
  // without one gets an empty value, and the last duplicate wins.
  auto q = CallbackServer::parse_query("code=a%2Bb%3D&state=s+t&x=1=2&flag&code2=%zz&dup=1&dup=2");
  EXPECT_EQ(q["code"], "a+b=");
  EXPECT_EQ(q["state"], "s t");
  EXPECT_EQ(q["x"], "1=2");
  EXPECT_EQ(q["flag"], "");
  // A malformed escape leaves the raw text in the query, although url_decode itself reports
  // failure, as the check on "%4" shows.
  EXPECT_EQ(q["code2"], "%zz");
  EXPECT_EQ(q["dup"], "2");
  EXPECT_FALSE(url_decode("%4"));
  EXPECT_EQ(*url_decode("%41%62"), "Ab");
  EXPECT_EQ(success_page().size(), 196u);
  EXPECT_EQ(error_page().size(), 210u);
}

TEST(CallbackServerTest, HeadInPiecesAfterAStrayRequest) {
  auto runtime = test_runtime();
  // Port 0 lets the system pick a free port, which port() then reports.
  auto server = start(*runtime, {0});
  ASSERT_TRUE(server);
  EXPECT_EQ(server->redirect_uri(), "http://localhost:" + std::to_string(server->port()));
  // Declared after the server and the runtime, so on an early return it is destroyed first, and
  // its destructor waits for the thread that still uses them.
  auto waiting = std::async(std::launch::async, [&] { return wait(*runtime, *server, std::chrono::seconds(60)); });

  // The browser's icon request gets no answer and leaves the server listening.
  EXPECT_EQ(exchange(server->port(), {"GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n"}), "");
  // The first cut falls inside the name "state" and the closing blank line comes alone, so the
  // head must be collected to its end before it is parsed.
  const std::string answer =
      exchange(server->port(), {"GET /?code=abc&st", "ate=xyz HTTP/1.1\r\n", "Host: localhost\r\n", "\r\n"});
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 196\r\n", 0), 0u);
  auto result = waiting.get();
  ASSERT_TRUE(result) << result.error().message;
  auto* success = std::get_if<CallbackSuccess>(&*result);
  ASSERT_TRUE(success);
  EXPECT_EQ(success->code, "abc");
  EXPECT_EQ(success->state, "xyz");
  // One result per server: the listener closes right after delivering it. A connection that slips
  // in before is never served and is dropped with the listener.
  EXPECT_TRUE(quorvantel::testing::eventually(
      [&] { return exchange(server->port(), {"GET /?code=1&state=2 HTTP/1.1\r\n\r\n"}) == "<refused>"; }));
  // The single result has been handed out, so a second wait fails with this message.
  auto again = wait(*runtime, *server, std::chrono::seconds(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Callback receiver already consumed");
}

TEST(CallbackServerTest, ErrorRedirectAndBadRequests) {
  auto runtime = test_runtime();
  auto server = start(*runtime, {0});
  ASSERT_TRUE(server);
  auto waiting = std::async(std::launch::async, [&] { return wait(*runtime, *server, std::chrono::seconds(60)); });
  // A request line without a target is answered with 400, but the server goes on listening.
  EXPECT_EQ(exchange(server->port(), {"GET\r\n\r\n"}).rfind("HTTP/1.1 400 Bad Request", 0), 0u);
  // A code without a state isn't a complete redirect: the connection closes without an answer and
  // the wait continues.
  EXPECT_EQ(exchange(server->port(), {"GET /?code=abc HTTP/1.1\r\n\r\n"}), "");
  // The error takes precedence even though the request also carries a code and a state.
  EXPECT_EQ(exchange(server->port(), {"GET /?error=access_denied&error_description=User+denied&code=1&state=2 HTTP/1.1\r\n\r\n"})
                .rfind("HTTP/1.1 400 Bad Request", 0),
            0u);
  auto result = waiting.get();
  ASSERT_TRUE(result);
  auto* error = std::get_if<CallbackError>(&*result);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, "access_denied");
  EXPECT_EQ(error->error_description, "User denied");
}

TEST(CallbackServerTest, BusyPortsTimeOutAndStop) {
  auto runtime = test_runtime();
  auto first = start(*runtime, {0});
  ASSERT_TRUE(first);
  // The first candidate is held by the other server, so the search moves on to port 0.
  auto second = start(*runtime, {first->port(), 0});
  ASSERT_TRUE(second);
  EXPECT_NE(second->port(), first->port());

  auto busy = util::runtime::block_on<kernel_error::Result<std::unique_ptr<CallbackServer>>>(
      *runtime, CallbackServer::new_first_free({first->port(), second->port()}));
  ASSERT_FALSE(busy);
  // Compares only the beginning, since the text after "last error" comes from the system. The
  // ports are listed in the order they were tried.
  EXPECT_EQ(busy.error().message.rfind("could not OAuth callback server: All candidate callback ports are in use: [" +
                                           std::to_string(first->port()) + ", " + std::to_string(second->port()) +
                                           "] (last error: ",
                                       0),
            0u)
      << busy.error().message;
  auto empty = util::runtime::block_on<kernel_error::Result<std::unique_ptr<CallbackServer>>>(
      *runtime, CallbackServer::new_first_free({}));
  EXPECT_EQ(empty.error().message, "CallbackServer::new_first_free requires at least one candidate port");

  auto timed_out = wait(*runtime, *first, std::chrono::seconds(1));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message,
            "could not OAuth callback server: OAuth callback timeout after 1 seconds. No response received from browser.");

  // Stopped before anyone waits; the later wait reports the closed channel instead of a time-out.
  second->stop();
  auto closed = wait(*runtime, *second, std::chrono::seconds(60));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "Callback channel closed unexpectedly");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::auth::oauth::callback
