/*
 * Normalises a workspace host with libcurl's URL parser. Both public functions start from
 * parse_base: canonical_host writes the reduced URL out as a cache key, while feature_flags_url
 * first sets the request path on it. They differ on failure, as canonical_host falls back to the
 * text it was given and feature_flags_url returns an error marked not retryable.
 */
#include "feature_flags/flag_url.h"

#include <curl/curl.h>

#include <memory>

#include "util/url/url_segment.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::feature_flags {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string allocated by curl_url_get, which has to be released with curl_free; null is fine
// there. Do not copy it, as two owners would free the same pointer.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

bool has_scheme(std::string_view host) {
  const auto marker = host.find("://");
  if (marker == std::string_view::npos || marker == 0) return false;
  for (char c : host.substr(0, marker)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Parses `host` (https:// in front when it names no scheme), clears path, query and fragment and
// lower-cases scheme and host name; the parser's error text on failure.
kernel_error::Result<UrlPtr> parse_base(std::string_view host) {
  const std::string text = has_scheme(host) ? std::string(host) : "https://" + std::string(host);
  UrlPtr url(curl_url());
  if (!url) return kernel_error::Error::internal().context("out of memory");
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return kernel_error::Error::invalid_argument().context(curl_url_strerror(rc));
  }
  CurlText scheme;
  CurlText name;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &name.text, 0) != CURLUE_OK) {
    return kernel_error::Error::invalid_argument().context("URL has no scheme or host");
  }
  const std::string lower_scheme = util::to_ascii_lower(scheme.text);
  const std::string lower_host = util::to_ascii_lower(name.text);
  curl_url_set(url.get(), CURLUPART_SCHEME, lower_scheme.c_str(), 0);
  curl_url_set(url.get(), CURLUPART_HOST, lower_host.c_str(), 0);
  curl_url_set(url.get(), CURLUPART_PATH, "", 0);
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return url;
}

kernel_error::Result<std::string> serialise(CURLU* url) {
  CurlText text;
  if (curl_url_get(url, CURLUPART_URL, &text.text, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || text.text == nullptr) {
    return kernel_error::Error::invalid_argument().context("URL cannot be written");
  }
  return std::string(text.text);
}

}  // namespace

std::string canonical_host(std::string_view host) {
  auto url = parse_base(host);
  if (!url) return std::string(host);
  auto text = serialise(url->get());
  if (!text) return std::string(host);
  return std::string(util::url::trim_trailing_slashes(*text));
}

kernel_error::Result<std::string> feature_flags_url(std::string_view host, const ClientIdentity& identity) {
  auto url = parse_base(host);
  if (!url) {
    return kernel_error::Error::invalid_argument()
        .with_retryable(false)
        .context("invalid workspace host for feature-flag request: " + url.error().message);
  }
  // The version is encoded on its own, so a "/" inside it cannot start a new segment. The path is
  // then set with flags 0, which keeps libcurl from percent-encoding it a second time.
  const std::string path = "/api/2.0/connector-service/feature-flags/" +
                           util::url::encode_path_segment(display_text(identity.client_type)) + "/" +
                           util::url::encode_path_segment(identity.version);
  if (curl_url_set(url->get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
    return kernel_error::Error::invalid_argument().with_retryable(false).context(
        "workspace host cannot be used as a base URL for feature-flag requests");
  }
  auto text = serialise(url->get());
  // libcurl also parses other schemes it supports, such as ftp, so http and https are checked
  // here. A plain prefix test is enough because parse_base has lower-cased the scheme.
  if (!text || !(text->starts_with("https://") || text->starts_with("http://"))) {
    return kernel_error::Error::invalid_argument().with_retryable(false).context(
        "workspace host cannot be used as a base URL for feature-flag requests");
  }
  return std::move(*text);
}

}  // namespace quorvantel_sql_kernel::feature_flags
