/*
 * Exercises the statement-level ODBC entry points against the fake driver and checks return codes,
 * SQLSTATEs, message text and the buffers written. A StatementTest case scripts columns and rows
 * in the fake where it needs them, sets statement attributes, executes, binds and fetches, and
 * reads the outcome back through the diagnostics helpers. The attribute buffers and bound columns
 * are locals of the test body, and the driver writes into them during later fetches. The last test
 * builds its own handles, because it repeats one run under ODBC 2 and ODBC 3.
 */
#include "api_fixture.h"

namespace {

using namespace testing_support;

// Starts each test with a connected dbc and an allocated stmt, both released by the base class's
// TearDown.
class StatementTest : public ApiTest {
 protected:
  void SetUp() override {
    // Has to run first: it resets the fake and allocates the env and dbc that the connect step
    // uses.
    ApiTest::SetUp();
    ConnectAndAllocStatement();
  }

  // A one-column integer result of `rows` rows (values 1..rows).
  void ScriptRows(int rows) {
    // Bound by reference so that the edits reach the fake's own script, which the next execution
    // answers from.
    auto& script = fake::CurrentScript();
    script.columns = {{"n", SQL_INTEGER, 10, 0}};
    // Cleared first, so a second call replaces the rows instead of adding to them.
    script.rows.clear();
    for (int i = 1; i <= rows; ++i) script.rows.push_back({i});
  }
};

// Reads the defaults of an untouched statement, then tries a table of writes on that same
// statement. The writes run in order and accepted ones persist, which is why the timeout can be
// read back after the loop.
TEST_F(StatementTest, AttributeDefaultsAndRules) {
  struct Read {
    SQLINTEGER attribute;
    SQLULEN expected;
  };
  for (const Read& r : {Read{SQL_ATTR_ROW_ARRAY_SIZE, 1}, Read{SQL_ROWSET_SIZE, 1}, Read{SQL_ATTR_MAX_ROWS, 0},
                        Read{SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY}, Read{SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON},
                        Read{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY}}) {
    // Starts at 99, a value no entry expects, so a getter that reports success without writing is
    // caught.
    SQLULEN value = 99;
    EXPECT_EQ(core::SQLGetStmtAttrW(stmt, r.attribute, &value, 0, nullptr), SQL_SUCCESS) << r.attribute;
    EXPECT_EQ(value, r.expected) << r.attribute;
  }
  // An empty state means the call must leave no diagnostic record, as FirstState returns an empty
  // string then.
  struct Write {
    SQLINTEGER attribute;
    uintptr_t value;
    SQLRETURN rc;
    const char* state;
  };
  // The table covers the different outcomes of a write. Cursor type 3 is accepted with 01S02, the
  // state for a substituted option value, while type 4 is refused with HY024 as invalid.
  // Concurrency 2 is a feature not offered (HYC00). Attribute 13 and the read-only row number both
  // give HY092, and the implementation row descriptor cannot be assigned (HY017). The status
  // pointer 8 is merely stored; nothing is fetched in this test, so it is never written through.
  for (const Write& w : {Write{SQL_ATTR_CURSOR_TYPE, 3, SQL_SUCCESS_WITH_INFO, "01S02"},
                         Write{SQL_ATTR_CURSOR_TYPE, 4, SQL_ERROR, "HY024"},
                         Write{SQL_ATTR_CONCURRENCY, 2, SQL_ERROR, "HYC00"},
                         Write{SQL_ATTR_SIMULATE_CURSOR, 2, SQL_SUCCESS, ""},
                         Write{SQL_ATTR_ASYNC_ENABLE, 2, SQL_ERROR, "HY024"},
                         Write{SQL_ATTR_QUERY_TIMEOUT, 10000000000ULL, SQL_SUCCESS_WITH_INFO, "01S02"},
                         Write{13, 0, SQL_ERROR, "HY092"}, Write{SQL_ATTR_ROW_NUMBER, 5, SQL_ERROR, "HY092"},
                         Write{SQL_ATTR_ROW_STATUS_PTR, 8, SQL_SUCCESS, ""},
                         Write{SQL_ATTR_IMP_ROW_DESC, 0, SQL_ERROR, "HY017"}}) {
    EXPECT_EQ(core::SQLSetStmtAttrW(stmt, w.attribute, reinterpret_cast<SQLPOINTER>(w.value), 0), w.rc)
        << w.attribute;
    // Also shows that each call drops the records of the one before: the SIMULATE_CURSOR write
    // follows a refused write and must still leave no state.
    EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), w.state) << w.attribute;
  }
  SQLULEN timeout = 0;
  EXPECT_EQ(core::SQLGetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
  // The requested 10000000000 seconds were cut to 9223372036, the whole seconds that fit in a
  // signed 64-bit count of nanoseconds.
  EXPECT_EQ(timeout, 9223372036u);
  // This attribute could be written above, but reading it is refused.
  EXPECT_EQ(core::SQLGetStmtAttrW(stmt, SQL_ATTR_SIMULATE_CURSOR, &timeout, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(core::SQLGetStmtAttrW(stmt, 13, &timeout, 0, nullptr), SQL_ERROR);
  // The message carries the native code 100 in parentheses and names the offending attribute
  // number.
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_STMT, stmt)[0].message,
            "[Quorvantel][Quorvantel ODBC Driver] (100) Invalid statement attribute: 13");
}

