#pragma once
// The loopback listener that receives the browser's redirect during browser sign-in: bound to
// 127.0.0.1 on the first free candidate port, it serves connections one after another until one
// carries "error", or "code" and "state", answers the browser with a short fixed page, and hands that
// one result to the waiting sign-in flow.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kernel_error/result.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::auth::oauth::callback {

struct CallbackSuccess {
  std::string code;  // secret
  std::string state;
};
struct CallbackError {
  std::string error;
  std::optional<std::string> error_description;
};
using CallbackResult = std::variant<CallbackSuccess, CallbackError>;

using QueryMap = std::map<std::string, std::string>;

// Most bytes of a request head read; the request line must lie within them.
inline constexpr std::size_t kMaxRequestHead = 8192;
// A connection that sends no complete head within this time is dropped (browsers open speculative
// connections that never send anything, and the listener serves one connection at a time).
inline constexpr std::chrono::seconds kConnectionReadLimit{10};

class CallbackServer {
 public:
  // Binds the first candidate that is not in use and starts serving. Errors: InvalidArgument for an
  // empty list; Internal "could not OAuth callback server: ..." when a bind fails otherwise or every
  // candidate is in use.
  static util::runtime::Awaitable<kernel_error::Result<std::unique_ptr<CallbackServer>>> new_first_free(
      std::vector<std::uint16_t> ports);
  // Takes over a bound listener and starts serving on the current runtime.
  static kernel_error::Result<std::unique_ptr<CallbackServer>> from_listener(asio::ip::tcp::acceptor listener);

  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // "http://localhost:{port}"
  std::string redirect_uri() const;
  std::uint16_t port() const { return port_; }

  // The one result, or Internal "Callback receiver already consumed", "Callback channel closed
  // unexpectedly" or (after `timeout`) "could not OAuth callback server: OAuth callback timeout after
  // {} seconds. No response received from browser.".
  util::runtime::Awaitable<kernel_error::Result<CallbackResult>> wait_for_callback(std::chrono::milliseconds timeout);

  // Stops serving: the listener and any open connection close; a waiter sees the channel closed.
  void stop();

  static QueryMap parse_query(std::string_view query);

  struct Shared;

 private:
  CallbackServer(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}

  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
  bool receiver_taken_ = false;
};

// Percent-decoding of one query component ("+" is a blank); none for a malformed escape.
std::optional<std::string> url_decode(std::string_view text);

// The two fixed pages and the HTTP answer around them.
std::string_view success_page();
std::string_view error_page();
std::string http_response(std::uint16_t status, std::string_view body);

}  // namespace quorvantel_sql_kernel::auth::oauth::callback
