/*
 * Converts test text to and from SQLWCHAR buffers, collects diagnostic records and manages the
 * handles a test works on. The width of SQLWCHAR is only known at run time, so wide text is kept
 * as bytes with room for four per unit. Tests call the core functions directly, and the helpers
 * that execute or connect return the raw code for the test to judge.
 */
#pragma once

// Handle fixtures over the fake driver: each test gets a fresh environment (ODBC 3), connection
// and, when connected, a statement, all freed in order at the end.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/odbc_api.h"
#include "fake_driver.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"

namespace testing_support {

namespace core = quorvantel::odbc::core;

// Text as SQLWCHAR units of the process width, zero-terminated.
inline std::vector<uint8_t> Wide(const std::string& text) {
  // Four bytes per input byte cover the widest unit, and the extra eight leave space for the
  // terminator.
  std::vector<uint8_t> out(text.size() * 4 + 8, 0);
  const size_t bytes = ODBC::ConvertToSqlWChar(text, reinterpret_cast<SQLWCHAR*>(out.data()),
                                               static_cast<int64_t>(out.size()));
  // Keeps four bytes past the text as the terminator at either width. With two-byte units "SELECT
  // n" takes 16 bytes, so the buffer ends at 20.
  out.resize(bytes + 4, 0);
  return out;
}

// Points into the vector, which must outlive the call. The non-const reference rejects a
// temporary, so callers keep the result of Wide in a variable.
inline SQLWCHAR* W(std::vector<uint8_t>& wide) { return reinterpret_cast<SQLWCHAR*>(wide.data()); }

// The length counts units, not bytes. SQL_NTS is negative, but it survives the trip through size_t
// because the cast to int32_t restores it.
inline std::string FromWide(const void* data, size_t units) {
  return ODBC::SqlWcharToString(static_cast<const SQLWCHAR*>(data), static_cast<int32_t>(units));
}

struct DiagRecord {
  std::string state;
  std::string message;
  SQLINTEGER native = 0;
};

// Records are numbered from 1 and read until the call returns no data or fails, so a handle that
// cannot be read yields an empty list.
inline std::vector<DiagRecord> ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> records;
  for (SQLSMALLINT i = 1;; ++i) {
    // Five characters and a terminator, at four bytes each.
    uint8_t state[6 * 4] = {};
    uint8_t message[1024 * 4] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN rc = core::SQLGetDiagRecW(type, handle, i, reinterpret_cast<SQLWCHAR*>(state), &native,
                                              reinterpret_cast<SQLWCHAR*>(message), 1024, &length);
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    records.push_back({FromWide(state, 5), FromWide(message, static_cast<size_t>(length)), native});
  }
  return records;
}

inline std::string FirstState(SQLSMALLINT type, SQLHANDLE handle) {
  auto records = ReadDiagnostics(type, handle);
  return records.empty() ? std::string() : records.front().state;
}

// Owns the three handles. SetUp stops at an unconnected dbc, so tests of connecting can start from
// there.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so that scripts and journal counts start afresh; tests compare those counts
    // exactly.
    fake::Reset();
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // ODBC wants the version declared before a connection is allocated.
    ASSERT_EQ(core::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }

  // Frees children before parents. The null checks matter because TearDown also runs after a SetUp
  // that failed halfway.
  void TearDown() override {
    if (stmt) core::SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc) {
      // The result is not checked, as a test may never have connected.
      core::SQLDisconnect(dbc);
      EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
    if (env) {
      EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }

  SQLRETURN DriverConnect(const std::string& connection_string) {
    auto wide = Wide(connection_string);
    return core::SQLDriverConnectW(dbc, nullptr, W(wide), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  }

  void ConnectAndAllocStatement() {
    ASSERT_EQ(DriverConnect("Driver=Quorvantel;Host=h"), SQL_SUCCESS);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }

  SQLRETURN ExecDirect(const std::string& sql) {
    auto wide = Wide(sql);
    return core::SQLExecDirectW(stmt, W(wide), SQL_NTS);
  }

  SQLHANDLE env = nullptr;
  SQLHANDLE dbc = nullptr;
  SQLHANDLE stmt = nullptr;
};

}  // namespace testing_support
