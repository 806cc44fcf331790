/*
 * Drives a KernelConnection against the scripted fake kernel and checks both what the caller sees
 * and which kernel calls were made. Tests script results or failures first, then connect, then
 * compare attributes, diagnostics and the recorded SQL. Attributes set before Connect are held and
 * applied when the session opens, so the order of these steps matters. The last tests need no
 * session: they check the table of supported ODBC functions, the browse-connect string and the
 * ODBC version that a driver gives its connections.
 */
#include <sqlext.h>

#include <boost/variant/get.hpp>

#include "connection/kernel_connection.h"
#include "driver/kernel_driver.h"
#include "kernel_client_fixture.h"
#include "quorvantel/odbc/driver/supported_functions.h"

namespace quorvantel::odbc {
namespace {

using core::ConnPropertyMap;
using Attr = core::Connection::AttributeId;

const ConnPropertyMap kMinimal = {{"Host", "example.test"}, {"HTTPPath", "/sql/1"}, {"PWD", "tok"}};

// Each test gets a fresh, unconnected connection_ next to a reset fake kernel. Connecting is left
// to the test, because many of them check the state before it.
class KernelConnectionTest : public FakeKernelTest {
 protected:
  // The ASSERT leaves only this helper, not the calling test, which runs on after a failure here.
  void Connect(ConnPropertyMap properties = kMinimal) {
    std::vector<std::string_view> missing;
    connection_.Connect(properties, missing);
    ASSERT_TRUE(missing.empty());
  }
  uint32_t Dead() { return boost::get<uint32_t>(*connection_.GetAttribute(Attr::CONNECTION_DEAD)); }
  // Returns the SQL run through kernel_statement_execute, in call order. This is how the
  // connection sends its own USE and SELECT CURRENT_... statements; driver statements go through
  // kernel_statement_execute_with_timeout_ms.
  std::vector<std::string> ExecutedSql() {
    std::vector<std::string> sql;
    for (const auto& call : fake_kernel::CallsOf("kernel_statement_execute")) sql.push_back(call.args[0]);
    return sql;
  }
  KernelConnection connection_{core::V_3};
};

TEST_F(KernelConnectionTest, MissingKeysOpenNoSession) {
  std::vector<std::string_view> missing;
  connection_.Connect({{"AuthMech", "3"}}, missing);
  // The missing keys come back in lower case and under the names the driver uses itself: the PWD
  // property is reported as token, and the browse string below turns it back into PWD.
  EXPECT_EQ(missing, (std::vector<std::string_view>{"host", "httppath", "token"}));
  EXPECT_EQ(fake_kernel::CountCalls("kernel_session_open"), 0u);
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
  // required keys come first and without a star; the star marks the optional ones.
  EXPECT_EQ(BuildBrowseResultString(missing).rfind("Host:Host=?;HTTPPath:HTTPPath=?;PWD:PWD=?;*AuthMech:AuthMech=?;", 0),
            0u);
}

TEST_F(KernelConnectionTest, ConnectAppliesCatalogSchemaAndPendingAutocommitInOrder) {
  // There is no session yet, so the value is only stored. It reads back at once and is sent to the
  // kernel as "false" when Connect opens the session.
  connection_.SetAttribute(Attr::AUTOCOMMIT, uint32_t{0});
  EXPECT_EQ(boost::get<uint32_t>(*connection_.GetAttribute(Attr::AUTOCOMMIT)), 0u);
  ConnPropertyMap properties = kMinimal;
  // A backtick inside the name is doubled when it is quoted, so ma`in is sent as `ma``in`, while
  // the attribute still reports the plain name.
  properties["Catalog"] = "ma`in";
  properties["Schema"] = "sales";
  Connect(properties);
  // The catalog must be chosen first, as a schema name is looked up in the current catalog.
  EXPECT_EQ(ExecutedSql(), (std::vector<std::string>{"USE CATALOG `ma``in`", "USE SCHEMA `sales`"}));
  EXPECT_EQ(fake_kernel::CallsOf("kernel_session_set_autocommit").at(0).args[0], "false");
  EXPECT_EQ(boost::get<std::string>(*connection_.GetAttribute(Attr::CURRENT_CATALOG)), "ma`in");
  EXPECT_EQ(Dead(), 0u);
  connection_.Close();
  EXPECT_EQ(Dead(), 1u);
  EXPECT_EQ(fake_kernel::OpenHandles(), 0);
}

// SQLSTATE 42704 for a USE statement means that the name does not exist: Connect goes on and adds
// a warning. The permission error in the second half makes Connect throw and close the session it
// had just opened.
TEST_F(KernelConnectionTest, MissingCatalogOnlyWarnsButOtherUseFailuresCloseTheSession) {
  fake_kernel::SetResult("USE CATALOG `nope`",
                         {.error = fake_kernel::Error{KERNEL_STATUS_SQL_ERROR, "no catalog", "42704", 0}});
  fake_kernel::SetResult("USE SCHEMA `gone`",
                         {.error = fake_kernel::Error{KERNEL_STATUS_SQL_ERROR, "no schema", "42704", 0}});
  // After a refusal the connection asks the server where it really is; these answers supply the
  // "stays in" part of the warnings.
  fake_kernel::SetResult("SELECT CURRENT_CATALOG()", {{"c"}, {{{"hive_metastore"}}}});
  fake_kernel::SetResult("SELECT CURRENT_SCHEMA()", {{"s"}, {{{"default"}}}});
  // A pending catalog is no more in effect than the property once the server refused both.
  EXPECT_TRUE(connection_.SetAttribute(Attr::CURRENT_CATALOG, std::string("nope")));
  ConnPropertyMap properties = kMinimal;
  // Property keys work in lower case as well as in the capitalised form used above.
  properties["catalog"] = "nope";
  properties["schema"] = "gone";
  Connect(properties);
  const core::Diagnostics& diagnostics = connection_.GetDiagnostics();
  // One warning for the catalog and one for the schema. The pending attribute and the property
  // both name the refused catalog, but it is reported once.
  ASSERT_EQ(diagnostics.GetWarningCount(), 2u);
  EXPECT_EQ(diagnostics.GetSqlState(0), "01000");
  EXPECT_EQ(diagnostics.GetRecord(0).msg_text,
            "Catalog 'nope' could not be used; the session stays in catalog 'hive_metastore': USE CATALOG `nope`: "
            "no catalog");
  EXPECT_EQ(diagnostics.GetRecord(1).msg_text,
            "Schema 'gone' could not be used; the session stays in schema 'default': USE SCHEMA `gone`: no schema");
  // The refused name must not be reported as current; the attribute and SQL_DATABASE_NAME both
  // give the server's own answer.
  EXPECT_EQ(boost::get<std::string>(*connection_.GetAttribute(Attr::CURRENT_CATALOG)), "hive_metastore");
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_DATABASE_NAME)), "hive_metastore");
  connection_.GetDiagnostics().ClearRecords();
  properties.erase("schema");

  fake_kernel::SetResult("USE SCHEMA `locked`",
                         {.error = fake_kernel::Error{KERNEL_STATUS_PERMISSION_DENIED, "denied", "", 0}});
  properties["schema"] = "locked";
  std::vector<std::string_view> missing;
  const auto e = CaughtDriverException([&] { connection_.Connect(properties, missing); });
  EXPECT_EQ(e.GetMessageText(), "USE SCHEMA `locked`: denied");
  EXPECT_EQ(e.GetSqlState(), "42501");
  // The session was open when USE SCHEMA failed, so the connection now counts as dead and can make
  // no statements.
  EXPECT_EQ(Dead(), 1u);
  EXPECT_THROW(connection_.CreateStatement(), core::DriverException);
  connection_.Close();
  EXPECT_EQ(fake_kernel::OpenHandles(), 0);
}

