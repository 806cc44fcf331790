/*
 * Drives the statement's parameter calls against a scripted data source, from binding and
 * describing to execution, parameter arrays and data supplied at execution. A test puts the
 * source's answers into fake::CurrentScript(), binds its own buffers, executes, and then compares
 * what the application sees (return codes, status arrays, diagnostics) with what reached the
 * source, as kept in fake::CurrentJournal(). Executions are numbered from 0 and the number keeps
 * running across SQLExecute calls within a test, so scripted failures have to be chosen with the
 * earlier runs counted in. Bindings and statement attributes also stay in force from one execution
 * to the next, and several tests build on that.
 */
#include "api_fixture.h"
#include "handles/parameter_addressing.h"

namespace {

using namespace testing_support;
namespace qo = quorvantel::odbc;

// Fixture whose tests start connected and with an allocated statement; its helpers all work on
// that one stmt.
class ParametersTest : public ApiTest {
 protected:
  void SetUp() override {
    // The override replaces the base class's SetUp, which GoogleTest does not run by itself, so it
    // has to be called here.
    ApiTest::SetUp();
    ConnectAndAllocStatement();
  }
  // The wide text is a local that is gone on return, while the tests execute later, so they depend
  // on the statement keeping its own copy of the SQL.
  SQLRETURN Prepare(const std::string& sql) {
    auto wide = Wide(sql);
    return core::SQLPrepareW(stmt, W(wide), SQL_NTS);
  }
  // SQL_DIAG_ROW_NUMBER of each diagnostic record, in record order.
  std::vector<SQLLEN> DiagRowNumbers() {
    std::vector<SQLLEN> rows;
    // Records count from 1 and the loop has no other bound than the first answer that is not
    // SQL_SUCCESS. An error would therefore shorten the list silently, which is why callers
    // compare the whole vector or its size.
    for (SQLSMALLINT record = 1;; ++record) {
      SQLLEN row = 0;
      if (core::SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, record, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr) != SQL_SUCCESS) {
        return rows;
      }
      rows.push_back(row);
    }
  }
  // SQLRowCount's answer, checked against SQL_DIAG_ROW_COUNT of the same call's diagnostics.
  SQLLEN RowCount() {
    // The diagnostic field has to be read first: SQLRowCount is itself an ODBC call that starts a
    // fresh diagnostic area, while the diagnostic functions leave it alone. Record 0 addresses the
    // header, where the row count lives.
    SQLLEN diag_count = 0;
    EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &diag_count, 0, nullptr),
              SQL_SUCCESS);
    SQLLEN count = 0;
    EXPECT_EQ(core::SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(diag_count, count);
    return count;
  }
};

TEST(ParameterAddressingTest, Offsets) {
  struct Case {
    uint64_t bind_type, base, row, element, expected;
  };
  // A bind type of 0 means column-wise, so a row steps by the element size: 0 + 3 * 8 = 24 and 16
  // + 2 * 8 = 32. Any other bind type is itself the row stride and the element size drops out: 0 +
  // 3 * 24 = 72 and 16 + 2 * 24 = 64.
  for (const Case& c : {Case{0, 0, 3, 8, 24}, Case{24, 0, 3, 8, 72}, Case{0, 16, 2, 8, 32}, Case{24, 16, 2, 8, 64}}) {
    EXPECT_EQ(qo::ParamRowOffset(c.bind_type, c.base, c.row, c.element), c.expected);
  }
  // The buffer length of 100 has no say for a fixed-width C type: 3 rows * 4 bytes = 12. For
  // character data it is the step, 3 * 20 = 60, and row-wise binding overrides both, 8 + 3 * 24 =
  // 80.
  EXPECT_EQ(qo::ResolveValueBufferOffset(SQL_C_SLONG, SQL_INTEGER, 100, 0, 0, 3), 12u);  // fixed width
  EXPECT_EQ(qo::ResolveValueBufferOffset(SQL_C_CHAR, SQL_VARCHAR, 20, 0, 0, 3), 60u);    // buffer length
  EXPECT_EQ(qo::ResolveValueBufferOffset(SQL_C_SLONG, SQL_INTEGER, 100, 24, 8, 3), 80u); // row-wise
  // With the flag true the first count stands although the second is larger; with it false the
  // same numbers give 3.
  EXPECT_EQ(qo::ResolveParameterCount(2, 3, 1, true), 2u);
  EXPECT_EQ(qo::ResolveParameterCount(2, 3, 1, false), 3u);
  // A failure must not carry a warning-class or empty state, so both turn into HY000; a real error
  // state passes through unchanged.
  EXPECT_EQ(qo::ForceErrorSqlState("01004"), "HY000");
  EXPECT_EQ(qo::ForceErrorSqlState(""), "HY000");
  EXPECT_EQ(qo::ForceErrorSqlState("42000"), "42000");
}

