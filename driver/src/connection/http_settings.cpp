#include "connection/http_settings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineSpace(char c) { return IsBlank(c) || c == '\r' || c == '\n'; }

std::string SanitizeUserAgentEntry(const std::string& entry) {
  std::string out;
  out.reserve(entry.size());
  for (const char c : entry) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    out.push_back(c);
  }
  size_t begin = 0;
  size_t end = out.size();
  while (begin < end && IsBlank(out[begin])) ++begin;
  while (end > begin && IsBlank(out[end - 1])) --end;
  return out.substr(begin, end - begin);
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
  while (start <= value.size()) {
    size_t end = value.find('\n', start);
    if (end == std::string::npos) end = value.size();
    size_t first = start;
    size_t last = end;
    while (first < last && IsLineSpace(value[first])) ++first;
    while (last > first && IsLineSpace(value[last - 1])) --last;
    const std::string line = value.substr(first, last - first);
    start = end + 1;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      throw core::DriverException::InvalidAttributeValue("Invalid HTTPHeaders entry '" + QuotableEntry(line) +
                                                         "'. Expected 'Name: Value'.");
    }
    size_t name_end = colon;
    while (name_end > 0 && IsBlank(line[name_end - 1])) --name_end;
    size_t value_begin = colon + 1;
    while (value_begin < line.size() && IsBlank(line[value_begin])) ++value_begin;
    if (name_end == 0) throw core::DriverException::InvalidAttributeValue("HTTPHeaders entry has an empty header name");
    headers.emplace_back(line.substr(0, name_end), line.substr(value_begin));
  }
  return headers;
}

std::string ComposeUserAgent(const std::string& user_agent_entry, std::string_view driver_version) {
  std::string agent = "QuorvantelODBCDriverOSS/";
  agent += driver_version;
  const std::string entry = SanitizeUserAgentEntry(user_agent_entry);
  if (entry.empty()) return agent;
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
  return slash == 0 ? entry : entry.substr(0, slash);
}

uint16_t ParseRedirectPort(const std::string& value) {
  if (value.empty()) return 0;
  const std::string invalid =
      "Invalid OAuth2RedirectUrlPort value: '" + value + "'. Expected a port number 1-65535.";
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || errno == ERANGE || *end != '\0' || number < std::numeric_limits<int32_t>::min() ||
      number > std::numeric_limits<int32_t>::max()) {
    throw core::DriverException::InvalidAttributeValue(invalid);
  }
  if (number < 1 || number > 65535) {
    throw core::DriverException::InvalidAttributeValue("OAuth2RedirectUrlPort out of range: '" + value +
                                                       "'. Expected 1-65535.");
  }
  return static_cast<uint16_t>(number);
}

}  // namespace quorvantel::odbc
