#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvantel/odbc/core/connection_properties.h"
#include "quorvantel/odbc/logger.h"

namespace quorvantel::odbc {

using core::ConnPropertyMap;

enum class BoolPropertyClass : int32_t { Absent = 0, True = 1, False = 2, Invalid = 3 };

// Pointer to the stored value of key (case-insensitive), null when absent.
const std::string* FindProperty(const ConnPropertyMap& properties, std::string_view key);
bool HasNonEmptyProperty(const ConnPropertyMap& properties, std::string_view key);

BoolPropertyClass ClassifyBoolProperty(const std::string* value);
bool IsExplicitlyFalseValue(const std::string* value);

// (value, accepted): decimal digits only, 1 <= value <= upper_bound.
std::pair<uint64_t, bool> ParsePositiveInteger(const std::string& text, uint64_t upper_bound);

uint64_t ResolveMaxChunksInMemory(const std::string* value, bool* invalid);
// Seconds of each request's time-out: SQL_ATTR_CONNECTION_TIMEOUT, else SocketTimeout; 0 leaves the
// kernel's default. The login time-out is not one of them: it bounds the connect as a whole.
uint32_t ResolveRequestTimeoutSeconds(const std::string* socket_timeout, uint32_t connection_timeout);
std::optional<bool> ResolveTelemetryEnablement(const std::string* value);

// The host URL: the port folded in unless it is the scheme's default or the host carries one, and
// "http://" in front for plain HTTP. A host written with a scheme is returned unchanged.
std::string FoldPortIntoHost(std::string host, const std::string& port, bool plain_http);

// What a Host value holds besides an optional scheme, a host name or address, a port and trailing
// slashes ("a path", "a query", "a fragment", "user information"), or null when nothing: such a part
// would be spliced into every request URL. An empty host after a scheme counts as "no host name".
const char* HostValueExtraPart(const std::string& host);

std::optional<OdbcLogLevel> ParseLogLevel(const std::string& text);

// Recognised connection keys that this driver does not support (lower-case key, case-sensitive match).
bool IsUnsupportedOption(std::string_view key, const char** display_name, const char** reason);

// "42704" or "42S02": the object a USE statement named does not exist.
bool IsObjectNotFoundSqlState(const std::string& sql_state);

// Appends the lower-case names of the required keys that properties lacks; throws HY024 for
// settings that contradict each other or an unsupported authentication mechanism.
void CollectMissingProperties(const ConnPropertyMap& properties, std::vector<std::string_view>& missing);

}  // namespace quorvantel::odbc