// Offers SQL_ATTR_APP_ROW_DESC a series of handles, then follows an explicit descriptor through
// assignment, use and release.
TEST_F(StatementTest, ApplicationDescriptorAssignment) {
  SQLHDESC explicit_desc = nullptr;
  ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc), SQL_SUCCESS);
  // The implicit handles are read before anything is assigned, because later reads return
  // whichever descriptor is current.
  SQLHDESC implicit_ard = nullptr;
  SQLHDESC implicit_apd = nullptr;
  core::SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &implicit_ard, 0, nullptr);
  core::SQLGetStmtAttrW(stmt, SQL_ATTR_APP_PARAM_DESC, &implicit_apd, 0, nullptr);
  // Foreign pointers and another role's implicit descriptor are refused, never dereferenced.
  int not_a_descriptor = 0;
  EXPECT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &not_a_descriptor, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY017");
  EXPECT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, implicit_apd, 0), SQL_ERROR);
  // Assigning the statement's own implicit row descriptor is allowed, even when it is already the
  // current one.
  EXPECT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, implicit_ard, 0), SQL_SUCCESS);

  ASSERT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, explicit_desc, 0), SQL_SUCCESS);
  // The row array size lives in the current application row descriptor, so 7 set through the
  // statement must show up in explicit_desc. Record number 0 below addresses the descriptor's
  // header.
  ASSERT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
  SQLULEN size = 0;
  core::SQLGetDescFieldW(explicit_desc, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr);
  EXPECT_EQ(size, 7u);
  // Freeing the explicit descriptor sends the statement back to its own.
  EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc), SQL_SUCCESS);
  SQLHDESC current = nullptr;
  core::SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &current, 0, nullptr);
  EXPECT_EQ(current, implicit_ard);
  SQLHDESC ird = nullptr;
  core::SQLGetStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
  // An implementation descriptor cannot take the application role, even though it belongs to this
  // same statement.
  EXPECT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, ird, 0), SQL_ERROR);
}

// Reads five rows in rowsets of two, so the last rowset is only partly filled, then checks the row
// number and the cursor state around closing.
TEST_F(StatementTest, RowsetFetchingAndEnd) {
  ScriptRows(5);
  SQLINTEGER values[2] = {};
  SQLLEN indicators[2] = {};
  SQLUSMALLINT status[2] = {};
  SQLULEN fetched = 99;
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  // Nothing has been executed yet, so there is no open cursor to fetch from and the state is
  // 24000.
  EXPECT_EQ(core::SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "24000");
  ASSERT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
  // The length of 100 is not a stride. ODBC ignores the buffer length for fixed-size C types, so
  // rows land sizeof(SQLINTEGER) apart; a step of 100 bytes would write past the two-element
  // array.
  ASSERT_EQ(core::SQLBindCol(stmt, 1, SQL_C_SLONG, values, 100, indicators), SQL_SUCCESS);
  struct Step {
    SQLRETURN rc;
    SQLULEN fetched;
    SQLINTEGER first;
    SQLUSMALLINT second_status;
  };
  // The fetches deliver 1 and 2, then 3 and 4, then 5 alone, then nothing. The final one sets the
  // count to 0 but leaves values[0] at 5, since no row overwrites it.
  for (const Step& step : {Step{SQL_SUCCESS, 2, 1, SQL_ROW_SUCCESS}, Step{SQL_SUCCESS, 2, 3, SQL_ROW_SUCCESS},
                           Step{SQL_SUCCESS, 1, 5, SQL_ROW_NOROW}, Step{SQL_NO_DATA, 0, 5, SQL_ROW_NOROW}}) {
    EXPECT_EQ(core::SQLFetch(stmt), step.rc);
    EXPECT_EQ(fetched, step.fetched);
    EXPECT_EQ(values[0], step.first);
    EXPECT_EQ(status[1], step.second_status);
  }
  SQLULEN row_number = 0;
  core::SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_NUMBER, &row_number, 0, nullptr);
  // Running into the end does not move the position: the last row fetched is still row 5.
  EXPECT_EQ(row_number, 5u);
  EXPECT_EQ(core::SQLCloseCursor(stmt), SQL_SUCCESS);
  // The first close ended the cursor, so a second one has nothing to close and fails. The row
  // number read afterwards falls back to 0.
  EXPECT_EQ(core::SQLCloseCursor(stmt), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "24000");
  core::SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_NUMBER, &row_number, 0, nullptr);
  EXPECT_EQ(row_number, 0u);
}

