// The request executor: managed headers, one attempt after another under the category's retry
// policy, and the final failure as a kernel Error.

#include <chrono>
#include <sstream>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/http/connection_client.h"
#include "client/http/header_checks.h"
#include "client/http/http_client.h"
#include "client/http/http_error.h"
#include "client/http/proxy_settings.h"
#include "client/retry/backoff.h"
#include "client/retry/retry_strategy.h"
#include "logging/log.h"
#include "util/url/url.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

using kernel_error::Error;
using kernel_error::format_text;
using logging::field;
using Clock = std::chrono::steady_clock;

// One decimal place: 1500 ms gives "1.5", and 40 ms gives "0.0".
std::string seconds_text(std::chrono::nanoseconds d) {
  std::ostringstream os;
  os.setf(std::ios::fixed);
  os.precision(1);
  os << std::chrono::duration<double>(d).count();
  return os.str();
}

// Repeats the builder's checks on the finished request, because the custom headers, the
// credentials and the org id are added after build() has run.
std::optional<std::string> check_wire_request(const HttpRequest& request) {
  if (auto fault = check_request_url(request.url)) return "builder error: " + *fault;
  for (const auto& header : request.headers) {
    if (!is_valid_header_name(header.name)) return "builder error: invalid HTTP header name " + util::debug_quoted(header.name);
    if (!is_valid_header_value(header.value)) {
      return "builder error: failed to parse header value for " + util::debug_quoted(header.name);
    }
  }
  return std::nullopt;
}

asio::awaitable<void> sleep_for(std::chrono::nanoseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(wait);
  // The timer lives in this coroutine's frame and so lasts until the wait ends. With use_awaitable
  // a failed or cancelled wait surfaces as an exception.
  co_await timer.async_wait(asio::use_awaitable);
}

// Whether the URL is on the connection's own host (every host is, when none is configured).
bool to_workspace_host(const HttpClientConfig& config, const std::string& url) {
  if (!config.workspace_host) return true;
  auto parsed = util::url::parse(url);
  // A URL that does not parse counts as foreign, so the org id and custom headers are withheld
  // from it.
  return parsed && util::equals_ignore_ascii_case(parsed->host, *config.workspace_host);
}

// Which of the connection's own headers a request carries.
struct HeaderScope {
  bool custom_headers = true;
  bool org_id = true;
};

// The custom headers and the org id belong to the connection's host; identity-provider requests
// carry no org id even there.
HeaderScope header_scope(const HttpClientConfig& config, const std::string& url, RequestType type) {
  const bool own_host = to_workspace_host(config, url);
  // An Auth request to the own host gets {true, false}; a request to a foreign host gets {false,
  // false}.
  return HeaderScope{own_host, own_host && retry::category_of(type) != RequestCategory::Auth};
}

// The configured custom headers, minus the names the kernel manages.
void append_custom_headers(const HttpClientConfig& config, bool workspace, std::vector<HttpHeader>& out) {
  for (const auto& header : config.custom_headers) {
    // Compared in lower case, so "AUTHORIZATION" is dropped as well; a header that passes goes out
    // as it was spelled. The warnings name the header but leave out its value.
    const std::string lower = util::to_ascii_lower(header.first);
    if (lower == "authorization" || lower == "x-quorvantel-org-id") {
      KERNEL_LOG_WARN("ignoring caller-supplied custom header; this name is managed by the kernel and cannot be overridden",
                      field("header", header.first));
      continue;
    }
    // With compression off, build_attempt adds its own "Accept-Encoding: identity" to workspace
    // requests, and a caller's value beside it would contradict it. Requests without the workspace
    // flag keep the caller's header.
    if (lower == "accept-encoding" && workspace && !config.response_compression) {
      KERNEL_LOG_WARN("ignoring caller-supplied Accept-Encoding header because SEA response compression is disabled",
                      field("header", header.first));
      continue;
    }
    out.push_back(HttpHeader{header.first, header.second, true});
  }
}

