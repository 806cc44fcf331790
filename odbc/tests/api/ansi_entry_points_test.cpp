// The ANSI twins over the fake driver: UTF-8 in and out with lengths in bytes, short buffers cut between
// characters, text that is not UTF-8 refused, and an application that only makes ANSI calls never
// deciding the SQLWCHAR width.
#include "api_fixture.h"
#include "quorvantel/odbc/logger.h"

namespace {

using namespace testing_support;
using quorvantel::odbc::OdbcLogger;

const std::string kMixed = "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // é日😀, nine bytes
SQLCHAR* Narrow(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

// Every call of these tests goes through the ANSI twins, from the connect on, and starts with the
// width undecided.
class AnsiEntryPointsTest : public ApiTest {
 protected:
  void SetUp() override {
    saved_width_ = core::GetSqlWCharSize();
    core::SqlWCharSize.store(0);
    ApiTest::SetUp();
    const std::string connection_string = "Driver=Quorvantel;Host=h";
    ASSERT_EQ(core::SQLDriverConnect(core::TextForm::kNarrow, dbc, nullptr, Narrow(connection_string), SQL_NTS,
                                     nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }

  void TearDown() override {
    ApiTest::TearDown();
    core::SqlWCharSize.store(saved_width_);
  }

  SQLRETURN ExecDirectNarrow(const std::string& sql) {
    return core::SQLExecDirect(core::TextForm::kNarrow, stmt, Narrow(sql), SQL_NTS);
  }

  // The first record through SQLGetDiagRec: its SQLSTATE and message.
  std::pair<std::string, std::string> FirstRecord() {
    char state[6] = {};
    char message[512] = {};
    SQLSMALLINT length = 0;
    EXPECT_EQ(core::SQLGetDiagRec(core::TextForm::kNarrow, SQL_HANDLE_STMT, stmt, 1, state, nullptr, message,
                                  sizeof(message), &length),
              SQL_SUCCESS);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(message));
    return {state, message};
  }

  uint32_t saved_width_ = 0;
};

TEST_F(AnsiEntryPointsTest, ColumnNamesComeBackWholeOrCutBetweenCharacters) {
  fake::CurrentScript().columns = {{kMixed, SQL_INTEGER, 10, 0}};
  ASSERT_EQ(ExecDirectNarrow("SELECT 1 AS `" + kMixed + "`"), SQL_SUCCESS);
  EXPECT_EQ(fake::CurrentJournal().prepared.back(), "SELECT 1 AS `" + kMixed + "`");

  char name[32];
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLDescribeCol(core::TextForm::kNarrow, stmt, 1, name, sizeof(name), &length, nullptr, nullptr,
                                 nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(std::string(name), kMixed);
  EXPECT_EQ(length, 9);

  // Five bytes hold é and the terminator; the whole length in bytes and 01004 say what was cut.
  EXPECT_EQ(core::SQLDescribeCol(core::TextForm::kNarrow, stmt, 1, name, 5, &length, nullptr, nullptr, nullptr,
                                 nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(name), "\xC3\xA9");
  EXPECT_EQ(length, 9);
  EXPECT_EQ(FirstRecord().first, "01004");

  EXPECT_EQ(core::SQLColAttribute(core::TextForm::kNarrow, stmt, 1, SQL_DESC_NAME, name, 6, &length, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(name), kMixed.substr(0, 5));  // 😀 needs four bytes of the one left
  EXPECT_EQ(length, 9);

  SQLHDESC ird = nullptr;
  ASSERT_EQ(core::SQLGetStmtAttr(core::TextForm::kNarrow, stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(core::SQLGetDescRec(core::TextForm::kNarrow, ird, 1, name, 9, &length, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(name), kMixed.substr(0, 5));
  EXPECT_EQ(length, 9);
  EXPECT_EQ(core::SqlWCharSize.load(), 0u);
}

TEST_F(AnsiEntryPointsTest, TextThatIsNotUtf8IsRefusedWithAClearError) {
  EXPECT_EQ(ExecDirectNarrow("SELECT 'caf\xE9'"), SQL_ERROR);
  const auto [state, message] = FirstRecord();
  EXPECT_EQ(state, "HY000");
  EXPECT_TRUE(message.ends_with("Invalid UTF-8")) << message;
  EXPECT_TRUE(fake::CurrentJournal().prepared.empty());
  // Catalog names, cursor names and connection attributes are checked the same way.
  EXPECT_EQ(core::SQLTables(core::TextForm::kNarrow, stmt, nullptr, 0, nullptr, 0, Narrow("t\xFF"), SQL_NTS, nullptr,
                            0),
            SQL_ERROR);
  EXPECT_EQ(FirstRecord().first, "HY000");
  EXPECT_EQ(core::SQLSetCursorName(core::TextForm::kNarrow, stmt, Narrow("\xC3"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(core::SQLSetConnectAttr(core::TextForm::kNarrow, dbc, SQL_ATTR_CURRENT_CATALOG, Narrow("\x80"), SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(core::SqlWCharSize.load(), 0u);
}

TEST_F(AnsiEntryPointsTest, CatalogNamesCursorNamesAndNativeSqlPassUnchanged) {
  ASSERT_EQ(core::SQLColumns(core::TextForm::kNarrow, stmt, Narrow("c"), SQL_NTS, nullptr, 0, Narrow(kMixed), 5,
                             Narrow("%"), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(fake::CurrentJournal().catalog_calls.back(), "GetColumns_V3 'c' <null> '\xC3\xA9\xE6\x97\xA5' '%'");

  char buffer[32];
  SQLSMALLINT length = 0;
  ASSERT_EQ(core::SQLSetCursorName(core::TextForm::kNarrow, stmt, Narrow(kMixed), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(core::SQLGetCursorName(core::TextForm::kNarrow, stmt, buffer, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(buffer), "\xC3\xA9");
  EXPECT_EQ(length, 9);

  SQLINTEGER native_length = 0;
  const std::string sql = "SELECT '" + kMixed + "'";
  EXPECT_EQ(core::SQLNativeSql(core::TextForm::kNarrow, dbc, Narrow(sql), SQL_NTS, buffer, 12, &native_length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(buffer), "SELECT '\xC3\xA9");
  EXPECT_EQ(native_length, static_cast<SQLINTEGER>(sql.size()));
  EXPECT_EQ(core::SqlWCharSize.load(), 0u);
}

// Applications count the terminator in a length (strlen + 1) or pad a fixed field with NULs: NULs
// with nothing but NULs after them end the text. A cursor name with a NUL inside is refused, not cut.
TEST_F(AnsiEntryPointsTest, NulsThatOnlyEndTheTextAreATerminator) {
  ASSERT_EQ(core::SQLExecDirect(core::TextForm::kNarrow, stmt, "SELECT 1\0", 9), SQL_SUCCESS);
  EXPECT_EQ(fake::CurrentJournal().prepared.back(), "SELECT 1");
  ASSERT_EQ(core::SQLTables(core::TextForm::kNarrow, stmt, nullptr, 0, nullptr, 0, "pk1\0", 4, "TABLE\0\0", 7),
            SQL_SUCCESS);
  EXPECT_EQ(fake::CurrentJournal().catalog_calls.back(), "GetTables_V3 <null> <null> 'pk1' 'TABLE'");
  char buffer[32];
  SQLINTEGER native_length = 0;
  ASSERT_EQ(core::SQLNativeSql(core::TextForm::kNarrow, dbc, "SELECT 1\0", 9, buffer, sizeof(buffer), &native_length),
            SQL_SUCCESS);
  EXPECT_EQ(native_length, 8);

  SQLSMALLINT length = 0;
  ASSERT_EQ(core::SQLSetCursorName(core::TextForm::kNarrow, stmt, "curab\0\0", 7), SQL_SUCCESS);
  EXPECT_EQ(core::SQLSetCursorName(core::TextForm::kNarrow, stmt, "curab\0cd", 8), SQL_ERROR);
  const auto [state, message] = FirstRecord();
  EXPECT_EQ(state, "HYC00");
  EXPECT_NE(message.find("The cursor name contains a NUL character (U+0000) with text after it"), std::string::npos)
      << message;
  ASSERT_EQ(core::SQLGetCursorName(core::TextForm::kNarrow, stmt, buffer, sizeof(buffer), &length), SQL_SUCCESS);
  EXPECT_EQ(std::string(buffer), "curab");  // the name set before stays
  EXPECT_EQ(length, 5);
}

TEST_F(AnsiEntryPointsTest, CallLinesNameTheAnsiFunction) {
  OdbcLogger::Instance().SetLevel(quorvantel::odbc::TRACE);
  testing::internal::CaptureStderr();
  ExecDirectNarrow("SELECT 1");
  core::SQLExecDirectW(stmt, nullptr, 0);
  core::SQLGetTypeInfo(core::TextForm::kNarrow, stmt, SQL_ALL_TYPES);
  const std::string err = testing::internal::GetCapturedStderr();
  OdbcLogger::Instance().SetLevel(quorvantel::odbc::OFF);
  EXPECT_NE(err.find("ODBC: SQLExecDirect called with stmt: "), std::string::npos) << err;
  EXPECT_NE(err.find("ODBC: SQLExecDirectW called with stmt: "), std::string::npos) << err;
  EXPECT_NE(err.find("ODBC: SQLGetTypeInfo called with stmt: "), std::string::npos) << err;
}

}  // namespace
