/*
 * Runs a small one-shot HTTP listener as a detached task and passes its outcome to a coroutine
 * waiting elsewhere. The task accepts a connection, reads the request head, parses the query of
 * the request line and either ends with a result or goes on to the next connection. Both sides
 * hold the same Shared object: sockets and the stop flag belong to the strand, while the result
 * slot is guarded by a mutex and announced through a signal. Stopping is posted to the strand and
 * closes the sockets, which ends a pending accept or read.
 */
#include "auth/oauth/callback_server.h"

#include <mutex>

#include <asio/experimental/as_tuple.hpp>

#include "auth/auth_failure.h"
#include "client/http/auth_provider.h"
#include "client/http/http_request.h"
#include "logging/log.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::auth::oauth::callback {

using asio::ip::tcp;
using kernel_error::Error;
using kernel_error::format_text;
using kernel_error::Result;
using util::runtime::Awaitable;

namespace {

constexpr std::string_view kSuccessPage =
    "<!DOCTYPE html>\n<html>\n<head><title>Authentication Successful</title></head>\n<body>\n"
    "<h1>Authentication Successful</h1>\n<p>You can close this tab and return to your application.</p>\n"
    "</body>\n</html>";
constexpr std::string_view kErrorPage =
    "<!DOCTYPE html>\n<html>\n<head><title>Authentication Error</title></head>\n<body>\n"
    "<h1>Authentication Error</h1>\n"
    "<p>An error occurred during authentication. You can close this tab and try again.</p>\n</body>\n</html>";

// Marks the error as not retryable, since a failed browser sign-in step cannot simply be repeated
// by a caller's retry loop.
Error internal(std::string message) { return Error::internal().with_retryable(false).context(message); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request head is complete once a blank line ends it.
bool head_complete(std::string_view data) {
  return data.find("\r\n\r\n") != std::string_view::npos || data.find("\n\n") != std::string_view::npos;
}

// Tokens of the request line, split at runs of white space.
std::vector<std::string_view> split_request_line(std::string_view line) {
  std::vector<std::string_view> tokens;
  line = util::trim_white_space(line);
  // The line is trimmed before each round, so it starts with a non-blank and every round consumes
  // at least one character. "GET /?code=a HTTP/1.1" gives three tokens, the second being the
  // target.
  while (!line.empty()) {
    std::size_t end = 0;
    while (end < line.size() && util::leading_white_space(line.substr(end)) == 0) ++end;
    tokens.push_back(line.substr(0, end));
    line = util::trim_white_space_start(line.substr(end));
  }
  return tokens;
}

}  // namespace

// What the server task and the owning flow share: the one-shot result slot and the sockets to close
// on stop (touched only on the server's strand).
struct CallbackServer::Shared {
  explicit Shared(util::runtime::Executor ex, tcp::acceptor a) : strand(std::move(ex)), acceptor(std::move(a)) {}

  util::runtime::Executor strand;
  tcp::acceptor acceptor;
  // Kept here and not local to the server task, so that stop() can close a connection whose read
  // or write is still pending.
  std::optional<tcp::socket> connection;
  bool stopped = false;

  // Guards result and closed, because the waiting coroutine may run outside the strand.
  std::mutex mutex;
  std::optional<CallbackResult> result;
  bool closed = false;  // the server task ended (with or without a result)
  util::runtime::CancelSignal ready;  // fired once result or closed is set

  // The first call wins. run_server calls this once more with no value on its way out, which does
  // nothing after a delivered result and otherwise tells the waiter that none will come. The
  // signal fires after the lock is released, so a woken waiter does not run into a mutex still
  // held here.
  void finish(std::optional<CallbackResult> value) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      result = std::move(value);
      closed = true;
    }
    ready.cancel();
  }
};

std::string_view success_page() { return kSuccessPage; }
std::string_view error_page() { return kErrorPage; }