TEST_F(KernelConnectionTest, FailedOpenReportsTheKernelErrorInTheConnectClass) {
  struct Case {
    fake_kernel::Error error;
    const char* sql_state;
  };
  // While connecting, the kernel's kind of error is mapped differently from later calls:
  // authentication and permission problems both give 28000, a bad argument gives HY024, and the
  // others here give 08001. Even a SQLSTATE sent by the server, 42P01, is replaced by 08001.
  for (const Case& c : std::vector<Case>{
           {{KERNEL_STATUS_UNAUTHENTICATED, "Invalid access token", "", 0}, "28000"},
           {{KERNEL_STATUS_PERMISSION_DENIED, "no access to this warehouse", "", 0}, "28000"},
           {{KERNEL_STATUS_NOT_FOUND, "Warehouse w does not exist", "", 0}, "08001"},
           {{KERNEL_STATUS_NETWORK_ERROR, "Connection refused", "", 0}, "08001"},
           {{KERNEL_STATUS_SQL_ERROR, "odd", "42P01", 0}, "08001"},
           {{KERNEL_STATUS_INVALID_ARGUMENT, "http_path 'x' does not match", "", 0}, "HY024"},
       }) {
    // The same connection_ is used for all cases, so a failed open must leave it ready for another
    // Connect.
    fake_kernel::FailNext("kernel_session_open", c.error);
    std::vector<std::string_view> missing;
    const auto e = CaughtDriverException([&] { connection_.Connect(kMinimal, missing); });
    EXPECT_EQ(e.GetMessageText(), std::string("kernel_session_open: ") + c.error.message);
    EXPECT_EQ(e.GetSqlState(), c.sql_state) << c.error.message;
    // No session ever existed here, so the connection is not dead, unlike one whose session was
    // opened and then closed.
    EXPECT_EQ(Dead(), 0u);
    EXPECT_EQ(fake_kernel::OpenHandles(), 0);
  }
}

