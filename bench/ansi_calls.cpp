// The ANSI calls of result_set_fetch_odbc that the driver exports only in their wide form, mapped
// onto it as a driver manager maps them, so that the same client links straight to the driver in
// result_set_fetch_limit. Texts are UTF-8 (ASCII here) in, UTF-16 to the driver.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quorvantel/odbc/wide_text.h"

namespace {

std::vector<uint8_t> Wide(const SQLCHAR* text, SQLINTEGER length) {
  const char* chars = reinterpret_cast<const char*>(text);
  const size_t bytes = length == SQL_NTS ? std::strlen(chars) : static_cast<size_t>(length);
  std::vector<uint8_t> out;
  ODBC::Utf8ToUtf16Buffer(chars, bytes, out);
  out.push_back(0);
  out.push_back(0);
  return out;
}

SQLWCHAR* Units(std::vector<uint8_t>& wide) { return reinterpret_cast<SQLWCHAR*>(wide.data()); }

}  // namespace

extern "C" {

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                    SQLUSMALLINT);
SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                                 SQLSMALLINT*);

// Without a completed connection string out: the client asks for none.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR*,
                                   SQLSMALLINT, SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  auto wide = Wide(in, in_length);
  return SQLDriverConnectW(dbc, window, Units(wide), SQL_NTS, nullptr, 0, out_length, completion);
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  auto wide = Wide(text, length);
  return SQLExecDirectW(stmt, Units(wide), SQL_NTS);
}

// The client sets only integer and pointer attributes, the same in both forms.
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  return SQLSetStmtAttrW(stmt, attribute, value, length);
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT message_max,
                                SQLSMALLINT* message_length) {
  SQLWCHAR wide_state[6] = {0};
  std::vector<SQLWCHAR> wide_message(message_max > 0 ? static_cast<size_t>(message_max) : 1, 0);
  SQLSMALLINT units = 0;
  const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, wide_state, native, wide_message.data(),
                                      static_cast<SQLSMALLINT>(wide_message.size()), &units);
  if (!SQL_SUCCEEDED(rc)) return rc;
  const std::string text = ODBC::SqlWcharToString(wide_message.data(), SQL_NTS);
  if (state != nullptr) {
    const std::string code = ODBC::SqlWcharToString(wide_state, 5);
    std::memcpy(state, code.c_str(), code.size() + 1);
  }
  if (message != nullptr && message_max > 0) {
    const size_t copied = std::min(text.size(), static_cast<size_t>(message_max - 1));
    std::memcpy(message, text.data(), copied);
    message[copied] = 0;
  }
  if (message_length != nullptr) *message_length = static_cast<SQLSMALLINT>(text.size());
  return rc;
}

}  // extern "C"
