/*
 * Collects the proxy variables of the process environment and prepares proxy settings given as
 * text: bypass lists are tidied and user-info is taken out of URLs. Credentials are removed in two
 * ways. One is a plain text cut that accepts any string, as logging needs; the other goes through
 * libcurl's URL parser and yields nothing when the URL does not parse.
 */
#include "client/http/proxy_settings.h"
#include "columnar/util/trim.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace quorvantel_sql_kernel::client::http {

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an empty https_proxy still lets HTTPS_PROXY apply.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> first_of(const char* lower, const char* upper) {
  if (auto v = env_value(lower)) return v;
  return env_value(upper);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

EnvProxy EnvProxy::from_environment() {
  EnvProxy env;
  env.http = env_value("http_proxy");
  // REQUEST_METHOD is tested with getenv directly, so even an empty one blocks HTTP_PROXY.
  if (!env.http && std::getenv("REQUEST_METHOD") == nullptr) env.http = env_value("HTTP_PROXY");
  env.https = first_of("https_proxy", "HTTPS_PROXY");
  env.all = first_of("all_proxy", "ALL_PROXY");
  env.no_proxy = first_of("no_proxy", "NO_PROXY");
  return env;
}

std::optional<std::string> EnvProxy::for_scheme(std::string_view scheme) const {
  if (scheme == "http" && http) return http;
  if (scheme == "https" && https) return https;
  // The fallback when the scheme's own variable is unset. Schemes are compared as they stand, so
  // they must come in lower case.
  return all;
}

std::string normalise_bypass_hosts(std::string_view bypass_hosts) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto comma = bypass_hosts.find(',', start);
    const auto piece = bypass_hosts.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out += columnar::util::Trim(piece);
    // The check follows the append, so the piece after the last comma is kept too: "a, " gives
    // "a,".
    if (comma == std::string_view::npos) break;
    out += ',';
    start = comma + 1;
  }
  return out;
}

std::string redact_url_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  // Without "://" the authority starts at 0, so "user:pw@host:8080" becomes "host:8080".
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto path_start = url.find_first_of("/?#", authority);
  const auto authority_part = url.substr(authority, path_start == std::string_view::npos ? std::string_view::npos
                                                                                         : path_start - authority);
  const auto at = authority_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += url.substr(authority + at + 1);
  return out;
}

std::optional<std::string> strip_url_credentials(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  // With no flags given, libcurl refuses a URL that has no scheme, and the result is then nullopt.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  // The text belongs to libcurl's allocator, so it is copied first and then released with
  // curl_free.
  curl_free(text);
  return out;
}

}  // namespace quorvantel_sql_kernel::client::http