TEST_F(KernelConnectionTest, CurrentCatalogAsksTheServerOncePerConnect) {
  fake_kernel::SetResult("SELECT CURRENT_CATALOG()", {{"c"}, {{{"hive_metastore"}}}});
  EXPECT_EQ(connection_.CurrentCatalog(), "");  // no session: nothing asked
  Connect();
  // GetInfo causes the single query; CurrentCatalog on the next line is answered from the stored
  // value.
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_DATABASE_NAME)), "hive_metastore");
  EXPECT_EQ(connection_.CurrentCatalog(), "hive_metastore");
  EXPECT_EQ(ExecutedSql(), std::vector<std::string>{"SELECT CURRENT_CATALOG()"});

  fake_kernel::ClearCalls();
  // A NULL catalog is reported as an empty string. The second call must not ask again, so "already
  // asked" has to be remembered apart from the text: testing the text for emptiness would query
  // each time.
  fake_kernel::SetResult("SELECT CURRENT_CATALOG()", {{"c"}, {{{std::nullopt}}}});
  // Connecting again drops the stored catalog and closes the old session, so the server is asked
  // anew.
  Connect();
  EXPECT_EQ(connection_.CurrentCatalog(), "");
  EXPECT_EQ(connection_.CurrentCatalog(), "");
  EXPECT_EQ(ExecutedSql().size(), 1u);
  EXPECT_EQ(fake_kernel::OpenHandles(), 1);  // only the session: the earlier one was closed
}

