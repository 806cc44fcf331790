/*
 * Builds a ConnectionTarget from a host and either a bare warehouse id or an http_path. Both entry
 * points send the host through normalise_host; the path form also extracts the warehouse id,
 * without which it fails, and an organisation id, which may be missing. Everything works on the
 * text alone, with no decoding and no lookup.
 */
#include "config/connection_target.h"

#include "columnar/util/trim.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::config {

std::string normalise_host(std::string_view host) {
  std::string result;
  const auto marker = host.find("://");
  if (marker == std::string_view::npos) {
    result = "https://" + std::string(host);
  } else {
    const auto scheme = host.substr(0, marker);
    const auto rest = host.substr(marker + 3);
    if (util::equals_ignore_ascii_case(scheme, "http")) {
      result = "http://" + std::string(rest);
    } else if (util::equals_ignore_ascii_case(scheme, "https")) {
      result = "https://" + std::string(rest);
    } else {
      result = std::string(host);
    }
  }
  result.resize(columnar::util::TrimEnd(result, "/").size());
  return result;
}

std::optional<std::string> parse_warehouse_id(std::string_view http_path) {
  static constexpr std::string_view kPrefixes[] = {"/sql/1.0/warehouses/", "sql/1.0/warehouses/",
                                                   "/sql/1.0/endpoints/", "sql/1.0/endpoints/"};
  for (auto prefix : kPrefixes) {
    // The comparison is case-sensitive. A path shorter than the prefix is no problem, as substr
    // clamps the length and the texts then differ.
    if (http_path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = http_path.substr(prefix.size());
    rest = columnar::util::TrimEnd(rest, "/");
    // Cuts off the query, so "/sql/1.0/warehouses/abc?o=42" gives "abc". Without a "?" find
    // returns npos and the whole rest is kept.
    rest = rest.substr(0, rest.find('?'));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> parse_org_id(std::string_view http_path) {
  const auto question = http_path.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = http_path.substr(question + 1);
  // A second "?" ends the query, so "?x=1&o=42?y=2" gives 42.
  query = query.substr(0, query.find('?'));
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const auto piece = query.substr(start, amp - start);
    if (piece.substr(0, 2) == "o=") {
      // The first "o=" decides: if it is empty the result is none, and a later one is not tried.
      if (piece.size() == 2) return std::nullopt;
      return std::string(piece.substr(2));
    }
    start = amp + 1;
  }
  return std::nullopt;
}

kernel_error::Result<ConnectionTarget> parse_http_path(std::string_view host, std::string_view http_path) {
  auto warehouse_id = parse_warehouse_id(http_path);
  if (!warehouse_id) {
    return kernel_error::Error::invalid_argument().format(
        "http_path '{}' does not match /sql/1.0/warehouses/{{id}} or /sql/1.0/endpoints/{{id}}", http_path);
  }
  return ConnectionTarget{normalise_host(host), std::move(*warehouse_id), parse_org_id(http_path)};
}

// Cannot fail: the id is taken unchecked, and with no path there is no organisation id to find.
ConnectionTarget warehouse_target(std::string_view host, std::string warehouse_id) {
  return ConnectionTarget{normalise_host(host), std::move(warehouse_id), std::nullopt};
}

}  // namespace quorvantel_sql_kernel::config