// The request of one attempt: the custom headers, the template's headers, then credentials and the
// org id.
Result<HttpRequest> build_attempt(const QuorvantelHttpClient& client, const HttpRequest& request, bool workspace,
                                  HeaderScope scope) {
  // Runs anew for each attempt and leaves the template untouched, so the client is asked for its
  // credentials again before a retry instead of reusing those of the attempt before.
  const HttpClientConfig& config = client.config();
  HttpRequest wire;
  wire.method = request.method;
  wire.url = request.url;
  if (scope.custom_headers) append_custom_headers(config, workspace, wire.headers);
  for (const auto& header : request.headers) wire.headers.push_back(header);
  // `workspace` is handed in by the caller and decides about credentials, while `scope` follows
  // from the URL's host, so the two can differ: a request to the own host without the flag carries
  // the custom headers but no Authorization.
  if (workspace) {
    if (!config.response_compression) wire.headers.push_back(HttpHeader{"Accept-Encoding", "identity", false});
    auto authorization = client.auth_header();
    // A failure to obtain credentials ends the call: execute_impl returns this error without
    // sending or retrying.
    if (!authorization) return std::move(authorization).error();
    wire.headers.push_back(HttpHeader{"Authorization", std::move(*authorization), true});
    auto extra = client.auth_extra_headers();
    if (!extra) return std::move(extra).error();
    for (auto& pair : *extra) wire.headers.push_back(HttpHeader{std::move(pair.first), std::move(pair.second), true});
  }
  if (config.org_id && scope.org_id) wire.headers.push_back(HttpHeader{"x-quorvantel-org-id", *config.org_id, true});
  // Copied, not moved, since a later attempt needs the same body again.
  wire.body = request.body;
  wire.timeout = request.timeout;
  // retry_transport_errors is not passed on here: it steers the loop, not the transfer, and is
  // kept in CallState.
  wire.may_resend = request.may_resend;
  wire.body_to_buffer = request.body_to_buffer;
  // Each attempt's transfer may outlive the call (an abandoned call leaves it to end on its own), so
  // it carries the pass itself.
  wire.transfer_pass = request.transfer_pass;
  wire.on_unanswered_drop = request.on_unanswered_drop;
  if (auto fault = check_wire_request(wire)) {
    // Marked as not retryable, since the request was refused before anything was sent.
    return Error::invalid_argument().with_retryable(false).format("Failed to build request: {}", *fault);
  }
  return wire;
}

// The state of one call across its attempts.
struct CallState {
  explicit CallState(const RetryConfig& c) : config(c) {}
  // Refers to the entry in the client's retry_configs_, which stays valid because execute_impl
  // holds the client for the whole call.
  const RetryConfig& config;
  retry::RetryStrategy strategy;
  std::string type_name;
  // Counts the first try as well as the retries. `attempt` is raised before each try, so it runs
  // from 1 up to this number.
  std::uint32_t max_attempts = 1;
  std::uint32_t attempt = 0;
  bool retry_transport_errors = true;
  Clock::time_point start;
};