TEST_F(ParametersTest, BindingRulesAndMarkerCount) {
  SQLINTEGER value = 5;
  // Each refused binding breaks one rule: parameter numbers start at 1, only input parameters are
  // supported, and a buffer length may not be negative.
  EXPECT_EQ(core::SQLBindParameter(stmt, 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "07009");
  EXPECT_EQ(core::SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, nullptr),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HYC00");
  EXPECT_EQ(core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, &value, -1, nullptr),
            SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY090");
  ASSERT_EQ(core::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_DECIMAL, 12, 3, &value, 0, nullptr),
            SQL_SUCCESS);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // Nothing is prepared yet, so this answer can only come from the binding: the declared size 12
  // and scale 3 come back as given.
  EXPECT_EQ(core::SQLDescribeParam(stmt, 2, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(digits, 3);
  // Unbound and undescribed: wide text of unknown length.
  EXPECT_EQ(core::SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
  // The refused attempts on parameter 1 above left no binding behind, otherwise SQL_INTEGER or
  // SQL_VARCHAR could show up here.
  EXPECT_EQ(type, SQL_WVARCHAR);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(digits, 6);
  EXPECT_EQ(nullable, SQL_NULLABLE_UNKNOWN);

  // Three markers, one bound as parameter 2: parameters 1 and 3 travel as NULL.
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, ?, ?)"), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  EXPECT_EQ(core::SQLNumParams(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  // The journal holds one list per execution, indexed from 0, so values[1] is parameter 2. The
  // integer arrives as text, yet its declared SQL_DECIMAL type travels with it.
  const auto& values = fake::CurrentJournal().values.back();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_FALSE(values[0].has_value());
  EXPECT_EQ(values[1], std::optional<std::string>("5"));
  EXPECT_FALSE(values[2].has_value());
  EXPECT_EQ(fake::CurrentJournal().bound.back()[1].sql_type, SQL_DECIMAL);
}

TEST_F(ParametersTest, DescribeParamAnswersWhatTheDataSourceTellsBeforeBinding) {
  using Described = core::Statement::ParameterDescription;
  // The empty second entry stands for a parameter the source cannot describe. It must fall back to
  // the wide-text default without shifting the entries after it.
  fake::CurrentScript().parameters = {Described{SQL_DECIMAL, 18, 4, 20}, std::nullopt,
                                      Described{SQL_TYPE_TIMESTAMP, 6, 0, 26}, Described{SQL_WVARCHAR, 0, 0, 255},
                                      Described{SQL_DOUBLE, 15, 0, 8}};
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)"), SQL_SUCCESS);
  struct Case {
    SQLUSMALLINT number;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
  };
  // Which member becomes the size depends on the type. Decimal and double report the second one
  // (18 and 15) and not the last (20 and 8); the timestamp reports the last, 26, as size and the
  // second, 6, as digits; text takes its size, 255, from the last. Parameter 6 lies past the
  // described list and gets the same default as the undescribed parameter 2.
  for (const Case& c : {Case{1, SQL_DECIMAL, 18, 4}, Case{2, SQL_WVARCHAR, 0, 6}, Case{3, SQL_TYPE_TIMESTAMP, 26, 6},
                        Case{4, SQL_WVARCHAR, 255, 0}, Case{5, SQL_DOUBLE, 15, 0}, Case{6, SQL_WVARCHAR, 0, 6}}) {
    // Starting digits at -1 tells a reported 0 from an output that was not written, which matters
    // for parameters 4 and 5.
    SQLSMALLINT type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(core::SQLDescribeParam(stmt, c.number, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, c.type) << c.number;
    EXPECT_EQ(size, c.size) << c.number;
    EXPECT_EQ(digits, c.digits) << c.number;
    EXPECT_EQ(nullable, SQL_NULLABLE_UNKNOWN);
  }
  // Once bound, the application's own declaration is the answer.
  SQLINTEGER value = 5;
  ASSERT_EQ(core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, 0, nullptr),
            SQL_SUCCESS);
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  // Outputs the caller does not want may be null.
  EXPECT_EQ(core::SQLDescribeParam(stmt, 1, &type, &size, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_INTEGER);
  EXPECT_EQ(size, 10u);
}

TEST_F(ParametersTest, ColumnWiseArrayWithFailures) {
  // The bind type is left at its default, column-wise, so values and indicators are two separate
  // arrays, each stepped by its own element size.
  SQLINTEGER values[3] = {10, 20, 30};
  SQLLEN indicators[3] = {4, SQL_NULL_DATA, 4};
  SQLUSMALLINT status[3] = {};
  SQLULEN processed = 0;
  // The set size is an integer attribute, so the number itself travels in the pointer argument.
  // The status and processed attributes are real addresses written during SQLExecute, so those
  // variables must outlive every execution that uses them.
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  ASSERT_EQ(core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, indicators),
            SQL_SUCCESS);
  // Execution 1 is the second row of this first run, the same row whose indicator says NULL.
  fake::CurrentScript().failing_executions = {1};
  fake::CurrentScript().update_count = 2;  // each row that runs
  EXPECT_EQ(core::SQLExecute(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_ERROR);
  EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
  // A failed row counts as processed too.
  EXPECT_EQ(processed, 3u);
  auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "01S01");
  // The message counts rows from 0 while SQL_DIAG_ROW_NUMBER counts from 1, so row 1 here and row
  // 2 below are the same row.
  EXPECT_NE(records[0].message.find("Parameter-set row 1 failed [22018/7]: execution 1 failed"), std::string::npos);
  EXPECT_EQ(DiagRowNumbers(), std::vector<SQLLEN>{2});  // the failed row, 1-based
  EXPECT_EQ(RowCount(), 4);                             // the two rows that ran, not the last one's count
  const auto& journal = fake::CurrentJournal().values;
  // The failed row's values are journaled as well, hence three entries and not two.
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[0][0], std::optional<std::string>("10"));
  EXPECT_FALSE(journal[1][0].has_value());
  EXPECT_EQ(journal[2][0], std::optional<std::string>("30"));

  // The first run used executions 0 to 2, so 3, 4 and 5 are all three rows of this one. With no
  // row left that succeeded, the result changes from SQL_SUCCESS_WITH_INFO to SQL_ERROR.
  fake::CurrentScript().failing_executions = {3, 4, 5};
  fake::CurrentScript().failure_state = "01000";
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
  // One summary record comes first and belongs to no row, followed by one record for each failed
  // row. The summary's state is replaced, but its message still shows the 01000 the source gave.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].state, "HY000");  // a warning-class state never reports a failed batch
  EXPECT_NE(records[0].message.find("All 3 parameter-set row(s) failed; last error [01000/7]"), std::string::npos);
  EXPECT_EQ(DiagRowNumbers(), (std::vector<SQLLEN>{SQL_NO_ROW_NUMBER, 1, 2, 3}));
  EXPECT_EQ(RowCount(), -1);  // no row ran to a count

  // The bound arrays hold only three elements, so the test relies on the size being refused before
  // any row is read.
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(65536), 0);
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  EXPECT_NE(ReadDiagnostics(SQL_HANDLE_STMT, stmt)[0].message.find(
                "SQL_ATTR_PARAMSET_SIZE 65536 exceeds the maximum of 65535"),
            std::string::npos);
}

