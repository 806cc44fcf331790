/*
 * Tests the rules that decide whether a failed request is sent again and how long to wait before
 * that. A request type maps to a category, the category picks its configuration, and a strategy
 * built from these judges HTTP statuses and transport errors. Requests that may not be repeated
 * blindly get a stricter rule than those that can. The wait grows with each attempt or follows a
 * Retry-After value, is kept within the configured limits, and then gets random jitter on top.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "client/retry/backoff.h"
#include "client/retry/request_type.h"
#include "client/retry/retry_config.h"
#include "client/retry/retry_strategy.h"

namespace quorvantel_sql_kernel::client::retry {
namespace {

using namespace std::chrono_literals;
using http::TransportError;
using http::TransportErrorKind;
using http::TransportErrorLink;

TEST(RequestTypeTest, CategoriesAndNames) {
  EXPECT_EQ(category_of(RequestType::CreateSession), RequestCategory::Rest);
  EXPECT_EQ(category_of(RequestType::GetResultChunks), RequestCategory::Rest);
  EXPECT_EQ(category_of(RequestType::TelemetryExport), RequestCategory::Telemetry);
  EXPECT_EQ(category_of(RequestType::LarvoniDownload), RequestCategory::ResultDownload);
  EXPECT_EQ(category_of(RequestType::AuthTokenRequest), RequestCategory::Auth);
  EXPECT_EQ(category_of(RequestType::AuthDiscovery), RequestCategory::Auth);
  EXPECT_EQ(request_type_name(RequestType::ExecuteMetadataQuery), "ExecuteMetadataQuery");
  EXPECT_EQ(request_type_name(RequestType::AuthDiscovery), "AuthDiscovery");
}

TEST(RetryConfigTest, TableHoldsEveryCategoryWithOverridesApplied) {
  RetryConfig base;
  auto plain = build_retry_configs(base, {});
  // The table has an entry for each category even when no overrides are given.
  ASSERT_EQ(plain.size(), 4u);
  for (auto category : kAllCategories) EXPECT_EQ(plain.at(category), base);

  RetryConfigOverrides single_attempt;
  // Zero is a value to apply, unlike a field left unset, which keeps the base setting, as min_wait
  // shows below.
  single_attempt.max_retries = 0;
  RetryConfigOverrides statuses;
  // An empty set is not the same as no set: it replaces the built-in rule and leaves no status to
  // retry.
  statuses.retryable_statuses = std::set<std::uint16_t>{};
  statuses.overall_timeout = 30s;
  auto table = build_retry_configs(base, {{RequestCategory::ResultDownload, single_attempt}, {RequestCategory::Auth, statuses}});
  EXPECT_EQ(table.at(RequestCategory::ResultDownload).max_retries, 0u);
  EXPECT_EQ(table.at(RequestCategory::ResultDownload).min_wait, base.min_wait);
  EXPECT_EQ(table.at(RequestCategory::ResultDownload).overall_timeout, base.overall_timeout);
  EXPECT_EQ(table.at(RequestCategory::Auth).overall_timeout, Duration(30s));
  ASSERT_TRUE(table.at(RequestCategory::Auth).retryable_statuses.has_value());
  EXPECT_TRUE(table.at(RequestCategory::Auth).retryable_statuses->empty());
  EXPECT_EQ(table.at(RequestCategory::Rest), base);
}

TEST(RetryStrategyTest, BuiltInStatusRuleForRestCalls) {
  const auto strategy = RetryStrategy::for_request(RequestCategory::Rest, RetryConfig{});
  // Refused for its size (413, 414, 431): the same request is refused again.
  for (std::uint16_t status : {400, 401, 403, 404, 405, 409, 410, 412, 413, 414, 416, 431}) {
    EXPECT_FALSE(strategy.is_retryable_status(status, false)) << status;
  }
  for (std::uint16_t status : {402, 406, 407, 408, 417, 429, 500, 502, 503, 504}) {
    EXPECT_TRUE(strategy.is_retryable_status(status, false)) << status;
  }
  // Nothing below 400 is retried, even with the second argument true; 399 checks the edge.
  for (std::uint16_t status : {200, 204, 301, 302, 399}) EXPECT_FALSE(strategy.is_retryable_status(status, true)) << status;
}

TEST(RetryStrategyTest, ExplicitStatusSetReplacesTheRuleButNeverRetriesSuccessOrRedirect) {
  RetryConfig config;
  config.retryable_statuses = std::set<std::uint16_t>{200, 302, 418};
  const auto strategy = RetryStrategy::for_request(RequestCategory::Rest, config);
  // The set replaces the rule in both directions: 418 becomes retryable, and 503 is refused
  // because it is not listed. 200 and 302 are listed but still refused.
  EXPECT_TRUE(strategy.is_retryable_status(418, false));
  EXPECT_FALSE(strategy.is_retryable_status(503, true));
  EXPECT_FALSE(strategy.is_retryable_status(200, false));
  EXPECT_FALSE(strategy.is_retryable_status(302, false));

  config.retryable_statuses = std::set<std::uint16_t>{};
  EXPECT_FALSE(RetryStrategy::for_request(RequestCategory::Rest, config).is_retryable_status(503, true));
}

// Builds an error with two links: a general one on top and the detail as its cause. The tls flag
// is set on the cause only, so a rule that looked at the top link alone would miss both the text
// and the flag.
TransportError error_of(TransportErrorKind kind, std::string detail = "boom", bool tls = false, bool connect_phase = false) {
  TransportError error;
  error.kind = kind;
  error.connect_phase = connect_phase;
  error.chain.push_back(TransportErrorLink{"error sending request for url (https://h/x)", "top", false, false});
  error.chain.push_back(TransportErrorLink{detail, "debug", tls, false});
  return error;
}

TEST(RetryStrategyTest, AuthRequestsRetryOnlyRateLimitsAndRefusedConnections) {
  const auto strategy = RetryStrategy::for_request(RequestCategory::Auth, RetryConfig{});
  EXPECT_TRUE(strategy.non_idempotent);
  EXPECT_TRUE(strategy.is_retryable_status(429, false));
  EXPECT_TRUE(strategy.is_retryable_status(503, true));
  // A 503 counts for auth requests only with the second argument true, whereas ExecuteStatement
  // accepts it either way.
  EXPECT_FALSE(strategy.is_retryable_status(503, false));
  EXPECT_FALSE(strategy.is_retryable_status(500, true));
  EXPECT_FALSE(strategy.is_retryable_status(504, true));
  EXPECT_TRUE(strategy.is_retryable_error(error_of(TransportErrorKind::Connect)));
  EXPECT_FALSE(strategy.is_retryable_error(error_of(TransportErrorKind::Timeout)));
  // The kind is the same as in the line above, but the timeout fell in the connect phase. The
  // request was never sent then, so repeating it cannot run it twice.
  EXPECT_TRUE(strategy.is_retryable_error(error_of(TransportErrorKind::Timeout, "connect timed out", false, true)));
  EXPECT_FALSE(strategy.is_retryable_error(error_of(TransportErrorKind::Request)));
}

TEST(RetryStrategyTest, StatementExecutionIsRepeatedOnlyWhenTheServerCertainlyDidNotProcessIt) {
  // Built from the request type and not from a category, so that a single type can have a rule of
  // its own.
  const auto execute = RetryStrategy::for_request(RequestType::ExecuteStatement, RetryConfig{});
  EXPECT_TRUE(execute.non_idempotent);
  EXPECT_TRUE(execute.is_retryable_status(429, false));
  EXPECT_TRUE(execute.is_retryable_status(503, true));
  EXPECT_TRUE(execute.is_retryable_status(503, false));
  // These statuses leave open whether the statement ran, so repeating it could run it twice. The
  // REST rule retries all four.
  for (std::uint16_t status : {408, 500, 502, 504}) {
    EXPECT_FALSE(execute.is_retryable_status(status, true)) << status;
  }
  EXPECT_TRUE(execute.is_retryable_error(error_of(TransportErrorKind::Connect)));
  EXPECT_TRUE(execute.is_retryable_error(error_of(TransportErrorKind::Timeout, "connect timed out", false, true)));
  EXPECT_FALSE(execute.is_retryable_error(error_of(TransportErrorKind::Timeout)));
  // A reset can come after the server has received the statement, so it is final here, while a
  // plain REST call retries the same error kind.
  EXPECT_FALSE(execute.is_retryable_error(error_of(TransportErrorKind::Request, "Connection reset by peer")));

  // Every other request of the statement (status, chunks, cancel, close) keeps the REST rule, and so
  // do catalog queries, which only read.
  for (auto type : {RequestType::CreateSession, RequestType::CloseSession, RequestType::ExecuteMetadataQuery,
                    RequestType::GetStatementStatus, RequestType::CancelStatement, RequestType::CloseStatement,
                    RequestType::GetResultChunks, RequestType::LarvoniDownload, RequestType::TelemetryExport}) {
    const auto strategy = RetryStrategy::for_request(type, RetryConfig{});
    EXPECT_FALSE(strategy.non_idempotent) << type;
    EXPECT_TRUE(strategy.is_retryable_error(error_of(TransportErrorKind::Timeout))) << type;
    EXPECT_TRUE(strategy.is_retryable_status(502, false)) << type;
  }
  const auto token = RetryStrategy::for_request(RequestType::AuthTokenRequest, RetryConfig{});
  EXPECT_TRUE(token.non_idempotent);
  EXPECT_FALSE(token.is_retryable_status(503, false)) << "a token request keeps its stricter rule";
}

TEST(RetryStrategyTest, TransportErrorsByKind) {
  const auto strategy = RetryStrategy::for_request(RequestCategory::Rest, RetryConfig{});
  EXPECT_TRUE(strategy.is_retryable_error(error_of(TransportErrorKind::Connect)));
  EXPECT_TRUE(strategy.is_retryable_error(error_of(TransportErrorKind::Timeout)));
  EXPECT_TRUE(strategy.is_retryable_error(error_of(TransportErrorKind::Request)));
  EXPECT_FALSE(strategy.is_retryable_error(error_of(TransportErrorKind::Redirect)));
  EXPECT_FALSE(strategy.is_retryable_error(error_of(TransportErrorKind::Body)));
  EXPECT_FALSE(strategy.is_retryable_error(error_of(TransportErrorKind::Builder)));

  // Name-resolution failures are final in every category, by phrase or by the structural flag.
  for (auto category : kAllCategories) {
    // Connect errors are otherwise retried, so the refusal must come from the name-resolution
    // check running before the check by kind.
    const auto s = RetryStrategy::for_request(category, RetryConfig{});
    EXPECT_FALSE(s.is_retryable_error(error_of(TransportErrorKind::Connect, "dns error: NXDOMAIN")));
    auto structural = error_of(TransportErrorKind::Connect, "Could not resolve host: nowhere.invalid");
    structural.name_resolution = true;
    EXPECT_FALSE(s.is_retryable_error(structural));
  }
}

TEST(CertificateFailureTest, RecognisedOnTlsLinksOnly) {
  // display and debug are the two texts of the inner link, and both are searched: one case below
  // has its code in the debug text only.
  struct Case {
    std::string display;
    std::string debug;
    bool tls;
    bool expected;
  };
  // A numeric code, where one is found, outweighs the wording, so "certificate verify failed" with
  // code -1 is not a match. "code: abc" is no number, which leaves the wording to decide, and
  // "handshake failed" alone is not enough. The first case shows that letter case does not matter.
  const Case cases[] = {
      {"The Certificate HAS Expired", "x", true, true},
      {"certificate has expired", "x", false, false},  // not a TLS-layer link
      {"schannel failed (os error -2146762495)", "x", true, true},
      {"schannel failed (os error -2146762485)", "x", true, false},  // a gap in the code ranges
      {"certificate verify failed (os error -5)", "x", true, false},  // a code decides alone
      {"handshake failed", "Error { code: -9814, message: \"expired\" }", true, true},
      {"certificate verify failed", "Error { code: -1, message: \"x\" }", true, false},
      {"handshake failed", "Error { code: abc }", true, false},
      {"SSL certificate problem: unable to get local issuer certificate: certificate verify failed", "x", true, true},
      {"Connection reset by peer", "x", true, false},
  };
  for (const auto& c : cases) {
    TransportError error;
    error.kind = TransportErrorKind::Connect;
    error.chain.push_back(TransportErrorLink{"error sending request", "top", false, false});
    error.chain.push_back(TransportErrorLink{c.display, c.debug, c.tls, false});
    EXPECT_EQ(is_certificate_verification_failure(error), c.expected) << c.display << " / " << c.debug;
    if (c.expected) {
      // The kind is Connect, which would be retried by itself; a bad certificate must override
      // that.
      EXPECT_FALSE(RetryStrategy::for_request(RequestCategory::Rest, RetryConfig{}).is_retryable_error(error));
    }
  }
  // The TLS layer's own verdict (from its error code) counts without any phrase.
  TransportError structural = error_of(TransportErrorKind::Connect, "SSL: no alternative certificate subject name matches", true);
  // The last link is the detail that error_of marked as TLS, so the flag lands on a TLS link.
  structural.chain.back().certificate_verification = true;
  EXPECT_TRUE(is_certificate_verification_failure(structural));
}

// Returns a Duration, not a count of milliseconds. The default lets tests leave out the
// Retry-After value.
Duration backoff_ms(const RetryConfig& config, std::uint32_t attempt, std::optional<std::string_view> retry_after = std::nullopt) {
  return calculate_backoff(config, attempt, retry_after);
}

TEST(BackoffTest, ExponentialWaitWithJitterBounds) {
  RetryConfig config;  // 1 s .. 60 s
  // The jitter is random, so the bounds are checked over many draws.
  for (int i = 0; i < 50; ++i) {
    // The wait doubles with each attempt: 1 s * 2 = 2 s for the first, plus 5 to 25 percent
    // jitter, gives 2.1 to 2.5 s.
    const auto first = backoff_ms(config, 1);
    EXPECT_GE(first, Duration(2100ms));
    EXPECT_LE(first, Duration(2500ms));
    // 2^10 s is cut to the 60 s limit and the jitter is added afterwards, so the result may exceed
    // max_wait: 63 to 75 s.
    const auto tenth = backoff_ms(config, 10);
    EXPECT_GE(tenth, Duration(63s));
    EXPECT_LE(tenth, Duration(75s));
    // 2^40 s in nanoseconds does not fit into 64 bits, so the growth has to stop at the limit and
    // not wrap round.
    const auto saturated = backoff_ms(config, 40);
    EXPECT_GE(saturated, Duration(63s));
    EXPECT_LE(saturated, Duration(75s));
  }
  // With the limits the wrong way round the minimum wins for both attempts: 5 s plus 5 to 25
  // percent is 5.25 to 6.25 s.
  RetryConfig inverted;
  inverted.min_wait = 5s;
  inverted.max_wait = 2s;
  for (std::uint32_t attempt : {1u, 3u}) {
    const auto wait = backoff_ms(inverted, attempt);
    EXPECT_GE(wait, Duration(5250ms));
    EXPECT_LE(wait, Duration(6250ms));
  }
  // Short waits get at least 50 ms and at most 51 ms of jitter.
  RetryConfig tiny;
  tiny.min_wait = 1ms;
  tiny.max_wait = 4ms;
  // The wait is 2 ms, and a quarter of that is only 0.5 ms, so the jitter floor takes over: 2 + 50
  // to 2 + 51 ms.
  const auto wait = backoff_ms(tiny, 1);
  EXPECT_GE(wait, Duration(52ms));
  EXPECT_LE(wait, Duration(53ms));
}

TEST(BackoffTest, HugeWaitsSaturateInsteadOfWrapping) {
  const auto most_ms = std::chrono::milliseconds::max();
  EXPECT_EQ(retry_duration(most_ms), Duration::max());
  // Duration counts nanoseconds in 64 bits, which ends at about 9'223'372'036'854.78 ms. The value
  // ending in 854 still fits exactly, the next one does not.
  EXPECT_EQ(retry_duration(std::chrono::milliseconds(9'223'372'036'855)), Duration::max());  // just past the range
  EXPECT_EQ(retry_duration(std::chrono::milliseconds(9'223'372'036'854)), Duration(9'223'372'036'854ms));
  RetryConfig huge;
  huge.min_wait = Duration::max();
  huge.max_wait = Duration::max();
  // The wait is already the largest value, so adding jitter must stay there and not turn negative.
  EXPECT_EQ(backoff_ms(huge, 1), Duration::max());
  EXPECT_EQ(backoff_ms(huge, 1, "120"), Duration::max());
}

TEST(BackoffTest, RetryAfterForms) {
  RetryConfig config;
  // The attempt is fixed at 1, so the range tells which path was taken: about 2 s means the value
  // was ignored, about 1 s that it was raised to min_wait. The config is captured by reference, so
  // the later change of max_wait takes effect here.
  auto between = [&](std::optional<std::string_view> value, Duration low, Duration high) {
    const auto wait = backoff_ms(config, 1, value);
    EXPECT_GE(wait, low) << (value ? *value : "none");
    EXPECT_LE(wait, high) << (value ? *value : "none");
  };
  between("120", Duration(63s), Duration(75s));          // capped at max_wait
  between("0", Duration(1050ms), Duration(1250ms));       // raised to min_wait
  // Blanks around the number and a plus sign are accepted: 7 s plus 5 to 25 percent is 7.35 to
  // 8.75 s.
  between(" +7 ", Duration(7350ms), Duration(8750ms));
  between("-5", Duration(2100ms), Duration(2500ms));      // unusable: exponential
  between("soon", Duration(2100ms), Duration(2500ms));
  between("+", Duration(2100ms), Duration(2500ms));
  between("99999999999999999999999", Duration(2100ms), Duration(2500ms));  // overflows u64
  // A date gone by is still a valid value: it means no wait, which is raised to min_wait, and does
  // not fall back to the exponential wait.
  between("Sun, 06 Nov 1994 08:49:37 GMT", Duration(1050ms), Duration(1250ms));  // past date

  const auto now = std::chrono::system_clock::now();
  const auto ahead = now + 90s;
  const std::time_t t = std::chrono::system_clock::to_time_t(ahead);
  std::tm tm{};
  // The text claims GMT, so the fields must be in UTC and not in local time.
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // The same now is passed in, so no time is lost between the two steps. The text drops fractions
  // of a second, which is why slightly less than 90 is allowed.
  const auto seconds = parse_retry_after_seconds(text, now);
  ASSERT_TRUE(seconds.has_value());
  EXPECT_GE(*seconds, 88u);
  EXPECT_LE(*seconds, 90u);
  // With the default limit of 60 s the 90 s would be cut.
  config.max_wait = 120s;
  // backoff_ms reads the clock itself, so the low bound leaves room for time gone by. The high
  // bound is worked out in whole seconds: 90 * 125 / 100 gives 112, and the added second covers
  // the lost half.
  between(std::string_view(text), Duration(88s), Duration(90s * 125 / 100 + 1s));
}

TEST(BackoffTest, Rfc2822Dates) {
  // The first five spell one moment: +0100 is an hour ahead of GMT, EST five hours behind, and the
  // year 94 means 1994. Leaving out the seconds counts them as zero, so the fifth is 37 lower.
  EXPECT_EQ(parse_rfc2822("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_rfc2822("6 Nov 1994 08:49:37 +0000"), 784111777);
  EXPECT_EQ(parse_rfc2822("Sun, 6 Nov 1994 09:49:37 +0100"), 784111777);
  EXPECT_EQ(parse_rfc2822("Sun, 06 Nov 94 03:49:37 EST"), 784111777);
  EXPECT_EQ(parse_rfc2822("Sun, 06 Nov 1994 08:49 GMT"), 784111740);
  EXPECT_FALSE(parse_rfc2822("Mon, 06 Nov 1994 08:49:37 GMT"));  // wrong weekday
  // A day the month does not have is refused and not carried over into March.
  EXPECT_FALSE(parse_rfc2822("31 Feb 2024 00:00:00 GMT"));
  EXPECT_FALSE(parse_rfc2822("06 Nov 1994 08:49:37"));           // no zone
  EXPECT_FALSE(parse_rfc2822("1994-11-06T08:49:37Z"));
}

}  // namespace
}  // namespace quorvantel_sql_kernel::client::retry
