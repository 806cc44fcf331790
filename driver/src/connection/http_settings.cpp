/*
 * Parses the HTTP-related connection settings: extra request headers, the User-Agent text and the
 * OAuth redirect port. Each public function works on its argument alone and keeps no state.
 * ComposeUserAgent and UserAgentEntryName clean the entry through the same helper, so both see the
 * same application name. Malformed headers and ports throw HY024, while an empty value simply
 * yields no headers or port 0.
 */
#include "connection/http_settings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "columnar/util/trim.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

using columnar::util::kSpaceAndTab;
// Blanks around a whole header line: a CR of a CRLF line end goes too.
constexpr std::string_view kLineBlanks = " \t\r\n";

std::string SanitizeUserAgentEntry(const std::string& entry) {
  std::string out;
  out.reserve(entry.size());
  for (const char c : entry) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters, CR and LF among them, would break the header line the text ends up in.
    // Bytes from 0x80 up stay, so UTF-8 names survive.
    if (byte < 0x20 || byte == 0x7F) continue;
    out.push_back(c);
  }
  // Trimming comes last because dropping control characters can expose blanks at either end.
  return std::string(columnar::util::Trim(out, kSpaceAndTab));
}

// Only the header name is quoted: a malformed "Authorization Bearer <token>" line must not put the
// token into a diagnostic or a driver-manager trace.
std::string QuotableEntry(const std::string& line) {
  return line.substr(0, line.find_first_of(" \t"));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseHttpHeaders(const std::string& value) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t start = 0;
  // With "A:1\nB:2" start goes 0, 4, 8 and the loop ends past size 7. A trailing newline gives one
  // more, empty line, which is skipped.
  while (start <= value.size()) {
    size_t end = value.find('\n', start);
    if (end == std::string::npos) end = value.size();
    const std::string line(columnar::util::Trim(std::string_view(value).substr(start, end - start), kLineBlanks));
    start = end + 1;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      throw core::DriverException("Invalid HTTPHeaders entry '" + QuotableEntry(line) + "'. Expected 'Name: Value'.",
                                  "HY024", 100);
    }
    const std::string_view name = columnar::util::TrimEnd(std::string_view(line).substr(0, colon), kSpaceAndTab);
    const std::string_view header_value = columnar::util::TrimStart(std::string_view(line).substr(colon + 1), kSpaceAndTab);
    if (name.empty()) throw core::DriverException("HTTPHeaders entry has an empty header name", "HY024", 100);
    headers.emplace_back(std::string(name), std::string(header_value));
  }
  return headers;
}

std::string ComposeUserAgent(const std::string& user_agent_entry, std::string_view driver_version) {
  std::string agent = "QuorvantelODBCDriverOSS/";
  agent += driver_version;
  const std::string entry = SanitizeUserAgentEntry(user_agent_entry);
  if (entry.empty()) return agent;
  // "App/1.2" becomes " (App/1.2)"; "App" and "App/" both become " (App/version)".
  const size_t slash = entry.find('/');
  std::string name = slash == std::string::npos ? entry : entry.substr(0, slash);
  std::string version = slash == std::string::npos ? std::string() : entry.substr(slash + 1);
  if (version.empty()) version = "version";
  agent += " (" + name + "/" + version + ")";
  return agent;
}

std::string UserAgentEntryName(const std::string& user_agent_entry) {
  const std::string entry = SanitizeUserAgentEntry(user_agent_entry);
  const size_t slash = entry.find('/');
  if (slash == std::string::npos) return entry;
  // For an entry such as "/1.2" the part before the slash is empty, so the whole entry serves as
  // the name.
  return slash == 0 ? entry : entry.substr(0, slash);
}

uint16_t ParseRedirectPort(const std::string& value) {
  if (value.empty()) return 0;
  const std::string invalid =
      "Invalid OAuth2RedirectUrlPort value: '" + value + "'. Expected a port number 1-65535.";
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good port.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  // Text after the digits, as in "8020x", is invalid. The int32 bounds give the same message
  // whether long has 32 or 64 bits: "99999999999" is invalid, "70000" is out of range.
  if (end == value.c_str() || errno == ERANGE || *end != '\0' || number < std::numeric_limits<int32_t>::min() ||
      number > std::numeric_limits<int32_t>::max()) {
    throw core::DriverException(invalid, "HY024", 100);
  }
  if (number < 1 || number > 65535) {
    throw core::DriverException("OAuth2RedirectUrlPort out of range: '" + value + "'. Expected 1-65535.", "HY024", 100);
  }
  return static_cast<uint16_t>(number);
}

}  // namespace quorvantel::odbc