TEST_F(ParametersTest, SingleExecutionRowCount) {
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  fake::CurrentScript().update_count = 5;
  ASSERT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(RowCount(), 5);
  // A count of -1 means unknown and has to replace the 5 of the previous execution.
  fake::CurrentScript().update_count = -1;
  ASSERT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(RowCount(), -1);
}

// SQL_PARAM_ARRAY_SELECTS is SQL_PAS_NO_SELECT: a query with a parameter array is refused, before it
// runs when its text shows it, after its first row otherwise; either way no result set is left, and
// a row that ran is reported as run.
TEST_F(ParametersTest, QueryWithParameterArrayIsRefused) {
  SQLINTEGER values[3] = {1, 2, 3};
  SQLUSMALLINT status[3] = {};
  SQLULEN processed = 0;
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  // With columns scripted, the fake answers with a result set whatever the SQL text is; that is
  // how the INSERT further down comes to return one.
  fake::CurrentScript().columns = {{"a"}};
  fake::CurrentScript().rows = {{1}};
  ASSERT_EQ(Prepare("SELECT ?"), SQL_SUCCESS);
  ASSERT_EQ(core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "HYC00");
  EXPECT_NE(records[0].message.find("cannot be executed with a parameter array"), std::string::npos);
  // Refused on its text alone, so nothing reached the data source.
  EXPECT_EQ(fake::CurrentJournal().executions, 0u);

  // A query its leading keywords do not tell (as INSERT ... RETURNING): its first row ran.
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?) RETURNING a"), SQL_SUCCESS);
  // No new SQLBindParameter is needed: the binding made for the SELECT survives the second
  // prepare.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "HYC00");
  EXPECT_NE(records[0].message.find("parameter-set row 0 ran and answered with one, and the rows after it did not run"),
            std::string::npos)
      << records[0].message;
  EXPECT_EQ(fake::CurrentJournal().executions, 1u);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
  EXPECT_EQ(status[2], SQL_PARAM_UNUSED);
  EXPECT_EQ(processed, 1u);
  // A failed row before it stays failed; the row that ran does not.
  fake::CurrentScript().failing_executions = {1};
  // One execution has run so far, so execution 1 is row 0 of this run and fails. Row 1 then runs
  // as execution 2 and answers with a result set, which stops the batch before row 2: two rows
  // processed, one unused.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_ERROR);
  records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(records.size(), 2u);
  // The error that ended the call is listed ahead of the 01S01 warning, although the failed row
  // came earlier.
  EXPECT_NE(records[0].message.find("parameter-set row 1 ran"), std::string::npos) << records[0].message;
  EXPECT_EQ(records[1].state, "01S01");
  EXPECT_EQ((std::vector<SQLUSMALLINT>{status[0], status[1], status[2]}),
            (std::vector<SQLUSMALLINT>{SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED}));
  EXPECT_EQ(processed, 2u);
  fake::CurrentScript().failing_executions.clear();
  EXPECT_EQ(core::SQLFetch(stmt), SQL_ERROR);  // its result set is gone
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "24000");

  // One parameter set at a time, the query runs.
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  ASSERT_EQ(Prepare("SELECT ?"), SQL_SUCCESS);
  EXPECT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
}

