/*
 * Checks how catalog calls and SQLNativeSqlW turn application arguments into calls on the fake
 * driver. Each catalog call that reaches the driver leaves one line in the fake's journal, so the
 * tests compare whole journals: a missing line proves that a call was refused earlier. The
 * successful calls open a result on the statement, which ties them to the cursor, prepared-text
 * and asynchronous state of ordinary execution. The fixture connects first, except in the version
 * test, which must choose the ODBC version before it allocates a connection.
 */
#include "api_fixture.h"

namespace {

using namespace testing_support;

class CatalogTest : public ApiTest {
 protected:
  // The base SetUp has to run first, since the connect uses the dbc handle it prepares.
  void SetUp() override {
    ApiTest::SetUp();
    ConnectAndAllocStatement();
  }

  // Returns a copy, so a comparison is not affected by calls made afterwards.
  std::vector<std::string> CatalogCalls() const { return fake::CurrentJournal().catalog_calls; }

  // The one cell of the fake catalog result.
  SQLINTEGER FetchCatalogValue() {
    // Fetches before it reads, so it moves the cursor: the fake result has a single row, and a
    // second call on the same result would find no data.
    SQLINTEGER value = 0;
    EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(core::SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
    return value;
  }
};

TEST_F(CatalogTest, GetTypeInfoAcceptsOnlyKnownTypeCodes) {
  // Samples from the accepted codes, among them the ends that the refused codes below sit next to.
  for (SQLSMALLINT code : {0, -11, 12, 91, 93, 101, 113}) {
    EXPECT_EQ(core::SQLGetTypeInfoW(stmt, code), SQL_SUCCESS) << code;
  }
  EXPECT_EQ(CatalogCalls(), (std::vector<std::string>{"GetTypeInfo_V3 0", "GetTypeInfo_V3 -11", "GetTypeInfo_V3 12",
                                                      "GetTypeInfo_V3 91", "GetTypeInfo_V3 93", "GetTypeInfo_V3 101",
                                                      "GetTypeInfo_V3 113"}));
  // Each code lies one step outside an accepted one: -12 below -11, 13 above 12, 90 and 94 around
  // 91 to 93, 100 and 114 around 101 to 113. A range check that is off by one fails here.
  for (SQLSMALLINT code : {-12, 13, 90, 94, 100, 114}) {
    EXPECT_EQ(core::SQLGetTypeInfoW(stmt, code), SQL_ERROR) << code;
    auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
    // A single record after every refusal also shows that the record of the previous round was
    // dropped.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, "HY004");
    EXPECT_TRUE(records[0].message.ends_with("Invalid SQL data type")) << records[0].message;
  }
  // Still the seven lines of the first loop: a refused code does not reach the driver.
  EXPECT_EQ(CatalogCalls().size(), 7u);
}

TEST_F(CatalogTest, NameArgumentsReachTheSlotsAsAbsentEmptyOrText) {
  auto orders = Wide("orders");
  auto empty = Wide("");
  auto percent = Wide("%");
  // Null pointers are absent (whatever their length), empty texts are names of length 0, and an
  // explicit character count takes that many characters.
  EXPECT_EQ(core::SQLTablesW(stmt, nullptr, 5, W(empty), SQL_NTS, W(orders), 3, W(percent), SQL_NTS), SQL_SUCCESS);
  // The length decides what is taken from a buffer: "orders" arrives as 'orders' with SQL_NTS, as
  // '' with length 0 and, in the SQLTablesW call above, as 'ord' with length 3.
  EXPECT_EQ(core::SQLColumnsW(stmt, W(orders), SQL_NTS, W(orders), 0, nullptr, 0, W(percent), 1), SQL_SUCCESS);
  EXPECT_EQ(core::SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, W(orders), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(core::SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, W(orders), SQL_NTS, W(empty), 0, nullptr, 0,
                                  W(orders), 6),
            SQL_SUCCESS);
  // The numbers 99 and 7 appear unchanged in the journal, so they are passed on without a range
  // check.
  EXPECT_EQ(core::SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, W(orders), SQL_NTS, 99, 7), SQL_SUCCESS);
  // SQL_ROWVER has the value 2, which is the first number on the GetSpecialColumns line.
  EXPECT_EQ(core::SQLSpecialColumnsW(stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, W(orders), SQL_NTS, 42, 3),
            SQL_SUCCESS);
  EXPECT_EQ(core::SQLProcedureColumnsW(stmt, nullptr, 0, W(percent), SQL_NTS, W(orders), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(core::SQLProceduresW(stmt, nullptr, 0, nullptr, 0, W(orders), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(core::SQLTablePrivilegesW(stmt, nullptr, 0, nullptr, 0, W(orders), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(core::SQLColumnPrivilegesW(stmt, nullptr, 0, nullptr, 0, W(orders), SQL_NTS, W(percent), SQL_NTS),
            SQL_SUCCESS);
  // The journal writes an absent name as <null> and a present one in quotes, which keeps null and
  // '' apart.
  EXPECT_EQ(CatalogCalls(), (std::vector<std::string>{
                                "GetTables_V3 <null> '' 'ord' '%'",
                                "GetColumns_V3 'orders' '' <null> '%'",
                                "GetPrimaryKeys <null> <null> 'orders'",
                                "GetForeignKeys <null> <null> 'orders' '' <null> 'orders'",
                                "GetStatistics <null> <null> 'orders' 99 7",
                                "GetSpecialColumns 2 <null> <null> 'orders' 42 3",
                                "GetProcedureColumns <null> '%' 'orders' <null>",
                                "GetProcedures <null> <null> 'orders'",
                                "GetTablePrivileges <null> <null> 'orders'",
                                "GetColumnPrivileges <null> <null> 'orders' '%'",
                            }));
  // Ten catalog calls ran on one statement with no close in between, and the result of the last
  // can still be fetched.
  EXPECT_EQ(FetchCatalogValue(), 7);
}

TEST_F(CatalogTest, NegativeNameLengthsFailBeforeTheSlot) {
  auto orders = Wide("orders");
  // A null pointer does not excuse its length: 5 is accepted with a null name in the test above,
  // while -5 is refused.
  EXPECT_EQ(core::SQLTablesW(stmt, nullptr, -5, nullptr, 0, W(orders), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY090");
  // -1 is not SQL_NTS, which is -3, so it counts as a bad length rather than as a request to look
  // for the terminator.
  EXPECT_EQ(core::SQLProceduresW(stmt, nullptr, 0, nullptr, 0, W(orders), -1), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY090");
  EXPECT_TRUE(CatalogCalls().empty());
}

TEST_F(CatalogTest, CatalogResultReplacesAnOpenCursorAndUnprepares) {
  auto sql = Wide("FAKE ROWS 3");
  ASSERT_EQ(core::SQLPrepareW(stmt, W(sql), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  ASSERT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(core::SQLGetTypeInfoW(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  // The catalog call closes the open three-row cursor itself; the application did not call any
  // close function.
  EXPECT_EQ(fake::CurrentJournal().result_closes, 1);
  SQLSMALLINT columns = 0;
  EXPECT_EQ(core::SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(FetchCatalogValue(), 7);
  EXPECT_EQ(core::SQLFetch(stmt), SQL_NO_DATA);
  // The catalog call has also discarded the prepared "FAKE ROWS 3", so there is nothing left to
  // execute and the state is HY010, a function sequence error.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY010");
}

TEST_F(CatalogTest, FailingCatalogCallKeepsThePreparedTextButNoCursor) {
  auto sql = Wide("FAKE ROWS 2");
  ASSERT_EQ(core::SQLPrepareW(stmt, W(sql), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  // Set after the execute, so that the failure hits a statement which has both a prepared text and
  // an open cursor.
  fake::CurrentScript().catalog_fails = true;
  EXPECT_EQ(core::SQLGetTypeInfoW(stmt, SQL_ALL_TYPES), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY000");
  // The old cursor is gone although the catalog call failed, so a fetch reports 24000.
  EXPECT_EQ(core::SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "24000");
  // Unlike after a successful catalog call, the prepared text survives and can be executed without
  // another prepare.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
}

TEST_F(CatalogTest, RefusedWhileAnAsynchronousExecutionRuns) {
  fake::CurrentScript().columns = {{"n"}};
  fake::CurrentScript().polls_before_done = 2;
  // Integer attributes travel in the pointer argument itself, so the cast passes the value 1, not
  // an address.
  ASSERT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("SELECT n"), SQL_STILL_EXECUTING);
  EXPECT_EQ(core::SQLGetTypeInfoW(stmt, SQL_ALL_TYPES), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY010");
  EXPECT_TRUE(CatalogCalls().empty());
  // The refused catalog call leaves the running execution alone. With polls_before_done at 2, this
  // second ExecDirect still answers SQL_STILL_EXECUTING and the third one completes.
  EXPECT_EQ(ExecDirect("SELECT n"), SQL_STILL_EXECUTING);
  EXPECT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
}

// Does without the fixture because the version has to be set on the environment before the
// connection is allocated. It therefore resets the fake and frees its handles itself.
TEST(CatalogVersionTest, Odbc2ConnectionsReachTheV2Slots) {
  auto table = Wide("t");
  for (intptr_t version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
    // Empties the journal, so that the comparison at the end of the round sees the calls of this
    // version alone.
    fake::Reset();
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    core::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The version the connection was allocated under stays.
    const intptr_t other = version == SQL_OV_ODBC2 ? SQL_OV_ODBC3 : SQL_OV_ODBC2;
    // Switches the environment to the other version after the allocation. The expected slots still
    // follow `version`, so reading the environment's current value at call time would fail the
    // test.
    core::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(other), 0);
    auto connection_string = Wide("Driver=d;Host=h");
    ASSERT_EQ(core::SQLDriverConnectW(dbc, nullptr, W(connection_string), SQL_NTS, nullptr, 0, nullptr, 0),
              SQL_SUCCESS);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    EXPECT_EQ(core::SQLGetTypeInfoW(stmt, SQL_TYPE_TIMESTAMP), SQL_SUCCESS);
    EXPECT_EQ(core::SQLTablesW(stmt, nullptr, 0, nullptr, 0, W(table), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(core::SQLColumnsW(stmt, nullptr, 0, nullptr, 0, W(table), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    const std::string slot = version == SQL_OV_ODBC2 ? "_V2" : "_V3";
    EXPECT_EQ(fake::CurrentJournal().catalog_calls,
              (std::vector<std::string>{"GetTypeInfo" + slot + " 93", "GetTables" + slot + " <null> <null> 't' <null>",
                                        "GetColumns" + slot + " <null> <null> 't' <null>"}));
    // Handles go in reverse order of allocation, with the disconnect between statement and
    // connection, because a connection must be closed before it is freed.
    core::SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    core::SQLDisconnect(dbc);
    core::SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    core::SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
}

TEST_F(CatalogTest, NativeSqlCopiesWhatFitsAndReportsTheFullLength) {
  const std::string text = "SELECT 1";  // the fake driver translates nothing
  const SQLINTEGER length = static_cast<SQLINTEGER>(text.size());
  auto in = Wide(text);
  struct Case {
    bool with_buffer;
    SQLINTEGER buffer_length;
    SQLRETURN rc;
    std::string written;
  };
  // Buffer lengths count characters including the terminator. For the 8 characters of "SELECT 1",
  // 9 holds everything, 8 leaves room for the 7 of "SELECT " and gives 01004, and 0 writes nothing
  // but still warns. Without a buffer the call just asks for the length and succeeds.
  for (const Case& c : {Case{false, 0, SQL_SUCCESS, ""}, Case{true, 0, SQL_SUCCESS_WITH_INFO, "untouched"},
                        Case{true, length + 1, SQL_SUCCESS, text},
                        Case{true, length, SQL_SUCCESS_WITH_INFO, text.substr(0, text.size() - 1)}}) {
    std::vector<uint8_t> out = Wide("untouched");
    // The zero padding keeps the text terminated when it is read back, whether or not the call
    // wrote to it.
    out.resize(64, 0);
    SQLINTEGER reported = -1;
    EXPECT_EQ(core::SQLNativeSqlW(dbc, W(in), SQL_NTS, c.with_buffer ? W(out) : nullptr, c.buffer_length, &reported),
              c.rc)
        << c.buffer_length;
    // The full length is reported in all four cases, so an application can size its buffer from a
    // truncated call.
    EXPECT_EQ(reported, length);
    if (c.with_buffer) EXPECT_EQ(ODBC::SqlWcharToString(W(out)), c.written) << c.buffer_length;
    if (c.rc == SQL_SUCCESS_WITH_INFO) EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "01004");
  }
}

TEST_F(CatalogTest, NativeSqlLengthRules) {
  // Filled with 0xFF so that reading back an empty string proves the terminator was written.
  std::vector<uint8_t> out(64, 0xFF);
  SQLINTEGER reported = -1;
  // A null input counts as empty text, not as an error, even with SQL_NTS.
  EXPECT_EQ(core::SQLNativeSqlW(dbc, nullptr, SQL_NTS, W(out), 16, &reported), SQL_SUCCESS);
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(ODBC::SqlWcharToString(W(out)), "");
  auto in = Wide("SELECT 12");
  // The count of 8 wins over the terminator further on, so the final 2 of "SELECT 12" is left out.
  EXPECT_EQ(core::SQLNativeSqlW(dbc, W(in), 8, W(out), 16, &reported), SQL_SUCCESS);
  EXPECT_EQ(ODBC::SqlWcharToString(W(out)), "SELECT 1");
  EXPECT_EQ(core::SQLNativeSqlW(dbc, W(in), -5, W(out), 16, &reported), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY090");
  // A negative buffer length must fail before anything is written, so the whole pattern is
  // compared afterwards.
  std::vector<uint8_t> untouched(64, 0xAB);
  EXPECT_EQ(core::SQLNativeSqlW(dbc, W(in), SQL_NTS, W(untouched), -1, &reported), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY090");
  EXPECT_EQ(untouched, std::vector<uint8_t>(64, 0xAB));
}

}  // namespace
