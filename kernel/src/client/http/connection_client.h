#pragma once
// The HTTP connection client: libcurl with OpenSSL, one easy handle per transfer, connections
// (and DNS and TLS sessions) pooled per client through a libcurl share. Transfers run on the kernel's
// blocking pool; abandoning the awaiting coroutine aborts the transfer at its next progress check.
// Redirects are followed here, not by libcurl, so that credentials stay with their origin.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "client/http/http_client_config.h"
#include "client/http/http_request.h"
#include "client/http/proxy_settings.h"
#include "client/http/tls_material.h"
#include "client/http/transport_error.h"

namespace quorvantel_sql_kernel::client::http {

using SendOutcome = std::variant<HttpResponse, TransportError>;

class CurlShare;

// Everything a transfer needs, fixed when the client is built.
struct ConnectionSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds request_timeout{60'000};
  std::uint64_t max_idle = 100;
  // How long an abandoned transfer whose request went out may wait for its answer to begin (see
  // perform): a server busy elsewhere may read a request some time after it arrived.
  std::chrono::milliseconds unread_request_grace{1'000};
  bool verify_peer = true;
  bool verify_host = true;
  bool accept_compressed = false;
  RedirectPolicy redirect;
  ProxySettings proxy;
  TlsMaterial tls;
};

class HttpConnectionClient : public std::enable_shared_from_this<HttpConnectionClient> {
 public:
  // The checks and log events of the client build live in QuorvantelHttpClient::build_connection_client;
  // this only assembles the pieces.
  static kernel_error::Result<std::shared_ptr<HttpConnectionClient>> create(ConnectionSettings settings);

  // Sends the request (following redirects as the policy says) and returns the final response, or
  // the transport error. Non-2xx statuses are responses, not errors.
  asio::awaitable<SendOutcome> send(HttpRequest request) const;

  // One transfer without redirect handling, on the calling thread. `abort` stops it early: before
  // it sends anything, or once its answer begins, or after a short grace when the answer is slow.
  SendOutcome perform(const HttpRequest& request, const std::atomic<bool>& abort) const;

  const ConnectionSettings& settings() const { return *settings_; }

  HttpConnectionClient(std::shared_ptr<const ConnectionSettings> settings, std::shared_ptr<CurlShare> share);
  ~HttpConnectionClient();

 private:
  std::shared_ptr<const ConnectionSettings> settings_;
  std::shared_ptr<CurlShare> share_;
};

}  // namespace quorvantel_sql_kernel::client::http