TEST_F(ParametersTest, RowWiseBindingAndIgnoredRows) {
  // Value and indicator sit in one struct and both step by sizeof(Row), so row 2 is read 2 *
  // sizeof(Row) bytes after rows[0]. Stepping by the 4 bytes of the value would land inside the
  // first struct instead.
  struct Row {
    SQLINTEGER value;
    SQLLEN indicator;
    char pad[12];
  } rows[4] = {{1, 4, {}}, {2, 4, {}}, {3, 4, {}}, {4, 4, {}}};
  SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
  SQLUSMALLINT status[4] = {};
  SQLULEN processed = 0;
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(4), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].value, 0,
                         &rows[0].indicator);
  // Ignored rows are not failures, so the result is plain success. They are not sent, their status
  // is SQL_PARAM_UNUSED, and processed counts the 2 rows that ran, not the 4 in the array.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  const auto& journal = fake::CurrentJournal().values;
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0][0], std::optional<std::string>("1"));
  EXPECT_EQ(journal[1][0], std::optional<std::string>("3"));
  EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
  EXPECT_EQ(processed, 2u);
}

// The exchange has a fixed order: SQLExecute asks for data, SQLParamData hands out the parameter's
// token, SQLPutData delivers pieces, and the next SQLParamData closes the value and runs the
// statement.
TEST_F(ParametersTest, DataAtExecution) {
  char buffer[8] = {};
  SQLLEN indicator = SQL_DATA_AT_EXEC;
  ASSERT_EQ(Prepare("SELECT ?"), SQL_SUCCESS);
  SQLPOINTER token = nullptr;
  EXPECT_EQ(core::SQLPutData(stmt, const_cast<char*>("x"), SQL_NTS), SQL_ERROR);  // nothing asked yet
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY010");
  core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, buffer, 8, &indicator);
  EXPECT_EQ(core::SQLExecute(stmt), SQL_NEED_DATA);
  EXPECT_EQ(core::SQLParamData(stmt, &token), SQL_NEED_DATA);
  // The token is the value pointer given at binding; here the buffer only identifies the
  // parameter, and the data comes through SQLPutData.
  EXPECT_EQ(token, buffer);
  EXPECT_EQ(core::SQLPutData(stmt, const_cast<char*>("ab"), SQL_NTS), SQL_SUCCESS);
  // An empty piece is accepted and adds nothing. The refused SQL_NO_TOTAL piece below adds nothing
  // either and leaves the exchange open, so the value ends up as "ab" + "cd".
  EXPECT_EQ(core::SQLPutData(stmt, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(core::SQLPutData(stmt, const_cast<char*>("cd"), 2), SQL_SUCCESS);
  EXPECT_EQ(core::SQLPutData(stmt, const_cast<char*>("cd"), SQL_NO_TOTAL), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY090");
  EXPECT_EQ(core::SQLParamData(stmt, &token), SQL_SUCCESS);
  EXPECT_EQ(fake::CurrentJournal().values.back()[0], std::optional<std::string>("abcd"));

  // The indicator still says SQL_DATA_AT_EXEC, so a new execution asks for the data again.
  EXPECT_EQ(core::SQLExecute(stmt), SQL_NEED_DATA);
  EXPECT_EQ(core::SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(core::SQLPutData(stmt, nullptr, SQL_NULL_DATA), SQL_SUCCESS);
  // NULL is the whole value, so no piece may follow it; the refusal leaves the NULL in place.
  EXPECT_EQ(core::SQLPutData(stmt, const_cast<char*>("z"), 1), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY090");
  EXPECT_EQ(core::SQLParamData(stmt, &token), SQL_SUCCESS);
  EXPECT_FALSE(fake::CurrentJournal().values.back()[0].has_value());
  // The exchange ended with the execution, so there is no parameter left to hand out.
  EXPECT_EQ(core::SQLParamData(stmt, &token), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY010");
}

TEST_F(ParametersTest, TerminatedTextIsMeasuredWithinItsBuffer) {
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  char terminated[8] = "xy";
  ASSERT_EQ(Prepare("SELECT ?, ?"), SQL_SUCCESS);
  // A null indicator pointer declares the text as terminated. This buffer has no terminator, so
  // the search must stop at the buffer length of 4; the second one finds its terminator after 2
  // characters.
  core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, unterminated, 4, nullptr);
  core::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, terminated, 8, nullptr);
  ASSERT_EQ(core::SQLExecute(stmt), SQL_SUCCESS);
  const auto& bound = fake::CurrentJournal().bound.back();
  EXPECT_EQ(bound[0].length_or_indicator, 4);
  EXPECT_EQ(bound[1].length_or_indicator, 2);
  EXPECT_EQ(fake::CurrentJournal().values.back()[0], std::optional<std::string>("abcd"));
}

TEST_F(ParametersTest, ShortFixedWidthValueIsRefused) {
  SQLINTEGER value = 0;
  // Announces 4 bytes to come, encoded as a negative indicator (-4 - 100 = -104).
  SQLLEN indicator = SQL_LEN_DATA_AT_EXEC(4);
  ASSERT_EQ(Prepare("SELECT ?"), SQL_SUCCESS);
  core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &value, 0, &indicator);
  ASSERT_EQ(core::SQLExecute(stmt), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(core::SQLParamData(stmt, &token), SQL_NEED_DATA);
  // Two bytes are accepted here because a value may arrive in pieces; only the closing
  // SQLParamData can tell that the 4-byte integer is incomplete.
  ASSERT_EQ(core::SQLPutData(stmt, const_cast<char*>("ab"), 2), SQL_SUCCESS);
  EXPECT_EQ(core::SQLParamData(stmt, &token), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "HY090");
  // The short value was stopped before anything was bound at the source.
  EXPECT_TRUE(fake::CurrentJournal().bound.empty());
}

}  // namespace

namespace {

using namespace testing_support;

// Adds nothing to the fixture; it only gives the limit tests a suite name of their own.
class ParameterArrayLimitsTest : public ParametersTest {};

TEST_F(ParameterArrayLimitsTest, RowWarningsAreCappedAndExecutionRestartsDataAtExecution) {
  std::vector<SQLINTEGER> values(200, 1);
  // SQL_PARAM_SUCCESS is 0, so a zeroed array could not show that the driver wrote the entry; 99
  // can.
  std::vector<SQLUSMALLINT> status(200, 99);
  SQLULEN processed = 0;
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(200), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  ASSERT_EQ(Prepare("INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0, nullptr);
  // Rows 0 to 149 fail and 150 to 199 run, so the batch succeeds in part and the failures exceed
  // the cap on row warnings.
  for (uint64_t i = 0; i < 150; ++i) fake::CurrentScript().failing_executions.insert(i);
  EXPECT_EQ(core::SQLExecute(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(processed, 200u);
  EXPECT_EQ(status[149], SQL_PARAM_ERROR);
  EXPECT_EQ(status[150], SQL_PARAM_SUCCESS);
  const auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
  // 100 row warnings plus one notice. The other 50 failures have no record of their own, so the
  // status array is where an application finds them.
  ASSERT_EQ(records.size(), 101u);
  EXPECT_NE(records[100].message.find("Additional parameter-set row failures suppressed (only the first 100"),
            std::string::npos);
  EXPECT_EQ(records[100].native, 0);
  const std::vector<SQLLEN> rows = DiagRowNumbers();
  ASSERT_EQ(rows.size(), 101u);
  // The last reported row is index 99, numbered 100 because diagnostics count from 1.
  EXPECT_EQ(rows[99], 100);
  EXPECT_EQ(rows[100], SQL_NO_ROW_NUMBER);  // the suppression notice belongs to no row

  // A second execution while data is still wanted starts the exchange over.
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  char buffer[8] = {};
  SQLLEN indicator = SQL_DATA_AT_EXEC;
  // Replaces the integer array bound to parameter 1. The scripted failures can stay: 200
  // executions have run, so the numbers below 150 do not come up again.
  core::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, buffer, 8, &indicator);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(core::SQLExecute(stmt), SQL_NEED_DATA);
  ASSERT_EQ(core::SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(core::SQLPutData(stmt, const_cast<char*>("old"), 3), SQL_SUCCESS);
  // Drops both the collected "old" and the slot handed out for it, so SQLParamData has to be
  // called again before any data is accepted.
  ASSERT_EQ(core::SQLExecute(stmt), SQL_NEED_DATA);
  EXPECT_EQ(core::SQLPutData(stmt, const_cast<char*>("x"), 1), SQL_ERROR);  // no slot handed out yet
  ASSERT_EQ(core::SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(core::SQLPutData(stmt, const_cast<char*>("new"), 3), SQL_SUCCESS);
  ASSERT_EQ(core::SQLParamData(stmt, &token), SQL_SUCCESS);
  // Exactly "new": nothing of the abandoned exchange was carried over.
  EXPECT_EQ(fake::CurrentJournal().values.back()[0], std::optional<std::string>("new"));
}

}  // namespace
