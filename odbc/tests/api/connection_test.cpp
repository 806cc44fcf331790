#include "api_fixture.h"
#include "config/configuration.h"
#include "config/profile_reader.h"

namespace {

using namespace testing_support;

class ConnectionTest : public ApiTest {};

TEST_F(ConnectionTest, ConnectMissingKeysAndReconnect) {
  EXPECT_EQ(core::SQLDisconnect(dbc), SQL_SUCCESS);  // never connected
  EXPECT_EQ(DriverConnect("Driver=d;Port=1"), SQL_ERROR);
  auto records = ReadDiagnostics(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "08001");
  EXPECT_EQ(records[0].message, "[Quorvantel][Quorvantel ODBC Driver] (100) Missing required connection properties: host");
  EXPECT_EQ(DriverConnect("Host=h"), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY000");

  std::vector<uint8_t> out(5 * 4, 0);
  SQLSMALLINT out_length = 0;
  auto in = Wide("Driver=d;Host=h");
  EXPECT_EQ(core::SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, W(out), 5, &out_length, SQL_DRIVER_COMPLETE),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(out_length, 15);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "Driv");
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "01004");
  EXPECT_EQ(DriverConnect("Driver=d;Host=h"), SQL_ERROR);
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_DBC, dbc)[0].message,
            "[Quorvantel][Quorvantel ODBC Driver] (100) Already connected.");
}

TEST_F(ConnectionTest, BrowseConnectAsksForMissingKeys) {
  auto in = Wide("Driver=d;Port=1");
  std::vector<uint8_t> out(256 * 4, 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLBrowseConnectW(dbc, W(in), SQL_NTS, W(out), 256, &length), SQL_NEED_DATA);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "host:host=?;");
  auto complete = Wide("Driver=d;Host=h");
  EXPECT_EQ(core::SQLBrowseConnectW(dbc, W(complete), SQL_NTS, W(out), 256, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "Driver=d;Host=h");
}

TEST_F(ConnectionTest, StatementAttributesSetBeforeFirstConnectReachStatements) {
  EXPECT_EQ(core::SQLSetConnectAttrW(dbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0), SQL_SUCCESS);
  EXPECT_EQ(core::SQLSetConnectAttrW(dbc, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(2), 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HYC00");
  EXPECT_EQ(core::SQLSetConnectAttrW(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY024");
  EXPECT_EQ(core::SQLSetConnectAttrW(dbc, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
  ConnectAndAllocStatement();
  SQLULEN value = 0;
  EXPECT_EQ(core::SQLGetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 30u);
  EXPECT_EQ(core::SQLGetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1u);
  SQLINTEGER length = 0;
  EXPECT_EQ(core::SQLGetConnectAttrW(dbc, SQL_ATTR_ASYNC_ENABLE, &value, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(core::SQLGetConnectAttrW(dbc, SQL_ATTR_QUERY_TIMEOUT, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY092");
}

TEST_F(ConnectionTest, AttributeTable) {
  struct Case {
    SQLINTEGER attribute;
    intptr_t value;
    SQLRETURN rc;
    const char* state;
  };
  for (const Case& c : {Case{SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, ""},
                        Case{SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, SQL_ERROR, "HYC00"},
                        Case{SQL_ATTR_PACKET_SIZE, 4096, SQL_SUCCESS_WITH_INFO, "01S02"},
                        Case{SQL_ATTR_TRACE, 1, SQL_ERROR, "HY092"}, Case{1208, 0, SQL_ERROR, "HY092"},
                        Case{SQL_ROWSET_SIZE, 1, SQL_ERROR, "HY092"}, Case{SQL_ATTR_TRANSLATE_LIB, 0, SQL_SUCCESS, ""}}) {
    EXPECT_EQ(core::SQLSetConnectAttrW(dbc, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), c.rc)
        << c.attribute;
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), c.state) << c.attribute;
  }
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_DBC, dbc).size(), 0u);
  core::SQLSetConnectAttrW(dbc, 1208, nullptr, 0);
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_DBC, dbc)[0].message,
            "[Quorvantel][Quorvantel ODBC Driver] (100) Invalid attribute: 1208");
  auto catalog = Wide("sales");
  EXPECT_EQ(core::SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, W(catalog), SQL_NTS), SQL_SUCCESS);
  std::vector<uint8_t> out(64, 0);
  SQLINTEGER length = 0;
  EXPECT_EQ(core::SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, out.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "sales");
  EXPECT_EQ(length, static_cast<SQLINTEGER>(5 * core::GetSqlWCharSize()));
}

TEST_F(ConnectionTest, GetInfoAnswersAndForwards) {
  std::vector<uint8_t> out(64, 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, out.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "03.80");
  const auto width = static_cast<SQLSMALLINT>(core::GetSqlWCharSize());
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, out.data(), static_cast<SQLSMALLINT>(2 * width), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 5 * width);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "0");
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DBMS_NAME, out.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "Quorvantel SQL");
  SQLUSMALLINT small = 7;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_MAX_CONCURRENT_ACTIVITIES, &small, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(length, 2);
  SQLUINTEGER row_counts = 0;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_PARAM_ARRAY_ROW_COUNTS, &row_counts, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(row_counts, static_cast<SQLUINTEGER>(SQL_PARC_NO_BATCH));  // one count for a whole parameter array
  // Absolute fetches on static cursors, which are never open, keep unixODBC's cursor library out.
  SQLUINTEGER static_cursor = 0;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &static_cursor, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(static_cursor, static_cast<SQLUINTEGER>(SQL_CA1_NEXT | SQL_CA1_ABSOLUTE));
  SQLUINTEGER selects = 0;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_PARAM_ARRAY_SELECTS, &selects, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(selects, static_cast<SQLUINTEGER>(SQL_PAS_NO_SELECT));  // a query with a parameter array is refused
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DM_VER, out.data(), 64, &length), SQL_ERROR);
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_DBC, dbc)[0].message,
            "[Quorvantel][Quorvantel ODBC Driver] (100) Unknown SQLGetInfo type: 171");
  EXPECT_EQ(core::SQLGetFunctions(dbc, SQL_API_SQLFETCH, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY009");
}

}  // namespace

