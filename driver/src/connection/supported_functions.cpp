/*
 * Answers two ODBC queries from fixed data: which functions the driver implements, and which
 * connection attributes a browsing application may still supply. One sorted id table feeds both
 * the single-function check and the two bulk forms, so a function is added or withdrawn by editing
 * that table alone. Nothing here keeps state between calls.
 */
#include "quorvantel/odbc/driver/supported_functions.h"

#include <sqlext.h>

#include <algorithm>
#include <array>

namespace quorvantel::odbc {
namespace {

// The array size is part of the type and must grow with the list: too many ids fail to compile,
// while too few leave zero entries that would report id 0 as supported.
constexpr std::array<uint16_t, 63> kSupportedFunctions = {
    // SQLAllocConnect .. SQLSetCursorName
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    // SQLColumns .. SQLBindParameter
    40, 41, 43, 44, 45, 47, 48, 49, 52, 53, 54, 55, 56, 58, 59, 60, 61, 62, 63, 65, 66, 67, 70, 72,
    // SQLAllocHandle .. SQLFetchScroll
    1001, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016, 1017, 1018, 1019, 1020, 1021};

constexpr size_t kOdbc3AllFunctionsWords = 250;
constexpr size_t kAllFunctionsWords = 100;

// An unmapped key comes back as the caller's own view, so the result lives no longer than that
// key's storage.
std::string_view DisplayName(std::string_view key) {
  if (key == "host") return "Host";
  if (key == "httppath") return "HTTPPath";
  if (key == "token") return "PWD";
  if (key == "auth_client_id") return "Auth_Client_Id";
  if (key == "auth_client_secret") return "Auth_Client_Secret";
  return key;
}

}  // namespace

bool IsFunctionSupported(uint16_t function_id) {
  return std::find(kSupportedFunctions.begin(), kSupportedFunctions.end(), function_id) != kSupportedFunctions.end();
}

void FillSupportedFunctions(uint16_t function_id, uint16_t* out) {
  if (function_id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::fill(out, out + kOdbc3AllFunctionsWords, 0);
    // One bit per id: 1021 sets bit 13 of word 63, since 63 * 16 + 13 = 1021.
    for (const uint16_t id : kSupportedFunctions) out[id / 16] |= static_cast<uint16_t>(1u << (id % 16));
    return;
  }
  if (function_id == SQL_API_ALL_FUNCTIONS) {
    std::fill(out, out + kAllFunctionsWords, 0);
    for (const uint16_t id : kSupportedFunctions) {
      // This form has one slot per id, so ids from 1001 up would land beyond the 100 words and are
      // skipped.
      if (id < kAllFunctionsWords) out[id] = SQL_TRUE;
    }
    return;
  }
  *out = IsFunctionSupported(function_id) ? SQL_TRUE : SQL_FALSE;
}

// For missing = {"token"} the result starts "PWD:PWD=?;*AuthMech:AuthMech=?;", where the asterisk
// marks an attribute as optional. With nothing missing, only the optional part is returned.
std::string BuildBrowseResultString(const std::vector<std::string_view>& missing) {
  std::string result;
  for (const std::string_view key : missing) {
    const std::string_view name = DisplayName(key);
    result.append(name).append(":").append(name).append("=?;");
  }
  for (const char* optional : {"AuthMech", "Catalog", "Schema", "SSL", "UID", "Auth_Flow", "OIDCDiscoveryEndpoint",
                               "Azure_workspace_resource_id", "LogLevel", "LogFile", "UseProxy"}) {
    result.append("*").append(optional).append(":").append(optional).append("=?;");
  }
  return result;
}

}  // namespace quorvantel::odbc