// SQLExtendedFetch takes its rowset size from SQL_ROWSET_SIZE and its status array from its
// argument, while SQLFetch on the same cursor goes by the row array size.
TEST_F(StatementTest, ExtendedFetchUsesRowsetSize) {
  ScriptRows(3);
  SQLINTEGER values[2] = {};
  SQLUSMALLINT own_status[2] = {};
  // Preset to 7, which is none of the ODBC row status codes, so any write to the array would show.
  SQLUSMALLINT statement_status[2] = {7, 7};
  SQLULEN count = 0;
  SQLULEN statement_count = 0;
  core::SQLSetStmtAttrW(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, statement_status, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &statement_count, 0);
  ASSERT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
  core::SQLBindCol(stmt, 1, SQL_C_SLONG, values, 0, nullptr);
  EXPECT_EQ(core::SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, own_status), SQL_SUCCESS);
  EXPECT_EQ(count, 2u);
  // The count goes to both places, the call's own argument and the pointer set on the statement.
  EXPECT_EQ(statement_count, 2u);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(own_status[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(statement_status[0], 7);  // its own status array took the statuses
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);  // SQLFetch keeps the row array size of 1
  // Rows 1 and 2 are already consumed, so this fetch brings the third and last row alone.
  EXPECT_EQ(statement_count, 1u);
}

// Ten rows under a cap of 3, read two at a time, give counts of 2 and 1 and then no data: the cap
// also cuts a rowset in the middle.
TEST_F(StatementTest, MaxRowsCapsTheResult) {
  ScriptRows(10);
  SQLINTEGER values[2] = {};
  SQLULEN fetched = 0;
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  ASSERT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
  core::SQLBindCol(stmt, 1, SQL_C_SLONG, values, 0, nullptr);
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(core::SQLFetch(stmt), SQL_NO_DATA);
}

// Changes the cap while the cursor is open. Each fetch must compare the current cap with the rows
// already delivered, not with a limit remembered from execution.
TEST_F(StatementTest, MaxRowsLoweredBelowTheRowsFetchedEndsTheResult) {
  ScriptRows(10);
  SQLINTEGER values[2] = {};
  SQLUSMALLINT status[2] = {7, 7};
  SQLULEN fetched = 99;
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  ASSERT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
  core::SQLBindCol(stmt, 1, SQL_C_SLONG, values, 0, nullptr);
  // The rowset size is still 1 here, so five fetches leave the cursor after row 5.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  // A cap of 3 lies below the five rows delivered and a cap of 5 equals them; neither leaves a
  // row. Subtracting blindly in unsigned arithmetic would turn 3 - 5 into a huge remainder.
  for (SQLULEN max_rows : {3, 5}) {
    core::SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(max_rows), 0);
    EXPECT_EQ(core::SQLFetch(stmt), SQL_NO_DATA) << max_rows;
    // A fetch that finds no row still writes its outputs: the count becomes 0 and the status of
    // each rowset slot says no row.
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(status[0], SQL_ROW_NOROW);
    EXPECT_EQ(status[1], SQL_ROW_NOROW);
  }
  // Raised again, the cap leaves room for one more row; the rest of the rowset has no row.
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(6), 0);
  // Six allowed minus five delivered leaves one row, so row 6 arrives in the first slot. The
  // earlier SQL_NO_DATA did not finish the cursor for good.
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(values[0], 6);
  EXPECT_EQ(status[1], SQL_ROW_NOROW);
}