// Whether waiting `wait` now would end after the budget; written so that a huge wait cannot overflow.
bool exceeds_budget(const CallState& call, Clock::duration elapsed, std::chrono::nanoseconds wait) {
  // With a budget of 60 s and 50 s elapsed, 10 s remain: a wait of 10 s is accepted, one of 11 s
  // is not. Once the elapsed time passes the budget the remainder is negative, and even a zero
  // wait exceeds it. The length of the next attempt is not counted in.
  return wait > call.config.overall_timeout - std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

// After an attempt: the call's outcome, or the wait before the next attempt.
using Verdict = std::variant<Result<HttpResponse>, std::chrono::nanoseconds>;

// Decides by status: 2xx ends the call with the response moved out, a retryable status yields a
// wait while attempts and budget last, and the rest becomes a mapped error. The response must not
// be used after a 2xx verdict.
Verdict judge_response(CallState& call, HttpResponse& response) {
  const std::uint16_t status = response.status;
  if (status >= 200 && status <= 299) {
    if (call.attempt > 1) {
      KERNEL_LOG_DEBUG(format_text("{}: completed after {} attempts in {}s — success", call.type_name, call.attempt,
                                   seconds_text(Clock::now() - call.start)));
    }
    return Verdict(Result<HttpResponse>(std::move(response)));
  }
  std::optional<std::string> retry_after;
  // A Retry-After value with other characters is treated as absent, both when deciding whether to
  // retry and when computing the wait.
  if (auto value = response.header("retry-after"); value && is_visible_ascii(*value)) retry_after = std::string(*value);
  // An unreadable body leaves the mapped error with an empty body text.
  const std::string body = response.body_error ? std::string() : response.text();
  // A 3xx, which arrives here when a redirect was not followed, is never retried, whatever the
  // strategy would say. For other failures the strategy also learns whether the server sent
  // Retry-After.
  const bool retryable = !(status >= 200 && status <= 399) && call.strategy.is_retryable_status(status, retry_after.has_value());
  // With max_attempts 3, a retryable status on attempts 1 and 2 can lead to a wait; on attempt 3
  // it goes straight to the final error below.
  if (retryable && call.attempt < call.max_attempts) {
    const auto elapsed = Clock::now() - call.start;
    const auto wait = retry::calculate_backoff(call.config, call.attempt,
                                               retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt);
    // Gives up now instead of sleeping past the budget first. The error still carries the status
    // and body of this last response, so the caller sees the server's reason and not just a
    // time-out.
    if (exceeds_budget(call, elapsed, wait)) {
      KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — retry timeout exceeded", call.type_name,
                                   call.attempt, seconds_text(elapsed)));
      return Verdict(Result<HttpResponse>(http_error::map_http_error_response(
          status, body,
          format_text("HTTP {} — retry timeout exceeded after {} attempts ({}s)", status, call.attempt,
                      seconds_text(elapsed)))));
    }
    KERNEL_LOG_WARN(format_text("{}: HTTP {} (attempt {}/{}), waiting {}s before retry", call.type_name, status,
                                call.attempt, call.max_attempts, seconds_text(wait)));
    return Verdict(std::chrono::nanoseconds(wait));
  }
  KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — HTTP {}", call.type_name, call.attempt,
                               seconds_text(Clock::now() - call.start), status));
  return Verdict(Result<HttpResponse>(http_error::map_http_error_response(status, body, format_text("HTTP {}", status))));
}

// The counterpart of judge_response for a send that brought no response: it yields a wait or a
// final network error, never a success.
Verdict judge_error(CallState& call, const TransportError& error) {
  // Tested before anything else, so an abandoned call is neither retried nor reported as a network
  // failure.
  if (error.kind == TransportErrorKind::Cancelled) {
    return Verdict(Result<HttpResponse>(Error::cancelled().context("HTTP request abandoned")));
  }
  const std::string text = error.full_text();
  // Three things must agree: the request allows transport retries, the strategy accepts this
  // error, and an attempt is left. There is no response here, so the wait is computed without a
  // Retry-After hint.
  if (call.retry_transport_errors && call.strategy.is_retryable_error(error) && call.attempt < call.max_attempts) {
    const auto elapsed = Clock::now() - call.start;
    const auto wait = retry::calculate_backoff(call.config, call.attempt, std::nullopt);
    if (exceeds_budget(call, elapsed, wait)) {
      KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — retry timeout exceeded", call.type_name,
                                   call.attempt, seconds_text(elapsed)));
      return Verdict(Result<HttpResponse>(Error::network_error().context_string(
          format_text("HTTP request failed — retry timeout exceeded after {} attempts ({}s): {}", call.attempt,
                      seconds_text(elapsed), text))));
    }
    KERNEL_LOG_WARN(format_text("{}: error (attempt {}/{}): {}, waiting {}s before retry", call.type_name, call.attempt,
                                call.max_attempts, text, seconds_text(wait)));
    return Verdict(std::chrono::nanoseconds(wait));
  }
  KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — {}", call.type_name, call.attempt,
                               seconds_text(Clock::now() - call.start), text));
  // The retryable flag is advice to whoever receives the error and is set apart from the loop's
  // own decision: a persistent failure or a failed certificate check clears it, while running out
  // of attempts does not.
  Error failed = Error::network_error()
                     .context_string(format_text("HTTP request failed after {} attempts: {}", call.attempt, text))
                     .with_retryable(!error.persistent && !retry::is_certificate_verification_failure(error));
  // Say why a failure that other requests would try again ends this one: it may already have acted.
  if (call.strategy.non_idempotent && !call.strategy.is_retryable_error(error) &&
      retry::RetryStrategy{}.is_retryable_error(error)) {
    failed = std::move(failed).context("not sent again, since the server may have received it");
  }
  return Verdict(Result<HttpResponse>(std::move(failed)));
}

}  // namespace

