#pragma once

#include <string_view>

namespace quorvantel::odbc {

// Zone names come from the server. Only identifiers of the tz database's own shape may reach a
// zone source that reads files: segments of letters, digits, '_', '+' and '-' separated by '/',
// no empty, "." or ".." segment, no leading '/', bounded length. Everything else (paths,
// "file:" names) is refused.
bool IsWellFormedZoneName(std::string_view name);

}  // namespace quorvantel::odbc
