/*
 * Assembles requests and gives access to what came back. The builder's setters fill one request
 * and return the builder for chaining; nothing is checked until build(), which vets the URL and
 * headers and then moves the request out, leaving the builder spent. On the response side, headers
 * are found by a linear search, and the body's text passes through a repair step whose output is
 * valid UTF-8 whatever the input bytes.
 */
#include "client/http/http_request.h"

#include <curl/curl.h>

#include <memory>

#include "client/http/header_checks.h"
#include "util/url/url.h"

namespace quorvantel_sql_kernel::client::http {

std::string_view method_name(HttpMethod method) noexcept {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
    case HttpMethod::Head: return "HEAD";
    case HttpMethod::Patch: return "PATCH";
  }
  // Reached only with a value outside the enumerators, such as one cast from an integer.
  return "GET";
}

HttpRequestBuilder::HttpRequestBuilder(HttpMethod method, std::string url) {
  request_.method = method;
  request_.url = std::move(url);
}

HttpRequestBuilder& HttpRequestBuilder::header(std::string name, std::string value) {
  // Appends and never replaces: header("Content-Type", ...) followed by json_body() leaves two
  // headers of that name.
  request_.headers.push_back(HttpHeader{std::move(name), std::move(value), false});
  return *this;
}

HttpRequestBuilder& HttpRequestBuilder::body(std::string bytes) {
  request_.body = std::move(bytes);
  return *this;
}

HttpRequestBuilder& HttpRequestBuilder::json_body(std::string json) {
  header("Content-Type", "application/json");
  return body(std::move(json));
}

HttpRequestBuilder& HttpRequestBuilder::form_body(const HeaderPairs& fields) {
  header("Content-Type", "application/x-www-form-urlencoded");
  return body(util::url::form_encode_pairs(fields));
}

HttpRequestBuilder& HttpRequestBuilder::timeout(std::chrono::milliseconds timeout) {
  request_.timeout = timeout;
  return *this;
}

HttpRequestBuilder& HttpRequestBuilder::no_transport_retries() {
  request_.retry_transport_errors = false;
  return *this;
}

Result<HttpRequest> HttpRequestBuilder::build() {
  if (auto fault = check_request_url(request_.url)) {
    return Error::invalid_argument().format("builder error: {}", *fault);
  }
  for (const auto& h : request_.headers) {
    if (!is_valid_header_name(h.name)) {
      return Error::invalid_argument().format("builder error: invalid HTTP header name {}", util::debug_quoted(h.name));
    }
    if (!is_valid_header_value(h.value)) {
      // The message quotes the header's name but not its value, which may be a credential.
      return Error::invalid_argument().format("builder error: failed to parse header value for {}", util::debug_quoted(h.name));
    }
  }
  return std::move(request_);
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The returned view points into this response's header list, so it must not outlive the
    // response or a change to that list.
    if (util::equals_ignore_ascii_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string HttpResponse::text() const { return to_utf8_lossy(body); }

std::string_view strip_query(std::string_view url) {
  const auto at = url.find('?');
  return at == std::string_view::npos ? url : url.substr(0, at);
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // These bounds apply to the second byte alone. E0 needs at least A0 and F0 at least 90, since
    // anything lower would be an overlong form; ED stops at 9F to keep out the surrogates, and F4
    // stops at 8F because U+10FFFF is the last code point.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or F5 to FF cannot start a sequence, so it is replaced
      // on its own.
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart: replace the longest valid prefix of a broken sequence with one U+FFFD.
    std::size_t j = 1;
    while (j < len && i + j < n) {
      const unsigned char cc = p[i + j];
      const unsigned char min = j == 1 ? lo : 0x80;
      const unsigned char max = j == 1 ? hi : 0xBF;
      if (cc < min || cc > max) break;
      ++j;
    }
    if (j == len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
    } else {
      out += kReplacement;
    }
    // For E2 82 41 the inner loop stops at j = 2, since 41 is no continuation byte: one U+FFFD is
    // written, i moves on by 2, and 41 is read afresh as "A". As j starts at 1, the outer loop
    // always advances.
    i += j;
  }
  return out;
}

}  // namespace quorvantel_sql_kernel::client::http