namespace {

using namespace testing_support;
namespace config = quorvantel::odbc::core::config;

class OneDsn : public config::ProfileReader {
 public:
  std::vector<std::string> ListEntries(const std::string&) override { return {"Host", "UID", "PWD"}; }
  std::string ReadEntry(const std::string& section, const std::string& entry) override {
    if (section != "qv") return {};
    if (config::EqualsIgnoreCase(entry, "host")) return "dsn-host";
    if (config::EqualsIgnoreCase(entry, "uid")) return "dsn-user";
    if (config::EqualsIgnoreCase(entry, "pwd")) return "dsn-secret";
    return {};
  }
};

class ConnectWithDsnTest : public ApiTest {
 protected:
  void SetUp() override {
    config::SetProfileReaderForTesting(&profile_);
    ApiTest::SetUp();
  }
  void TearDown() override {
    ApiTest::TearDown();
    config::SetProfileReaderForTesting(nullptr);
  }
  OneDsn profile_;
};

TEST_F(ConnectWithDsnTest, BlankCredentialsKeepTheDsnOnes) {
  auto dsn = Wide("qv");
  auto empty = Wide("");
  auto password = Wide("call-secret");
  ASSERT_EQ(core::SQLConnectW(dbc, W(dsn), SQL_NTS, W(empty), SQL_NTS, W(password), SQL_NTS), SQL_SUCCESS);
  const auto& properties = fake::CurrentJournal().last_properties;
  EXPECT_EQ(properties.at("uid"), "dsn-user");
  EXPECT_EQ(properties.at("pwd"), "call-secret");
  EXPECT_EQ(properties.at("host"), "dsn-host");
  std::vector<uint8_t> name(64, 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DATA_SOURCE_NAME, name.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(name.data(), SQL_NTS), "qv");
  EXPECT_EQ(core::SQLEndTran(SQL_HANDLE_DBC, dbc, 5), SQL_SUCCESS);  // any other completion rolls back
}

TEST_F(ConnectWithDsnTest, DriverConnectMergesDsnUnderConnectionString) {
  ASSERT_EQ(DriverConnect("DSN=qv;UID=string-user"), SQL_SUCCESS);
  const auto& properties = fake::CurrentJournal().last_properties;
  EXPECT_EQ(properties.at("uid"), "string-user");
  EXPECT_EQ(properties.at("host"), "dsn-host");
  EXPECT_EQ(properties.at("dsn"), "qv");
}

}  // namespace