// Loops over attempts: build the wire request, send it, let judge_response or judge_error give a
// verdict, then finish or sleep and go round again. `request` is taken by value, so it lives in
// the coroutine frame across suspensions and serves as the template of each attempt.
asio::awaitable<Result<HttpResponse>> QuorvantelHttpClient::execute_impl(HttpRequest request, bool workspace,
                                                                       RequestType type) const {
  // The client must outlive every attempt and sleep of this call.
  const auto self = shared_from_this();
  const RequestCategory category = retry::category_of(type);
  const auto config_it = retry_configs_.find(category);
  // A category without an entry fails the call before anything is sent.
  if (config_it == retry_configs_.end()) {
    co_return Error::internal().context("All categories should have retry configs");
  }
  // Filled member by member: GCC 12 destroys temporaries of a brace-initialised coroutine local twice.
  CallState call(config_it->second);
  call.strategy = retry::RetryStrategy::for_request(type, config_it->second);
  call.type_name = retry::request_type_name(type);
  call.retry_transport_errors = request.retry_transport_errors;
  // max_retries 3 gives 4 attempts. The largest value is kept as it is, because adding 1 would
  // wrap to 0 and leave no room for a retry.
  call.max_attempts = call.config.max_retries == UINT32_MAX ? UINT32_MAX : call.config.max_retries + 1;
  // Taken before the first attempt, so the budget covers building, sending and sleeping alike.
  call.start = Clock::now();
  // Neither a query string nor user-info ever reaches a log line.
  const std::string logged_url = redact_url_credentials(strip_query(request.url));
  // Set on the template before the loop, so that each attempt inherits it. Otherwise libcurl could
  // repeat the request on a fresh connection without the retry strategy being asked.
  if (call.strategy.non_idempotent) request.may_resend = false;
  // Depends on the template's URL and the request type, neither of which changes between attempts,
  // so it is worked out once.
  const HeaderScope scope = header_scope(config_, request.url, type);
  const std::string method(method_name(request.method));

  std::optional<Result<HttpResponse>> outcome;
  while (!outcome) {
    ++call.attempt;
    Result<HttpRequest> wire = build_attempt(*this, request, workspace, scope);
    if (!wire) {
      // A request that cannot be built is final: it gets no verdict and no wait.
      outcome.emplace(std::move(wire).error());
      break;
    }
    KERNEL_LOG_DEBUG(format_text("{}: {} {} (attempt {}/{})", call.type_name, method, logged_url, call.attempt,
                                 call.max_attempts));
    // The wire request is given away here; the template stays behind for the next round.
    SendOutcome sent = co_await connection_client_->send(std::move(*wire));
    Verdict verdict = std::holds_alternative<HttpResponse>(sent) ? judge_response(call, std::get<HttpResponse>(sent))
                                                                 : judge_error(call, std::get<TransportError>(sent));
    if (auto* done = std::get_if<Result<HttpResponse>>(&verdict)) {
      outcome.emplace(std::move(*done));
    } else {
      // The verdict holds a wait. `outcome` stays empty, so the loop starts the next attempt after
      // the sleep.
      co_await sleep_for(std::get<std::chrono::nanoseconds>(verdict));
    }
  }
  co_return std::move(*outcome);
}

}  // namespace quorvantel_sql_kernel::client::http