TEST_F(KernelConnectionTest, AttributesBeforeAndAfterConnect) {
  EXPECT_TRUE(connection_.SetAttribute(Attr::CURRENT_CATALOG, std::string("pending")));
  EXPECT_EQ(boost::get<std::string>(*connection_.GetAttribute(Attr::CURRENT_CATALOG)), "pending");
  // False says that the value was not taken as given: the isolation level stays at 8 although 2
  // was requested.
  EXPECT_FALSE(connection_.SetAttribute(Attr::TXN_ISOLATION, uint32_t{2}));
  EXPECT_EQ(boost::get<uint32_t>(*connection_.GetAttribute(Attr::TXN_ISOLATION)), 8u);
  EXPECT_EQ(boost::get<uint32_t>(*connection_.GetAttribute(Attr::PACKET_SIZE)), 1024u);
  // A value of the wrong variant type surfaces as boost::bad_get and not as a DriverException.
  EXPECT_THROW(connection_.SetAttribute(Attr::LOGIN_TIMEOUT, std::string("x")), boost::bad_get);
  EXPECT_EQ(CaughtDriverException([&] { connection_.EndTransaction(true); }).GetSqlState(), "08003");
  EXPECT_EQ(Dead(), 0u);

  Connect();
  // The pending catalog is sent during Connect. Once connected, setting the attribute runs USE
  // CATALOG immediately.
  EXPECT_EQ(ExecutedSql(), std::vector<std::string>{"USE CATALOG `pending`"});
  EXPECT_TRUE(connection_.SetAttribute(Attr::CURRENT_CATALOG, std::string("other")));
  EXPECT_EQ(ExecutedSql().back(), "USE CATALOG `other`");
  connection_.EndTransaction(false);
  EXPECT_EQ(fake_kernel::CountCalls("kernel_session_rollback"), 1u);
}

TEST_F(KernelConnectionTest, LivenessProbe) {
  Connect();
  EXPECT_EQ(Dead(), 0u);
  EXPECT_EQ(fake_kernel::CountCalls("kernel_session_test"), 0u);  // ConnectionTestTimeout 0: no round trip

  ConnPropertyMap properties = kMinimal;
  properties["ConnectionTestTimeout"] = "5";
  Connect(properties);
  // A SQL error is still an answer from the server, so the connection is alive; a time-out means
  // that no answer came, so it is dead.
  fake_kernel::FailNext("kernel_session_test", {KERNEL_STATUS_SQL_ERROR, "x", "", 0});
  EXPECT_EQ(Dead(), 0u);
  fake_kernel::FailNext("kernel_session_test", {KERNEL_STATUS_TIMEOUT, "slow", "", 0});
  EXPECT_EQ(Dead(), 1u);
  EXPECT_EQ(fake_kernel::CallsOf("kernel_session_test").at(0).args[0], "5");
}

TEST_F(KernelConnectionTest, InfoAnswers) {
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_IDENTIFIER_QUOTE_CHAR)), "`");
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_SEARCH_PATTERN_ESCAPE)), "\\");
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_DBMS_NAME)), "Quorvantel SQL");
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_DRIVER_NAME)), "Quorvantel ODBC Driver");
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_DRIVER_VER)), "00.09.0000");
  EXPECT_EQ(boost::get<std::string>(connection_.GetInfo(SQL_CATALOG_TERM)), "catalog");
  EXPECT_EQ(boost::get<uint16_t>(connection_.GetInfo(SQL_MAX_COLUMN_NAME_LEN)), 767);
  EXPECT_EQ(boost::get<uint32_t>(connection_.GetInfo(SQL_DEFAULT_TXN_ISOLATION)), 8u);
  EXPECT_EQ(boost::get<uint32_t>(connection_.GetInfo(SQL_CONVERT_WVARCHAR)), 0x2F9DFu);
  // Without a session the answer is SQL_TC_NONE. Connecting with IgnoreTransactions set to false
  // changes it to SQL_TC_DML, so this value is not a fixed entry.
  EXPECT_EQ(boost::get<uint16_t>(connection_.GetInfo(SQL_TXN_CAPABLE)), SQL_TC_NONE);
  // Pins the size of the table: whoever adds or removes an info type must change this number too.
  EXPECT_EQ(KernelConnection::kInfoTable.size(), 139u);
  for (const uint16_t unknown : {uint16_t{SQL_TIMEDATE_ADD_INTERVALS}, uint16_t{SQL_DM_VER}, uint16_t{60000}}) {
    const auto e = CaughtDriverException([&] { connection_.GetInfo(unknown); });
    EXPECT_EQ(e.GetMessageText(), "GetInfo not yet implemented for this info type");
    EXPECT_EQ(e.GetSqlState(), "HYC00");
  }
  ConnPropertyMap properties = kMinimal;
  properties["IgnoreTransactions"] = "false";
  Connect(properties);
  EXPECT_EQ(boost::get<uint16_t>(connection_.GetInfo(SQL_TXN_CAPABLE)), SQL_TC_DML);
}

