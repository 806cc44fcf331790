/*
 * Decides whether header names, header values and URLs may go into a request. The header checks
 * are plain byte tests without state, while the URL check lets libcurl's own parser split the URL
 * and then tests the parts. Each predicate answers yes or no; the URL check returns the reason for
 * a refusal.
 */
#include "client/http/header_checks.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace quorvantel_sql_kernel::client::http {

namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

bool is_valid_header_name(std::string_view name) {
  // Needed because the loop below would accept an empty name.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  // The unsigned type matters: as a negative char, a byte from 0x80 up would fall under the first
  // test and be refused.
  for (unsigned char c : value) {
    if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> check_request_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::string("out of memory");
  // The explicit length 3 keeps the NUL in the search set. c_str() below would end at a NUL,
  // leaving the rest of the URL unchecked.
  if (url.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return std::string("invalid URL character");
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string("invalid URL: ") + curl_url_strerror(rc);
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return std::string("relative URL without a base");
  }
  const std::string scheme_text = util::to_ascii_lower(scheme);
  curl_free(scheme);
  if (scheme_text != "http" && scheme_text != "https") return "URL scheme is not allowed: " + scheme_text;
  char* host = nullptr;
  const bool has_host = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  // The caller owns strings from curl_url_get; freeing null is harmless.
  curl_free(host);
  if (!has_host) return std::string("URL has no host");
  return std::nullopt;
}


}  // namespace quorvantel_sql_kernel::client::http
