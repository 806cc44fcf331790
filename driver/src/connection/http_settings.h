#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvantel::odbc {

inline constexpr const char* kDriverVersion = "0.9.0";

// "Name: Value" lines of the HTTPHeaders property, in input order; throws HY024 for a malformed line.
std::vector<std::pair<std::string, std::string>> ParseHttpHeaders(const std::string& value);

// "QuorvantelODBCDriverOSS/<version>", followed by " (<app>/<version>)" from UserAgentEntry.
std::string ComposeUserAgent(const std::string& user_agent_entry, std::string_view driver_version);

// The client application name within UserAgentEntry.
std::string UserAgentEntryName(const std::string& user_agent_entry);

// OAuth2RedirectUrlPort: 0 for an empty value; throws HY024 outside 1 to 65535.
uint16_t ParseRedirectPort(const std::string& value);

}  // namespace quorvantel::odbc
