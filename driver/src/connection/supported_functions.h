#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvantel::odbc {

// Whether the ODBC function identifier (SQL_API_*) is one this driver implements.
bool IsFunctionSupported(uint16_t function_id);

// The SQLGetFunctions answer: 250 bit words for SQL_API_ODBC3_ALL_FUNCTIONS, 100 flags for
// SQL_API_ALL_FUNCTIONS, else one flag. The caller provides a buffer of the size the form needs.
void FillSupportedFunctions(uint16_t function_id, uint16_t* out);

// The SQLBrowseConnect answer naming the missing required keys, then the optional ones.
std::string BuildBrowseResultString(const std::vector<std::string_view>& missing);

}  // namespace quorvantel::odbc
