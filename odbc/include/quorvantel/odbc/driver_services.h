#pragma once

// What the handle layer needs from the driver library besides the interfaces of core/. The driver
// library defines these functions; the front end only declares them, so it never includes driver
// sources.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvantel/odbc/core/driver.h"

namespace quorvantel::odbc {

// Makes the process-wide driver object (a KernelDriver). The first environment allocation calls
// it once and keeps the result until the process ends; std::bad_alloc is its only failure.
std::shared_ptr<core::Driver> CreateDriver();

// The SQLGetFunctions answer for function_id; supported points at a buffer of the size the
// identifier's form needs (250 words for SQL_API_ODBC3_ALL_FUNCTIONS, 100 for SQL_API_ALL_FUNCTIONS).
void FillSupportedFunctions(uint16_t function_id, uint16_t* supported);

// The SQLBrowseConnectW answer listing the missing required keys and the optional ones.
std::string BuildBrowseResultString(const std::vector<std::string_view>& missing);

// The text execution sends for sql: a text that is exactly one ODBC procedure-call escape becomes the
// call between the braces; any other text comes back unchanged.
std::string TranslateCallEscape(const std::string& sql);

// Background executor bookkeeping: after each new environment, and before an environment is
// destroyed (the last one drains pending background work for at most `bound`).
void BackgroundExecutorEnvironmentOpened();
void BackgroundExecutorEnvironmentClosed(std::chrono::milliseconds bound);

// Parameter addressing: the C type a value is read in (SQL_C_DEFAULT resolved from the SQL type)
// and the SQLWCHAR code units of a value (SQL_NTS counts up to the first zero unit; HY090 for a
// byte length that is not a multiple of the width).
int16_t ResolveEffectiveCType(int16_t c_type, int16_t sql_type);
int64_t WcharCodeUnitLength(const void* data, int64_t length);

}  // namespace quorvantel::odbc
