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
#include "client/retry/backoff.h"
#include "client/retry/retry_strategy.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::client::http {

namespace {

using kernel_error::Error;
using kernel_error::format_text;
using logging::field;
using Clock = std::chrono::steady_clock;

// Rounds to one decimal for log and error texts: 1500 ms gives "1.5" and 40 ms gives "0.0". The
// fixed flag keeps large values out of exponent notation.
std::string seconds_text(std::chrono::nanoseconds d) {
  std::ostringstream os;
  os.setf(std::ios::fixed);
  os.precision(1);
  os << std::chrono::duration<double>(d).count();
  return os.str();
}

// Decides whether a received Retry-After value is used at all. Tab and 0x20 to 0x7E pass, one byte
// from 0x80 up fails the whole value, and an empty value passes.
bool is_visible_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Returns the text of the first fault found, or none when the request may be sent. The URL comes
// first, then each header's name before its value. A value fault names the header but leaves the
// value out, as it can be a credential.
std::optional<std::string> check_wire_request(const HttpRequest& request) {
  if (auto fault = check_request_url(request.url)) return "builder error: " + *fault;
  for (const auto& header : request.headers) {
    if (!is_valid_header_name(header.name)) return "builder error: invalid HTTP header name " + quoted_debug(header.name);
    if (!is_valid_header_value(header.value)) {
      return "builder error: failed to parse header value for " + quoted_debug(header.name);
    }
  }
  return std::nullopt;
}

// Waits on the calling coroutine's own executor, so the thread stays free for other work. The
// timer lives in this coroutine's frame, so destroying the frame cancels the wait.
asio::awaitable<void> sleep_for(std::chrono::nanoseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(wait);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// Each pass of the loop builds a fresh request and sends it, then either returns a result or
// sleeps and goes round again. The request is taken by value so that the coroutine frame owns it
// across every suspension.
asio::awaitable<Result<HttpResponse>> QuorvantelHttpClient::execute_impl(HttpRequest request, bool workspace,
                                                                       RequestType type) const {
  // The client must outlive every attempt and sleep of this call.
  const auto self = shared_from_this();
  const RequestCategory category = retry::category_of(type);
  const auto config_it = retry_configs_.find(category);
  // A missing category ends the call before anything is sent, whereas retry_config() would answer
  // with default settings.
  if (config_it == retry_configs_.end()) {
    co_return Error::internal().context("All categories should have retry configs");
  }
  const RetryConfig& retry_config = config_it->second;
  const auto strategy = retry::RetryStrategy::for_request(category, retry_config);
  // Retries come on top of the first attempt: max_retries 3 gives 4 attempts, and 0 gives a single
  // one. UINT32_MAX stays as it is because adding 1 would wrap to 0 and rule out every retry.
  const std::uint32_t max_attempts =
      retry_config.max_retries == UINT32_MAX ? UINT32_MAX : retry_config.max_retries + 1;
  const std::string type_name(retry::request_type_name(type));
  const std::string logged_url(strip_query(request.url));
  const std::string method(method_name(request.method));
  std::uint32_t attempt = 0;
  // Taken once, before the loop, so the overall limit covers all attempts and waits together. A
  // steady clock does not jump when the system time is changed.
  const auto start = Clock::now();

  while (true) {
    ++attempt;
    // Rebuilt on every pass because send() is handed the request by move. `request` itself must
    // stay whole as the source for the next attempt.
    HttpRequest wire;
    wire.method = request.method;
    wire.url = request.url;
    for (const auto& [name, value] : config_.custom_headers) {
      const std::string lower = ascii_lower(name);
      // These two names are dropped from every request, also from non-workspace ones and when no
      // org id is configured. The name is lowered first, so "AUTHORIZATION" matches too, and only
      // the name is logged.
      if (lower == "authorization" || lower == "x-quorvantel-org-id") {
        KERNEL_LOG_WARN(
            "ignoring caller-supplied custom header; this name is managed by the kernel and cannot be overridden",
            field("header", name));
        continue;
      }
      // In just this case an "identity" entry is added below, and a caller's entry beside it could
      // contradict it. Other requests keep the caller's header.
      if (lower == "accept-encoding" && workspace && !config_.response_compression) {
        KERNEL_LOG_WARN("ignoring caller-supplied Accept-Encoding header because SEA response compression is disabled",
                        field("header", name));
        continue;
      }
      wire.headers.push_back(HttpHeader{name, value, true});
    }
    for (const auto& header : request.headers) wire.headers.push_back(header);
    if (workspace) {
      if (!config_.response_compression) wire.headers.push_back(HttpHeader{"Accept-Encoding", "identity", false});
      // Asked for again on each attempt, so a retry can carry a credential that was renewed during
      // the wait. A provider error is returned as it stands and is not retried here.
      auto authorization = auth_header();
      if (!authorization) co_return std::move(authorization).error();
      wire.headers.push_back(HttpHeader{"Authorization", std::move(*authorization), true});
      auto extra = auth_extra_headers();
      if (!extra) co_return std::move(extra).error();
      for (auto& [name, value] : *extra) wire.headers.push_back(HttpHeader{std::move(name), std::move(value), true});
    }
    if (config_.org_id) wire.headers.push_back(HttpHeader{"x-quorvantel-org-id", *config_.org_id, true});
    wire.body = request.body;
    wire.timeout = request.timeout;
    // Runs after the last header is added, so that custom, provider and org id headers are covered
    // as well. Sending the same input again would not help, so the error is marked not retryable.
    if (auto fault = check_wire_request(wire)) {
      co_return Error::invalid_argument().with_retryable(false).format("Failed to build request: {}", *fault);
    }
    KERNEL_LOG_DEBUG(format_text("{}: {} {} (attempt {}/{})", type_name, method, logged_url, attempt, max_attempts));

    SendOutcome outcome = co_await connection_client_->send(std::move(wire));

    if (auto* response = std::get_if<HttpResponse>(&outcome)) {
      const std::uint16_t status = response->status;
      if (status >= 200 && status <= 299) {
        if (attempt > 1) {
          KERNEL_LOG_DEBUG(format_text("{}: completed after {} attempts in {}s — success", type_name, attempt,
                                       seconds_text(Clock::now() - start)));
        }
        // body_error is not looked at here: a 2xx response whose body broke off is returned and
        // not sent again, so the caller has to check it.
        co_return std::move(*response);
      }
      std::optional<std::string> retry_after;
      // A value with other bytes counts as no Retry-After at all, which affects both the retry
      // decision and the length of the wait.
      if (auto value = response->header("retry-after"); value && is_visible_text(*value)) retry_after = std::string(*value);
      // An unreadable body leaves the mapped error with an empty body text.
      auto body_text = [&] { return response->body_error ? std::string() : response->text(); };
      // 2xx has already returned, so the range test matters for 3xx: a 304 that arrives here is
      // final, whatever the strategy would say.
      const bool retryable = !(status >= 200 && status <= 399) && strategy.is_retryable_status(status, retry_after.has_value());
      if (retryable && attempt < max_attempts) {
        const auto elapsed = Clock::now() - start;
        const auto wait = retry::calculate_backoff(retry_config, attempt,
                                                   retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt);
        // Gives up before sleeping when the wait would pass the limit: with 50 s gone, a 15 s wait
        // and a 60 s limit, 65 > 60 ends the call at once with the last status mapped. The next
        // attempt's own duration is not part of the sum.
        if (elapsed + wait > retry_config.overall_timeout) {
          KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — retry timeout exceeded", type_name, attempt,
                                       seconds_text(elapsed)));
          co_return http_error::map_http_error_response(
              status, body_text(),
              format_text("HTTP {} — retry timeout exceeded after {} attempts ({}s)", status, attempt, seconds_text(elapsed)));
        }
        KERNEL_LOG_WARN(format_text("{}: HTTP {} (attempt {}/{}), waiting {}s before retry", type_name, status, attempt,
                                    max_attempts, seconds_text(wait)));
        co_await sleep_for(wait);
        continue;
      }
      KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — HTTP {}", type_name, attempt,
                                   seconds_text(Clock::now() - start), status));
      co_return http_error::map_http_error_response(status, body_text(), format_text("HTTP {}", status));
    }

    const TransportError& error = std::get<TransportError>(outcome);
    // Tested before the strategy is asked, so an abandoned request is never sent again.
    if (error.kind == TransportErrorKind::Cancelled) co_return Error::cancelled().context("HTTP request abandoned");
    const std::string error_text = error.full_text();
    if (strategy.is_retryable_error(error) && attempt < max_attempts) {
      const auto elapsed = Clock::now() - start;
      // There is no response here, hence no Retry-After to pass on; the wait follows from the
      // settings and the attempt number.
      const auto wait = retry::calculate_backoff(retry_config, attempt, std::nullopt);
      if (elapsed + wait > retry_config.overall_timeout) {
        KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — retry timeout exceeded", type_name, attempt,
                                     seconds_text(elapsed)));
        co_return Error::network_error().context_string(
            format_text("HTTP request failed — retry timeout exceeded after {} attempts ({}s): {}", attempt,
                        seconds_text(elapsed), error_text));
      }
      KERNEL_LOG_WARN(format_text("{}: error (attempt {}/{}): {}, waiting {}s before retry", type_name, attempt,
                                  max_attempts, error_text, seconds_text(wait)));
      co_await sleep_for(wait);
      continue;
    }
    KERNEL_LOG_DEBUG(format_text("{}: failed after {} attempts in {}s — {}", type_name, attempt,
                                 seconds_text(Clock::now() - start), error_text));
    // Reached when the strategy refuses the error or the attempts are used up. The retryable mark
    // depends on the error alone: false for a failed certificate check, true for the rest.
    co_return Error::network_error()
        .context_string(format_text("HTTP request failed after {} attempts: {}", attempt, error_text))
        .with_retryable(!retry::is_certificate_verification_failure(error));
  }
}

}  // namespace quorvantel_sql_kernel::client::http
