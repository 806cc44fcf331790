#pragma once
// The kernel's one HTTP client per session. Every outgoing request of the kernel (REST calls,
// result downloads, telemetry export, identity-provider requests) goes through execute_impl with its
// RequestType and a workspace flag; workspace requests get the installed provider's credentials on
// every attempt.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>

#include "client/http/auth_provider.h"
#include "client/http/http_client_config.h"
#include "client/http/http_request.h"
#include "client/retry/request_type.h"
#include "client/retry/retry_config.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::client::http {

using retry::RequestCategory;
using retry::RequestType;
using retry::RetryConfig;
using retry::RetryTable;

class HttpConnectionClient;

class QuorvantelHttpClient : public std::enable_shared_from_this<QuorvantelHttpClient> {
 public:
  // Chooses the User-Agent (the caller's last User-Agent custom header wins), checks the custom
  // headers, builds the connection client (TLS, trust roots, identity, proxy, time-outs, at most
  // 10 redirects). Errors are InvalidArgument with the texts the session reports.
  static Result<std::shared_ptr<QuorvantelHttpClient>> create(HttpClientConfig config, RetryTable retry_configs);
  // The same with the default retry settings for every category.
  static Result<std::shared_ptr<QuorvantelHttpClient>> with_default_retry(HttpClientConfig config);

  // A plain connection client with this configuration's TLS, proxy, time-out and User-Agent settings
  // and the given redirect policy. Requests sent through it directly get no retry, credentials or
  // custom headers.
  static Result<std::shared_ptr<HttpConnectionClient>> build_connection_client(const HttpClientConfig& config,
                                                                               RedirectPolicy redirect);

  // Sends one request with the retry policy of the type's category. Returns the response of the first
  // attempt with a 2xx status, or an Error: a mapped service error for a final status (HTTP status
  // stored), a NetworkError for a transport failure. With `workspace` set every attempt carries
  // Authorization and the provider's extra headers (a provider failure ends the call unsent), and
  // "Accept-Encoding: identity" while response compression is off. The custom headers and the org id
  // header go only to the workspace host (when one is configured), and identity-provider requests
  // carry no org id. Redirects are followed here (at most 10); credentials, the org id and the custom
  // headers only go to the original origin.
  // Abandoning the awaiting coroutine aborts the transfer or the wait in progress.
  // A 2xx response whose body broke off after the head comes back with `body_error` set.
  //
  // From a coroutine, build the request into a named variable and move it in:
  //   auto request = HttpRequestBuilder(HttpMethod::Get, url).build();   // check it
  //   auto response = co_await client->execute_impl(std::move(*request), true, RequestType::GetStatementStatus);
  // GCC 12 destroys a class prvalue written straight into a call inside a co_await expression twice
  // (e.g. `co_await f(HttpRequestBuilder(...))` or `co_await f(Record{...})`): name it first.
  asio::awaitable<Result<HttpResponse>> execute_impl(HttpRequest request, bool workspace, RequestType type) const;

  // Installs the provider once; a second call is an invariant failure and keeps the first.
  void set_auth_provider(auth::SharedAuthProvider provider);
  // The installed provider's get_auth_header / extra_headers, or InvalidArgument
  // "Auth provider not set. Call set_auth_provider() first.".
  Result<std::string> auth_header() const;
  Result<auth::HeaderList> auth_extra_headers() const;

  const RetryConfig& retry_config(RequestCategory category) const;
  const HttpClientConfig& config() const { return config_; }
  // For the few callers that send one attempt without the executor (browser sign-in token calls).
  const std::shared_ptr<HttpConnectionClient>& connection_client() const { return connection_client_; }

  QuorvantelHttpClient(HttpClientConfig config, std::shared_ptr<HttpConnectionClient> connection_client,
                       RetryTable retry_configs);
  ~QuorvantelHttpClient();
  QuorvantelHttpClient(const QuorvantelHttpClient&) = delete;
  QuorvantelHttpClient& operator=(const QuorvantelHttpClient&) = delete;

 private:
  auth::SharedAuthProvider provider() const;

  HttpClientConfig config_;
  std::shared_ptr<HttpConnectionClient> connection_client_;
  RetryTable retry_configs_;
  // Write-once slot: set during session open before any credentialed request.
  mutable std::mutex auth_mutex_;
  auth::SharedAuthProvider auth_provider_;
};

}  // namespace quorvantel_sql_kernel::client::http