std::string http_response(std::uint16_t status, std::string_view body) {
  const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Unknown";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  // The length counts the bytes of the body, so the browser knows where the page ends.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

std::optional<std::string> url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" is refused, while "%41" passes and gives 4 * 16
      // + 1 = 65, the letter A.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits at each "&" and then at the first "=", so "a=b=c" maps a to "b=c". A piece without "="
// gets an empty value, a repeated key keeps its last value, and a key or value with a malformed
// escape is stored undecoded. An empty query yields one entry with an empty key.
QueryMap CallbackServer::parse_query(std::string_view query) {
  QueryMap map;
  std::size_t start = 0;
  while (true) {
    const auto end = query.find('&', start);
    const auto piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto eq = piece.find('=');
    const auto raw_key = piece.substr(0, eq);
    const auto raw_value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    auto key = url_decode(raw_key);
    auto value = url_decode(raw_value);
    // Octets from escapes may not form valid UTF-8; they are kept as text with replacements.
    map[key ? client::http::to_utf8_lossy(*key) : std::string(raw_key)] = value ? client::http::to_utf8_lossy(*value) : std::string(raw_value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return map;
}

namespace {

Awaitable<Result<void>> send_http_response(tcp::socket& socket, std::uint16_t status, std::string_view body) {
  // The asynchronous write only refers to this string, so it must live in the coroutine frame
  // until the write has completed.
  const std::string answer = http_response(status, body);
  auto writing = asio::async_write(socket, asio::buffer(answer), asio::experimental::as_tuple(asio::use_awaitable));
  auto [error, written] = co_await std::move(writing);
  if (!error && written != answer.size()) error = asio::error::make_error_code(asio::error::eof);
  if (error) co_return internal("Failed to send HTTP response: " + error.message());
  co_return Result<void>();
}

// Reads until the request head is complete, the peer stops sending, or kMaxRequestHead bytes arrived.
Awaitable<Result<std::string>> read_request_head(tcp::socket& socket) {
  std::string data;
  char buffer[2048];
  while (data.size() < kMaxRequestHead && !head_complete(data)) {
    // Capping each read by the remaining room keeps the total within the limit: with 7168 bytes
    // already held, at most 1024 more are requested.
    const std::size_t room = std::min(sizeof buffer, kMaxRequestHead - data.size());
    auto reading = socket.async_read_some(asio::buffer(buffer, room), asio::experimental::as_tuple(asio::use_awaitable));
    auto [error, n] = co_await std::move(reading);
    // A peer that has finished sending is no failure here; whatever arrived is returned, and the
    // caller decides whether it holds a usable request line.
    if (error == asio::error::eof) break;
    if (error) co_return internal("Failed to read callback request: " + error.message());
    data.append(buffer, n);
  }
  co_return data;
}

// Serves one connection. An error return means that this connection brought no outcome and
// run_server should accept another; a provider's refusal is an outcome too and comes back as a
// CallbackError value. The page is sent before returning because run_server closes the socket
// right afterwards.
Awaitable<Result<CallbackResult>> handle_callback_request(tcp::socket& socket) {
  auto reading = util::runtime::race_timeout(read_request_head(socket), kConnectionReadLimit);
  auto head = co_await std::move(reading);
  // The outer level is empty when the time limit won the race; the inner Result carries a read
  // error.
  if (!head) co_return internal("Failed to read callback request: no complete request within " +
                                std::to_string(kConnectionReadLimit.count()) + " seconds");
  if (!*head) co_return std::move(*head).error();
  // The line, its tokens and the target are views into this string, so it must outlive them; the
  // query map holds copies.
  const std::string text = client::http::to_utf8_lossy(**head);
  std::string_view line = text;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto tokens = split_request_line(line);
  if (tokens.size() < 2) {
    auto answering = send_http_response(socket, 400, kErrorPage);
    auto sent = co_await std::move(answering);
    if (!sent) co_return std::move(sent).error();
    co_return internal("Invalid HTTP request format");
  }
  const std::string_view target = tokens[1];
  QueryMap query;
  // A target without "?" leaves the map empty. A browser's request for /favicon.ico therefore ends
  // at the missing code below, and the listener stays up for the real redirect.
  if (const auto mark = target.find('?'); mark != std::string_view::npos) {
    query = CallbackServer::parse_query(target.substr(mark + 1));
  }
  // Looked up before the code, so a query carrying both counts as a refusal.
  if (auto error = query.find("error"); error != query.end()) {
    CallbackError result{error->second, std::nullopt};
    if (auto description = query.find("error_description"); description != query.end()) {
      result.error_description = description->second;
    }
    auto answering = send_http_response(socket, 400, kErrorPage);
    auto sent = co_await std::move(answering);
    if (!sent) co_return std::move(sent).error();
    co_return CallbackResult(std::move(result));
  }
  const auto code = query.find("code");
  if (code == query.end()) co_return internal("Missing 'code' parameter in OAuth callback");
  const auto state = query.find("state");
  if (state == query.end()) co_return internal("Missing 'state' parameter in OAuth callback");
  auto answering = send_http_response(socket, 200, kSuccessPage);
  auto sent = co_await std::move(answering);
  if (!sent) co_return std::move(sent).error();
  co_return CallbackResult(CallbackSuccess{code->second, state->second});
}

// Takes the shared state by value, so the coroutine frame keeps it alive even after the
// CallbackServer is destroyed.
Awaitable<void> run_server(std::shared_ptr<CallbackServer::Shared> shared) {
  while (!shared->stopped) {
    auto accepting = shared->acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    auto [error, socket] = co_await std::move(accepting);
    // stop() closes the acceptor, which completes a pending accept with an error; testing the flag
    // first keeps a normal stop out of the error log.
    if (shared->stopped) break;
    if (error) {
      KERNEL_LOG_ERROR(format_text("Failed to accept connection: {}", error.message()));
      break;
    }
    shared->connection.emplace(std::move(socket));
    auto handling = handle_callback_request(*shared->connection);
    auto handled = co_await std::move(handling);
    asio::error_code ignored;
    shared->connection->close(ignored);
    shared->connection.reset();
    // The flag may have been set while the request was handled; a result that came in meanwhile is
    // then dropped and the waiter sees a closed channel.
    if (shared->stopped) break;
    if (!handled) {
      KERNEL_LOG_WARN(format_text("Failed to handle callback request: {}: {}", kernel_error::kind_name(handled.error().kind),
                                  handled.error().message));
      continue;
    }
    shared->finish(std::move(*handled));
    break;
  }
  asio::error_code ignored;
  // Reached on every way out of the loop. The port is released before the closing finish, which
  // has an effect only if no result was delivered.
  shared->acceptor.close(ignored);
  shared->finish(std::nullopt);
}

}  // namespace

Awaitable<Result<std::unique_ptr<CallbackServer>>> CallbackServer::new_first_free(std::vector<std::uint16_t> ports) {
  if (ports.empty()) {
    co_return Error::invalid_argument().with_retryable(false).context(
        "CallbackServer::new_first_free requires at least one candidate port");
  }
  auto ex = co_await asio::this_coro::executor;
  std::optional<std::string> last_error;
  // Candidates are tried in the given order. Each step runs only if the earlier ones succeeded,
  // and address reuse has to be set before bind to take effect. Only an address in use moves on to
  // the next port; another error ends the search at once.
  for (std::uint16_t port : ports) {
    tcp::acceptor acceptor(ex);
    asio::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    // A port whose last callback connection is still in TIME_WAIT can be bound again; a port with a
    // live listener still cannot.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) co_return from_listener(std::move(acceptor));
    if (error == asio::error::address_in_use) {
      KERNEL_LOG_DEBUG(format_text("Callback port {} is in use, trying next", port));
      last_error = error.message();
      continue;
    }
    co_return could_not(internal(format_text("Failed to bind callback server to 127.0.0.1:{}: {}", port, error.message())),
                        "OAuth callback server");
  }
  std::string list = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) list += (i ? ", " : "") + std::to_string(ports[i]);
  list += "]";
  co_return could_not(internal("All candidate callback ports are in use: " + list +
                               (last_error ? " (last error: " + *last_error + ")" : std::string())),
                      "OAuth callback server");
}

Result<std::unique_ptr<CallbackServer>> CallbackServer::from_listener(tcp::acceptor listener) {
  asio::error_code error;
  // Read before the listener is moved away. The system reports the port really bound, which
  // matters for a listener bound to port 0.
  const auto local = listener.local_endpoint(error);
  if (error) {
    listener.close(error);
    return internal("Failed to get local address: " + error.message());
  }
  // The task runs on a strand of its own; the listener and connections are touched only there.
  auto* runtime = util::runtime::Runtime::current();
  util::runtime::Executor strand = listener.get_executor();
  if (runtime != nullptr) {
    strand = runtime->task_executor();
  } else {
    strand = asio::make_strand(listener.get_executor());
  }
  auto shared = std::make_shared<Shared>(strand, std::move(listener));
  // The detached task and the returned object each own a reference to the shared state, so neither
  // depends on the other's lifetime.
  util::runtime::spawn_detached(strand, run_server(shared), "oauth-callback-server");
  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(shared), local.port()));
}

