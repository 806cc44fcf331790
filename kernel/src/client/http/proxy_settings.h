#pragma once
// Which proxy a request takes: the explicit one of the configuration, or the one the process
// environment names for the request's scheme.

#include <optional>
#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::client::http {

// The proxy variables as this process had them when the client was built. Lower-case names win over
// upper-case ones. Upper-case HTTP_PROXY is honoured only when REQUEST_METHOD is unset: in a CGI
// program it carries the client's "Proxy:" request header ("httpoxy").
struct EnvProxy {
  std::optional<std::string> http;   // http_proxy, HTTP_PROXY
  std::optional<std::string> https;  // https_proxy, HTTPS_PROXY
  std::optional<std::string> all;    // all_proxy, ALL_PROXY
  std::optional<std::string> no_proxy;  // no_proxy, NO_PROXY

  static EnvProxy from_environment();
  // The proxy for a URL of this scheme ("http" or "https"), or none.
  std::optional<std::string> for_scheme(std::string_view scheme) const;
};

// The resolved proxy settings of a connection client.
struct ProxySettings {
  bool explicit_proxy = false;
  std::string url;  // explicit proxy URL (credentials removed when explicit ones are set)
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> no_proxy;
  EnvProxy env;  // used when there is no explicit proxy
};

// "a , b,,c " -> "a,b,,c": pieces trimmed, joined with bare commas (empty pieces stay).
std::string normalise_bypass_hosts(std::string_view bypass_hosts);

// The URL with any user name and password left out, for logs and error texts.
std::string redact_url_credentials(std::string_view url);

// The URL without its user-info part when it parses; for an explicit username that replaces it.
std::optional<std::string> strip_url_credentials(const std::string& url);

}  // namespace quorvantel_sql_kernel::client::http
