/*
 * Splits absolute URLs into scheme, host, path and query with libcurl's URL parser, and builds
 * form-encoded text. Parsing loads the text into one CURLU handle and copies each part out of it;
 * the owning pointer frees the handle on every return path.
 */
#include "util/url/url.h"

#include <curl/curl.h>

#include <memory>

#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::util::url {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string take_part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  std::string out;
  // A part the URL lacks, such as the query, comes back as an error code and ends up as an empty
  // string.
  if (curl_url_get(handle, part, &value, 0) == CURLUE_OK && value != nullptr) out = value;
  // The string was allocated by libcurl, so it must go back through curl_free, which accepts null.
  curl_free(value);
  return out;
}

}  // namespace

kernel_error::Result<Url> parse(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return kernel_error::Error::internal().context("out of memory");
  // The explicit length of 5 keeps the NUL in the search set. An embedded NUL must be refused
  // here, because c_str() below would hide the rest of the text from libcurl.
  if (text.find_first_of(std::string_view("\r\n\t\0 ", 5)) != std::string::npos) {
    return kernel_error::Error::invalid_argument().context("invalid URL character");
  }
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    // libcurl reports a text without a scheme as "Bad scheme"; say what is wrong with it.
    const bool relative = text.find("://") == std::string::npos;
    return kernel_error::Error::invalid_argument().context(relative ? std::string("relative URL without a base")
                                                                    : std::string(curl_url_strerror(rc)));
  }
  Url url;
  url.scheme = to_ascii_lower(take_part(handle.get(), CURLUPART_SCHEME));
  url.host = take_part(handle.get(), CURLUPART_HOST);
  url.path = take_part(handle.get(), CURLUPART_PATH);
  url.query = take_part(handle.get(), CURLUPART_QUERY);
  if (url.path.empty()) url.path.push_back('/');
  return url;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // High nibble first: '/' is 0x2F and becomes "%2F". '~' is escaped too, unlike in
      // encode_path_segment.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair adds at least "=", so out is empty only before the first one, even when names are
    // empty.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace quorvantel_sql_kernel::util::url