// Fetches a BIGINT column into 32-bit integers. Row 2 holds 5000000000, above the limit of
// 2147483647, so it alone fails with 22003.
TEST_F(StatementTest, ACellThatDoesNotConvertFailsOnlyItsRow) {
  auto& script = fake::CurrentScript();
  script.columns = {{"n", SQL_BIGINT, 19, 0}};
  script.rows = {{7}, {5000000000}, {-7}, {8}};
  SQLINTEGER values[3] = {};
  SQLUSMALLINT status[3] = {};
  SQLULEN fetched = 0;
  // Returns the row attached to diagnostic record 1, counted from 1.
  auto row_number_of_first_record = [&] {
    SQLLEN row = 0;
    EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
    return row;
  };
  // A rowset of three: the bad row is marked and named, the others are delivered.
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  ASSERT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
  core::SQLBindCol(stmt, 1, SQL_C_SLONG, values, 0, nullptr);
  // With good rows beside the bad one the call reports SQL_SUCCESS_WITH_INFO, not SQL_ERROR, and
  // the fetched count includes the failed row.
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ((std::vector<SQLUSMALLINT>{status[0], status[1], status[2]}),
            (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_ERROR, SQL_ROW_SUCCESS}));
  EXPECT_EQ(values[0], 7);
  EXPECT_EQ(values[2], -7);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "22003");
  EXPECT_EQ(row_number_of_first_record(), 2);
  SQLINTEGER column = 0;
  core::SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
  EXPECT_EQ(column, 1);
  // The first rowset used up rows 1 to 3, so this one holds only the 8 and succeeds without a
  // trace of the earlier error.
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(values[0], 8);
  EXPECT_EQ(core::SQLFetch(stmt), SQL_NO_DATA);

  // A rowset of one: the bad row's fetch fails, and the next fetch goes on with the next row.
  ASSERT_EQ(core::SQLCloseCursor(stmt), SQL_SUCCESS);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  // Closing the cursor kept the column binding and the statement attributes, so nothing is bound
  // again. Executing again starts from the first scripted row.
  ASSERT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
  struct Step {
    SQLRETURN rc;
    SQLINTEGER value;
  };
  // The same four rows one by one: 7, then the failing row, then -7 and 8. A rowset made up only
  // of a failed row returns SQL_ERROR.
  for (const Step& step : {Step{SQL_SUCCESS, 7}, Step{SQL_ERROR, 0}, Step{SQL_SUCCESS, -7}, Step{SQL_SUCCESS, 8}}) {
    // Zeroed before every fetch, so the 0 expected at the failed step proves that its buffer was
    // left alone, not that it kept the 7 from the step before.
    values[0] = 0;
    EXPECT_EQ(core::SQLFetch(stmt), step.rc);
    EXPECT_EQ(values[0], step.value);
    EXPECT_EQ(fetched, 1u);
  }
  EXPECT_EQ(core::SQLFetch(stmt), SQL_NO_DATA);
  SQLULEN row_number = 0;
  core::SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_NUMBER, &row_number, 0, nullptr);
  // The failed row counts towards the position, so after all four rows the number is 4.
  EXPECT_EQ(row_number, 4u);
}

