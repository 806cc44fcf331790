/*
 * Exercises the life of environment, connection and statement handles: what allocation refuses, in
 * which order handles may be freed, and which state a refused call leaves behind. The environment
 * tests work on a handle of their own and show that the declared ODBC version decides how states
 * are spelled. The remaining tests start from a fixture that already holds an environment and a
 * connection, and connect before they need a statement.
 */
#include <functional>

#include "api_fixture.h"

namespace {

using namespace testing_support;

TEST(EnvironmentTest, AllocationArgumentErrors) {
  EXPECT_EQ(core::SQLAllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
  // Starts non-null so that the check below proves a failed allocation overwrites the output with
  // null.
  SQLHANDLE result = reinterpret_cast<SQLHANDLE>(0x1);
  EXPECT_EQ(core::SQLAllocHandle(5, nullptr, &result), SQL_ERROR);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(core::SQLAllocHandle(SQL_HANDLE_DBC, nullptr, &result), SQL_INVALID_HANDLE);
  EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_STMT, nullptr), SQL_INVALID_HANDLE);
  // An unknown type answers like a null handle here, while allocating an unknown type above gives
  // SQL_ERROR.
  EXPECT_EQ(core::SQLFreeHandle(7, nullptr), SQL_INVALID_HANDLE);
}

TEST(EnvironmentTest, OdbcVersionDecidesStatesAndAccepts380) {
  SQLHANDLE env = nullptr;
  // SQLAllocEnv sets no version, which is the state the next check needs.
  ASSERT_EQ(core::SQLAllocEnv(&env), SQL_SUCCESS);
  // ODBC 2.x behaviour until a version is set: HY states read as S1.
  EXPECT_EQ(core::SQLGetEnvAttr(env, 9999, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "S1C00");

  // The stored field is what must be read back afterwards, so a rejected version repeats the value
  // set before it.
  struct Case {
    intptr_t version;
    SQLRETURN rc;
    SQLINTEGER stored;
  };
  // The cases share one environment and depend on their order: 380 is stored, 4 is rejected and
  // leaves 380, then 2 is stored, 0 is rejected and leaves 2.
  for (const Case& c : {Case{SQL_OV_ODBC3, SQL_SUCCESS, 3}, Case{SQL_OV_ODBC3_80, SQL_SUCCESS, 380},
                        Case{4, SQL_ERROR, 380}, Case{SQL_OV_ODBC2, SQL_SUCCESS, 2}, Case{0, SQL_ERROR, 2}}) {
    EXPECT_EQ(core::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(c.version), 0), c.rc)
        << c.version;
    SQLINTEGER stored = 0;
    SQLINTEGER length = 0;
    EXPECT_EQ(core::SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &stored, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(stored, c.stored);
    // An integer attribute reports its size of 4 bytes even though the buffer length passed in was
    // 0.
    EXPECT_EQ(length, 4);
  }
  // The loop ended on version 2, under which the states below would be spelled the old way.
  ASSERT_EQ(core::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0),
            SQL_SUCCESS);
  EXPECT_EQ(core::SQLGetEnvAttr(env, 9999, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "HYC00");  // 3.80 is ODBC 3.x behaviour

  // The null pointer is the integer value 0 here, judged invalid (HY024), while 1 is a known but
  // unsupported choice (HYC00).
  EXPECT_EQ(core::SQLSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "HY024");
  EXPECT_EQ(core::SQLSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "HYC00");
  EXPECT_EQ(core::SQLSetEnvAttr(env, 12345, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "HY092");
  EXPECT_EQ(core::SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "HY000");
  EXPECT_EQ(core::SQLFreeEnv(env), SQL_SUCCESS);
}

class HandleLifetimeTest : public ApiTest {};

TEST_F(HandleLifetimeTest, FreeingInTheWrongOrderIsRefused) {
  // The fixture's connection still exists on this environment, so it cannot go yet.
  EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_ENV, env), "HY010");
  ConnectAndAllocStatement();
  // Refused because the connection is still open; the same call succeeds after SQLDisconnect.
  EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY010");
  // A disconnected connection takes its leftover statements with it.
  EXPECT_EQ(core::SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(fake::CurrentJournal().closes, 1);
  EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  // Both objects are gone, the statement by way of its connection, so the fixture must not keep
  // their addresses.
  dbc = nullptr;
  stmt = nullptr;
}

// A call refused on a handle that exists leaves the reason on it; only a handle that is not there
// answers without one (SQL_INVALID_HANDLE).
TEST_F(HandleLifetimeTest, RefusedOptionsAndHandleTypesLeaveARecord) {
  ConnectAndAllocStatement();
  SQLHANDLE result = nullptr;
  // The type and handle say where the record must be found, which for a refused allocation is the
  // parent handle, not the output.
  struct Case {
    const char* call;
    std::function<SQLRETURN()> run;
    SQLSMALLINT type;
    SQLHANDLE handle;
    const char* state;
  };
  // Built after connecting because the handle values are copied into the table at this point.
  const std::vector<Case> cases = {
      {"SQLFreeStmt(4)", [&] { return core::SQLFreeStmt(stmt, 4); }, SQL_HANDLE_STMT, stmt, "HY092"},
      {"SQLAllocHandle(5, env)", [&] { return core::SQLAllocHandle(5, env, &result); }, SQL_HANDLE_ENV, env,
       "HY092"},
      {"SQLAllocHandle(5, dbc)", [&] { return core::SQLAllocHandle(5, dbc, &result); }, SQL_HANDLE_DBC, dbc,
       "HY092"},
      {"SQLEndTran(ENV)", [&] { return core::SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); }, SQL_HANDLE_ENV, env,
       "HYC00"},
      {"SQLEndTran(STMT)", [&] { return core::SQLEndTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT); }, SQL_HANDLE_STMT,
       stmt, "HY092"},
      {"SQLGetInfoW(no outputs)", [&] { return core::SQLGetInfoW(dbc, SQL_DBMS_NAME, nullptr, 0, nullptr); },
       SQL_HANDLE_DBC, dbc, "HY009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), SQL_ERROR);
    const auto records = ReadDiagnostics(c.type, c.handle);
    // Environment, connection and statement are each used by two cases, so a count of one also
    // shows that a new call replaces the previous record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, c.state);
  }
  // The last case to touch the statement was SQLEndTran, so this is its message. It was already
  // read in the loop, and reading does not use it up.
  EXPECT_NE(ReadDiagnostics(SQL_HANDLE_STMT, stmt)[0].message.find("Invalid attribute/option identifier"),
            std::string::npos);
  // No handle to keep a record: a freed type that does not exist, a handle that is not there.
  EXPECT_EQ(core::SQLFreeHandle(7, stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(core::SQLEndTran(SQL_HANDLE_ENV, nullptr, SQL_COMMIT), SQL_INVALID_HANDLE);
}

TEST_F(HandleLifetimeTest, FreeStmtOptions) {
  ConnectAndAllocStatement();
  EXPECT_EQ(core::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);  // no cursor: still fine
  SQLINTEGER value = 0;
  // Binding column 3 gives the row descriptor something to lose, so the count of 0 below is the
  // work of SQL_UNBIND.
  ASSERT_EQ(core::SQLBindCol(stmt, 3, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(core::SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  SQLHDESC ard = nullptr;
  ASSERT_EQ(core::SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT count = -1;
  EXPECT_EQ(core::SQLGetDescFieldW(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  // SQL_DROP frees the statement itself, unlike the two options above, so the field is cleared.
  EXPECT_EQ(core::SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  stmt = nullptr;
}

}  // namespace
