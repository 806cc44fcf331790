/*
 * Judges whether a failed attempt may be sent again, from either its HTTP status or its transport
 * error. A strategy comes from for_request, which copies the configured status set and fixes how
 * strict the built-in rules are. Transport errors meet the refusals first (certificate failures,
 * persistent errors, name resolution) and then the kinds that permit a retry. The certificate test
 * walks the error chain and weighs each TLS link by flag, platform code and finally wording.
 */
#include "client/retry/retry_strategy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "columnar/util/trim.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::client::retry {

namespace {

// Phrases must be written in lower case, because they are searched for in lowered text.
constexpr std::array<std::string_view, 5> kNameResolutionPhrases = {
    "name or service not known", "nodename nor servname", "no such host", "non-existent domain", "nxdomain"};

// Trust-evaluation status codes of the macOS security framework that mean a certificate failure.
constexpr std::array<std::int32_t, 16> kTrustCodes = {-9807,  -9808,  -9812,  -9813,  -9814,  -9815,
                                                      -9843,  -25318, -67602, -67609, -67654, -67808,
                                                      -67818, -67819, -67820, -67843};

// Both ranges include their ends, and the gaps are deliberate parts of the test: -2146762485 and
// -2146762482 match nothing here and yield false.
bool is_windows_cert_code(std::int64_t code) {
  constexpr std::array<std::int64_t, 6> singles = {-2146893022, -2146893019, -2146893016,
                                                   -2146885616, -2146869244, -2146869223};
  if (std::find(singles.begin(), singles.end(), code) != singles.end()) return true;
  if (code >= -2146762495 && code <= -2146762486) return true;
  if (code == -2146762484 || code == -2146762483) return true;
  return code >= -2146762481 && code <= -2146762476;
}

// Lower case is required here too: is_certificate_link lowers the display text before searching
// it.
constexpr std::array<std::string_view, 16> kCertificatePhrases = {
    "certificate verify failed",
    "hostname mismatch",
    "host name mismatch",
    "ip address mismatch",
    "invalid certificate chain",
    "certificate for this server is invalid",
    "unknown root certificate",
    "root certificate is not trusted",
    "certificate was not trusted",
    "certificate has expired",
    "certificate is not yet valid",
    "certificate chain was issued by an authority that is not trusted",
    "root certificate which is not trusted",
    "untrusted root",
    "target principal name is incorrect",
    "certificate's cn name does not match",
};

// A signed 32-bit decimal: optional sign, then digits only.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  // std::from_chars accepts a leading minus but not a plus, so the plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "12a"; the error code covers missing digits
  // and values beyond 32 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Undecided passes the link on to the next test, while NotCertificate ends the search: a readable
// code outranks any wording in the text.
enum class LinkVerdict { Certificate, NotCertificate, Undecided };

// The platform code in a debug text of the form "Error { code: N, ... }".
LinkVerdict from_debug_code(const std::string& debug) {
  constexpr std::string_view prefix = "Error { code: ";
  if (debug.rfind(prefix, 0) != 0) return LinkVerdict::Undecided;
  std::string_view rest = std::string_view(debug).substr(prefix.size());
  // Without a "}" or ",", stop is npos and substr takes the whole remainder. "Error { code: -9807,
  // ..." leaves "-9807".
  const auto stop = rest.find_first_of("},");
  auto code = parse_i32(columnar::util::Trim(rest.substr(0, stop)));
  if (!code) return LinkVerdict::Undecided;
  return std::find(kTrustCodes.begin(), kTrustCodes.end(), *code) != kTrustCodes.end() ? LinkVerdict::Certificate
                                                                                       : LinkVerdict::NotCertificate;
}

// The code in a display text ending with " (os error N)".
LinkVerdict from_os_error_suffix(const std::string& display) {
  constexpr std::string_view marker = " (os error ";
  // The last marker counts, should the text hold several. For "x (os error 5)", at is 1, start is
  // 12 and the size is 14, so one character, "5", is parsed.
  const auto at = display.rfind(marker);
  if (at == std::string::npos || display.empty() || display.back() != ')') return LinkVerdict::Undecided;
  const auto start = at + marker.size();
  if (start > display.size() - 1) return LinkVerdict::Undecided;
  auto code = parse_i32(std::string_view(display).substr(start, display.size() - 1 - start));
  if (!code) return LinkVerdict::Undecided;
  return is_windows_cert_code(*code) ? LinkVerdict::Certificate : LinkVerdict::NotCertificate;
}

// The order matters: the explicit flag wins, then the code in the debug text, then the code ending
// the display text. The phrases are searched only when neither text gave a code.
bool is_certificate_link(const http::TransportErrorLink& link) {
  if (link.certificate_verification) return true;
  switch (from_debug_code(link.debug)) {
    case LinkVerdict::Certificate: return true;
    case LinkVerdict::NotCertificate: return false;
    case LinkVerdict::Undecided: break;
  }
  switch (from_os_error_suffix(link.display)) {
    case LinkVerdict::Certificate: return true;
    case LinkVerdict::NotCertificate: return false;
    case LinkVerdict::Undecided: break;
  }
  const std::string lower = util::to_ascii_lower(link.display);
  return std::any_of(kCertificatePhrases.begin(), kCertificatePhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

}  // namespace

bool mentions_name_resolution_failure(std::string_view text) {
  const std::string lower = util::to_ascii_lower(text);
  return std::any_of(kNameResolutionPhrases.begin(), kNameResolutionPhrases.end(),
                     [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

RetryStrategy RetryStrategy::for_request(RequestCategory category, const RetryConfig& config) {
  // A category cannot single out ExecuteStatement, which belongs to Rest; the overload taking a
  // type marks it non-idempotent.
  return RetryStrategy{config.retryable_statuses, category == RequestCategory::Auth};
}

RetryStrategy RetryStrategy::for_request(RequestType type, const RetryConfig& config) {
  return RetryStrategy{config.retryable_statuses, is_non_idempotent(type), type == RequestType::ExecuteStatement};
}

bool RetryStrategy::is_retryable_status(std::uint16_t status, bool has_retry_after) const {
  // Tested before the configured set, so listing a status such as 302 there does not make it
  // retryable.
  if (status >= 200 && status <= 399) return false;
  // The set is consulted ahead of the non-idempotent rule and therefore decides for those requests
  // as well.
  if (retryable_statuses) return retryable_statuses->count(status) > 0;
  if (non_idempotent) return status == 429 || (status == 503 && (has_retry_after || unprocessed_when_unavailable));
  switch (status) {
    case 400: case 401: case 403: case 404: case 405:
    // Request header fields too large: the same request is refused again, like 413 and 414.
    case 431:
      return false;
    default:
      break;
  }
  // What remains is retried by default, for example 408, 429 and 500.
  if (status >= 409 && status <= 416) return false;
  return true;
}

bool RetryStrategy::is_retryable_error(const http::TransportError& error) const {
  // The refusals precede the kind tests below, so an error that is both a certificate failure and
  // a connect error is not retried.
  if (is_certificate_verification_failure(error)) return false;
  if (error.persistent || error.name_resolution) return false;
  // Catches resolver failures that did not set the flag, looking at every link because the telling
  // text may sit below the outermost one.
  for (const auto& link : error.chain) {
    if (mentions_name_resolution_failure(link.display)) return false;
  }
  // A timeout may strike after the server has received the request, so here only a connection that
  // was never made permits a second send.
  if (non_idempotent) return error.is_connect();
  return error.is_timeout() || error.is_connect() || error.is_request();
}

bool is_certificate_verification_failure(const http::TransportError& error) {
  // Links outside the TLS layer are ignored, so certificate wording elsewhere in the chain does
  // not count.
  return std::any_of(error.chain.begin(), error.chain.end(),
                     [](const http::TransportErrorLink& link) { return link.tls_layer && is_certificate_link(link); });
}

}  // namespace quorvantel_sql_kernel::client::retry