// Does not wait for the task to end; it only posts the request to stop.
CallbackServer::~CallbackServer() { stop(); }

// Posted because the sockets and the flag may be touched only on the strand. The lambda holds its
// own reference, so it may run after this object is gone, and repeated calls merely close what is
// already closed.
void CallbackServer::stop() {
  asio::post(shared_->strand, [shared = shared_] {
    shared->stopped = true;
    asio::error_code ignored;
    shared->acceptor.close(ignored);
    if (shared->connection) shared->connection->close(ignored);
  });
}

std::string CallbackServer::redirect_uri() const { return "http://localhost:" + std::to_string(port_); }

Awaitable<Result<CallbackResult>> CallbackServer::wait_for_callback(std::chrono::milliseconds timeout) {
  // The flag is set before waiting, so a second call is refused even when the first one timed out.
  if (receiver_taken_) co_return internal("Callback receiver already consumed");
  receiver_taken_ = true;
  // This copy keeps the signal and the result slot alive if the server object is destroyed during
  // the wait.
  auto shared = shared_;
  // A time-out too large for a deadline means no deadline.
  if (timeout >= std::chrono::hours(24 * 365 * 100)) {
    auto waiting = shared->ready.wait();
    co_await std::move(waiting);
  } else {
    auto waiting = util::runtime::race_timeout(shared->ready.wait(), timeout);
    co_await std::move(waiting);
  }
  std::lock_guard lock(shared->mutex);
  // The slot decides, not the way the wait ended: a result that arrives just as the time runs out
  // is still returned.
  if (shared->result) co_return std::move(*shared->result);
  if (shared->closed) co_return internal("Callback channel closed unexpectedly");
  // Whole seconds are reported, so 1500 ms reads as 1. The listener keeps running after a time-out
  // until stop() or the destructor.
  co_return could_not(internal(format_text("OAuth callback timeout after {} seconds. No response received from browser.",
                                           std::chrono::duration_cast<std::chrono::seconds>(timeout).count())),
                      "OAuth callback server");
}

}  // namespace quorvantel_sql_kernel::auth::oauth::callback
