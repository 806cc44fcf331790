#pragma once
// The request and response records that callers of the HTTP client build and read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/buffer.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::client::http {

using kernel_error::Error;
using kernel_error::Result;

enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete, Head, Patch };

std::string_view method_name(HttpMethod method) noexcept;

struct HttpHeader {
  std::string name;
  std::string value;
  // Sent only to the origin (scheme, host and port) of the original URL: dropped when a redirect
  // leads elsewhere. Credentials, the org id and the configured custom headers are origin-bound;
  // so is any header named Authorization, Cookie or Proxy-Authorization.
  bool origin_bound = false;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A checked request, ready to send. Built by HttpRequestBuilder.
struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<HttpHeader> headers;  // in order; repeated names stay repeated
  std::optional<std::string> body;  // bytes held in memory
  // Replaces the client's request time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // A successful (2xx) body goes to HttpResponse::buffer instead of `body`: one block sized from
  // Content-Length up front, so that a large download is neither regrown nor copied.
  bool body_to_buffer = false;
  // A failed send (no response) ends the call at once instead of being retried: for best-effort
  // requests whose caller gives up on a server it cannot reach.
  bool retry_transport_errors = true;
  // libcurl sends a request again on a new connection when a reused one turns out closed before any
  // answer. The server may have received it all the same, so a request that must not reach it twice
  // refuses that: its transfer then fails like a connection broken after the send.
  bool may_resend = true;
  // Held by every transfer of this request until it can no longer reach the network, also after the
  // caller stopped waiting: whoever handed it out learns when the transfers have ended.
  std::shared_ptr<const void> transfer_pass;
  // Called on the transfer's thread when an abandoned transfer is given up on after its request
  // went out and before any answer began (see HttpConnectionClient::perform): a busy server may
  // still read the request some time later, so whoever sends something that must follow it learns
  // to wait a little.
  std::function<void()> on_unanswered_drop;
};

// Assembles a request; build() checks the URL (absolute http or https), the header names (tokens)
// and values (no CR, LF, NUL or other control bytes but tab). The error of build() is an
// InvalidArgument whose message is the builder's own text; callers put it into their messages,
// e.g. "Failed to build request: {}".
class HttpRequestBuilder {
 public:
  HttpRequestBuilder(HttpMethod method, std::string url);

  HttpRequestBuilder& header(std::string name, std::string value);
  // Raw body bytes.
  HttpRequestBuilder& body(std::string bytes);
  // A JSON text, with "Content-Type: application/json".
  HttpRequestBuilder& json_body(std::string json);
  // application/x-www-form-urlencoded body of the pairs in order (WHATWG serialisation: a blank
  // becomes "+"), with its Content-Type.
  HttpRequestBuilder& form_body(const HeaderPairs& fields);
  HttpRequestBuilder& timeout(std::chrono::milliseconds timeout);
  HttpRequestBuilder& no_transport_retries();

  // Moves the request out: build once.
  Result<HttpRequest> build();

 private:
  HttpRequest request_;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The URL that answered (after any redirects).
  std::string url;
  // In arrival order, names as received.
  HeaderPairs headers;
  std::string body;
  // The 2xx body of a request with body_to_buffer; null when the body was empty.
  std::shared_ptr<columnar::ResizableBuffer> buffer;
  // Set when the body broke off after the head; `body` then holds what arrived.
  std::optional<std::string> body_error;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body as text, invalid UTF-8 sequences replaced by U+FFFD.
  std::string text() const;
};

// The URL cut before its first "?": no query string is ever logged or put into an error text.
std::string_view strip_query(std::string_view url);

// Lossy UTF-8: every invalid sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace quorvantel_sql_kernel::client::http