// Follows one statement from unprepared to fetched, checking when columns can be described and how
// SQLGetData and SQLColAttributeW treat valid and invalid arguments.
TEST_F(StatementTest, GetDataAndDescribe) {
  ScriptRows(1);
  // Nothing is prepared yet, so there is no column 1 to describe.
  EXPECT_EQ(core::SQLDescribeColW(stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_STMT, stmt)[0].message,
            "[Quorvantel][Quorvantel ODBC Driver] (100) Invalid descriptor index");
  auto sql = Wide("SELECT n");
  ASSERT_EQ(core::SQLPrepareW(stmt, W(sql), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT columns = 0;
  EXPECT_EQ(core::SQLNumResultCols(stmt, &columns), SQL_SUCCESS);  // from the prepared description
  EXPECT_EQ(columns, 1);
  ASSERT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  ASSERT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  SQLINTEGER value = 0;
  SQLLEN indicator = 0;
  // SQL_C_DEFAULT lets the column's SQL type choose the C type, so an SQL_INTEGER column fills a
  // 32-bit integer.
  EXPECT_EQ(core::SQLGetData(stmt, 1, SQL_C_DEFAULT, &value, 0, &indicator), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  // The value was handed over whole by the first call, so asking for the same column again yields
  // SQL_NO_DATA.
  EXPECT_EQ(core::SQLGetData(stmt, 1, SQL_C_DEFAULT, &value, 0, &indicator), SQL_NO_DATA);
  // Columns count from 1; 0 is the bookmark column in ODBC and is refused with 07009.
  EXPECT_EQ(core::SQLGetData(stmt, 0, SQL_C_SLONG, &value, 0, &indicator), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "07009");
  EXPECT_EQ(core::SQLGetData(stmt, 4, SQL_C_SLONG, &value, 0, &indicator), SQL_ERROR);
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_STMT, stmt)[0].message,
            "[Quorvantel][Quorvantel ODBC Driver] (100) Invalid column index: 4");
  // A negative length is refused with HY090 even for a fixed-size type, where the length is
  // otherwise not used.
  EXPECT_EQ(core::SQLGetData(stmt, 1, SQL_C_SLONG, &value, -1, &indicator), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY090");

  const uint32_t width = core::GetSqlWCharSize();
  // Room for eight units at four bytes each, the widest SQLWCHAR, since the width is only known at
  // run time.
  std::vector<uint8_t> name(8 * 4, 0);
  SQLSMALLINT name_length = 0;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = 0;
  EXPECT_EQ(core::SQLDescribeColW(stmt, 1, W(name), 8, &name_length, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(FromWide(name.data(), SQL_NTS), "n");
  EXPECT_EQ(name_length, 1);
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  SQLLEN numeric = 0;
  SQLSMALLINT length = 0;
  // The column count belongs to the whole result, so it is asked for with column number 0.
  EXPECT_EQ(core::SQLColAttributeW(stmt, 0, SQL_DESC_COUNT, nullptr, 0, &length, &numeric), SQL_SUCCESS);
  EXPECT_EQ(numeric, 1);
  // A null numeric pointer is accepted, and the length output is still filled in.
  EXPECT_EQ(core::SQLColAttributeW(stmt, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, &length, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(core::SQLColAttributeW(stmt, 1, SQL_COLUMN_NULLABLE, nullptr, 0, &length, &numeric), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY091");
  // A buffer of width bytes holds just the terminator, so the name "n" is truncated. The length
  // reported is that of the full name in bytes, one unit of width bytes, whereas SQLDescribeColW
  // counted it in characters.
  EXPECT_EQ(core::SQLColAttributeW(stmt, 1, SQL_DESC_NAME, name.data(), static_cast<SQLSMALLINT>(width), &length,
                                   nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(width));
}

// An asynchronous call is polled by repeating the same function until it stops returning
// SQL_STILL_EXECUTING; other calls on the statement are refused meanwhile.
TEST_F(StatementTest, AsyncExecutionAndFetch) {
  ScriptRows(1);
  // Two polls pending means the first and second SQLExecDirectW calls report still executing and
  // the third succeeds. The one pending fetch works the same way: the first SQLFetch waits and the
  // second delivers.
  fake::CurrentScript().polls_before_done = 2;
  fake::CurrentScript().pending_fetches = 1;
  ASSERT_EQ(core::SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  EXPECT_EQ(ExecDirect("SELECT n"), SQL_STILL_EXECUTING);
  // Only the function that started the operation may continue it, so SQLExecute gives HY010 and
  // SQLNumResultCols fails as well.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY010");
  SQLSMALLINT columns = 0;
  EXPECT_EQ(core::SQLNumResultCols(stmt, &columns), SQL_ERROR);
  // While the statement runs, the text passed is not used; the call only asks for progress.
  EXPECT_EQ(ExecDirect("ignored text"), SQL_STILL_EXECUTING);
  EXPECT_EQ(ExecDirect("ignored text"), SQL_SUCCESS);
  // One prepared entry after three calls proves that the polls did not submit their own text.
  EXPECT_EQ(fake::CurrentJournal().prepared.size(), 1u);
  SQLINTEGER value = 0;
  core::SQLBindCol(stmt, 1, SQL_C_SLONG, &value, 0, nullptr);
  EXPECT_EQ(core::SQLFetch(stmt), SQL_STILL_EXECUTING);
  SQLULEN count = 0;
  // A fetch begun by SQLFetch cannot be continued by SQLExtendedFetch. The refusal leaves the
  // pending fetch intact, so the next SQLFetch completes it.
  EXPECT_EQ(core::SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &count, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY010");
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  // The cursor only moves forward, so fetching the first row again is an unsupported feature
  // (HYC00), not a sequence error.
  EXPECT_EQ(core::SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HYC00");
}

TEST_F(StatementTest, CursorNamesAndMoreResults) {
  std::vector<uint8_t> name(256, 0);
  SQLSMALLINT length = 0;
  ASSERT_EQ(core::SQLGetCursorNameW(stmt, W(name), 32, &length), SQL_SUCCESS);
  const std::string first = FromWide(name.data(), SQL_NTS);
  // rfind with position 0 looks only at the start, so 0 means the name begins with SQL_CUR.
  EXPECT_EQ(first.rfind("SQL_CUR", 0), 0u);
  // Four units hold three characters and the terminator. The length still reports the full name,
  // so a caller can size a second attempt.
  EXPECT_EQ(core::SQLGetCursorNameW(stmt, W(name), 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(first.size()));
  EXPECT_EQ(FromWide(name.data(), SQL_NTS), first.substr(0, 3));
  auto empty = Wide("");
  EXPECT_EQ(core::SQLSetCursorNameW(stmt, W(empty), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(core::SQLGetCursorNameW(stmt, W(name), 32, &length), SQL_SUCCESS);
  // Setting the empty name succeeded, yet the name read back is a different one from the first.
  EXPECT_NE(FromWide(name.data(), SQL_NTS), first);
  EXPECT_EQ(core::SQLMoreResults(stmt), SQL_NO_DATA);
  // Nothing was prepared on this statement, so there is nothing to execute.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_STMT, stmt)[0].message,
            "[Quorvantel][Quorvantel ODBC Driver] (100) Function sequence error");
  // Cancelling an idle statement succeeds and is still passed on to the fake, which records one
  // cancel.
  EXPECT_EQ(core::SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(fake::CurrentJournal().cancels, 1);
  EXPECT_EQ(core::SQLCancel(nullptr), SQL_INVALID_HANDLE);
}

}  // namespace

namespace {

using namespace testing_support;

// Date and time columns are described with the codes of the connection's ODBC behaviour.
TEST(DescribeColumnsTest, DateTimeCodesFollowTheOdbcVersion) {
  // The whole chain of handles is rebuilt on each pass, because the version belongs to the
  // environment and must be set before the connection is allocated.
  for (intptr_t version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
    fake::Reset();
    fake::CurrentScript().columns = {{"ts", SQL_TYPE_TIMESTAMP, 26, 6}, {"amount", SQL_DECIMAL, 10, 2},
                                     {"label", SQL_VARCHAR, 0, 0}};
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    core::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    auto connection_string = Wide("Driver=d;Host=h");
    ASSERT_EQ(core::SQLDriverConnectW(dbc, nullptr, W(connection_string), SQL_NTS, nullptr, 0, nullptr, 0),
              SQL_SUCCESS);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto sql = Wide("SELECT ts, amount, label");
    ASSERT_EQ(core::SQLExecDirectW(stmt, W(sql), SQL_NTS), SQL_SUCCESS);
    struct Expected {
      SQLUSMALLINT column;
      SQLSMALLINT type;
      SQLULEN size;
      SQLSMALLINT digits;
    };
    const SQLSMALLINT timestamp = version == SQL_OV_ODBC2 ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
    // The timestamp's type code changes with the version, but its size and digits do not. The
    // decimal keeps its scripted 10 and 2, and the VARCHAR scripted with size 0 is reported as
    // 255.
    for (const Expected& e : {Expected{1, timestamp, 255, 26}, Expected{2, SQL_DECIMAL, 10, 2},
                              Expected{3, SQL_VARCHAR, 255, 0}}) {
      // Digits starts at -1 so that the 0 expected for the label column has to be written by the
      // call.
      SQLSMALLINT type = 0, digits = -1;
      SQLULEN size = 0;
      EXPECT_EQ(core::SQLDescribeColW(stmt, e.column, nullptr, 0, nullptr, &type, &size, &digits, nullptr),
                SQL_SUCCESS);
      EXPECT_EQ(type, e.type) << e.column;
      EXPECT_EQ(size, e.size) << e.column;
      EXPECT_EQ(digits, e.digits) << e.column;
    }
    // Released from child to parent, as a connection must be disconnected before it can be freed
    // and an environment must have no connections left.
    core::SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    core::SQLDisconnect(dbc);
    core::SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    core::SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
}

}  // namespace
