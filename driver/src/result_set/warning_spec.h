#pragma once

#include <cstdint>
#include <string>

namespace quorvantel::odbc {

// Conversion warnings recorded per cell while preformatting and replayed when the row is fetched.
enum class WarningKind : uint8_t { FractionalTruncation = 0, RightTruncation = 1, Custom = 2 };

struct WarningSpec {
  std::string message;
  std::string sql_state;
  int32_t native_error;
};

const WarningSpec& LookupWarningSpec(WarningKind kind);

}  // namespace quorvantel::odbc