TEST(SupportedFunctionsTest, Answers) {
  // In the ODBC 3 form the function id picks a bit: word id / 16, bit id % 16. SQLFetchScroll is
  // 1021, hence word 63, bit 13. The words start with all bits set, so each zero must have been
  // written.
  std::vector<uint16_t> words(SQL_API_ODBC3_ALL_FUNCTIONS_SIZE, 0xFFFF);
  FillSupportedFunctions(SQL_API_ODBC3_ALL_FUNCTIONS, words.data());
  EXPECT_TRUE(words[0] & (1 << 1));     // SQLAllocConnect
  EXPECT_FALSE(words[1] & (1 << 6));    // SQLSetParam
  EXPECT_TRUE(words[63] & (1 << 13));   // SQLFetchScroll
  EXPECT_EQ(words[249], 0);
  // In the older form there is one entry per function id. Filling with 7, neither SQL_TRUE nor
  // SQL_FALSE, shows that the entries were written.
  std::vector<uint16_t> flags(100, 7);
  FillSupportedFunctions(SQL_API_ALL_FUNCTIONS, flags.data());
  EXPECT_EQ(flags[72], SQL_TRUE);
  EXPECT_EQ(flags[57], SQL_FALSE);
  uint16_t one = 7;
  FillSupportedFunctions(1002, &one);
  EXPECT_EQ(one, SQL_FALSE);
  FillSupportedFunctions(SQL_API_SQLGETINFO, &one);
  EXPECT_EQ(one, SQL_TRUE);
  for (const uint16_t id : {SQL_API_SQLGETTYPEINFO, SQL_API_SQLNATIVESQL, SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS,
                            SQL_API_SQLFOREIGNKEYS, SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLCOLUMNPRIVILEGES}) {
    FillSupportedFunctions(id, &one);
    EXPECT_EQ(one, SQL_TRUE) << id;
  }
  // With nothing missing, only the optional, starred keys are left.
  EXPECT_EQ(BuildBrowseResultString({}),
            "*AuthMech:AuthMech=?;*Catalog:Catalog=?;*Schema:Schema=?;*SSL:SSL=?;*UID:UID=?;*Auth_Flow:Auth_Flow=?;"
            "*OIDCDiscoveryEndpoint:OIDCDiscoveryEndpoint=?;*Azure_workspace_resource_id:Azure_workspace_resource_id=?;"
            "*LogLevel:LogLevel=?;*LogFile:LogFile=?;*UseProxy:UseProxy=?;");
}

TEST(KernelDriverTest, ConnectionsKeepTheirOwnOdbcVersion) {
  KernelDriver driver;
  auto v2 = driver.CreateConnection(core::V_2);
  auto v3 = driver.CreateConnection(core::V_3);
  EXPECT_EQ(v2->GetDiagnostics().GetOdbcVersion(), core::V_2);
  EXPECT_EQ(v3->GetDiagnostics().GetOdbcVersion(), core::V_3);
  // Creating an ODBC 2 connection must not change the version of the driver's own diagnostics.
  EXPECT_EQ(driver.GetDiagnostics().GetOdbcVersion(), core::V_3);
  EXPECT_EQ(driver.GetDiagnostics().GetVendor(), "Quorvantel");
}

}  // namespace
}  // namespace quorvantel::odbc
