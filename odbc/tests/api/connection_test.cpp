/*
 * Drives the connection handle against the fake driver: the ways to connect, connection
 * attributes, SQLGetInfo, and the merging of a data source with the arguments of a call. Return
 * codes and diagnostic records show what the application sees, and the fake's last_properties
 * shows what a connect handed down. The data source tests put an in-memory profile reader in place
 * before the base SetUp. The last test sends every text input through narrow and wide calls on one
 * connection handle, so each round has to leave it disconnected.
 */
#include "api_fixture.h"
#include "config/configuration.h"
#include "config/profile_reader.h"

namespace {

using namespace testing_support;

class ConnectionTest : public ApiTest {};

TEST_F(ConnectionTest, ConnectMissingKeysAndReconnect) {
  EXPECT_EQ(core::SQLDisconnect(dbc), SQL_SUCCESS);  // never connected
  // A failed connect leaves the handle usable: after this error and the next one, the same dbc
  // still connects below.
  EXPECT_EQ(DriverConnect("Driver=d;Port=1"), SQL_ERROR);
  auto records = ReadDiagnostics(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "08001");
  EXPECT_EQ(records[0].message, "[Quorvantel][Quorvantel ODBC Driver] (100) Missing required connection properties: host");
  // Here the host is given, but neither a driver nor a data source is named, and that gives HY000
  // rather than 08001.
  EXPECT_EQ(DriverConnect("Host=h"), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "HY000");

  // Room for five characters at four bytes each, the widest SQLWCHAR, so the buffer suits either
  // width.
  std::vector<uint8_t> out(5 * 4, 0);
  SQLSMALLINT out_length = 0;
  auto in = Wide("Driver=d;Host=h");
  // Five characters hold "Driv" and the terminator, while out_length reports all 15 characters of
  // "Driver=d;Host=h". The short buffer gives a warning only: the connection is made, as the
  // "Already connected." error below confirms.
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
  // SQL_NEED_DATA leaves the browse open and names the missing key in the output text. The next
  // call sends a complete string, and its success returns that string as the output.
  EXPECT_EQ(core::SQLBrowseConnectW(dbc, W(in), SQL_NTS, W(out), 256, &length), SQL_NEED_DATA);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "host:host=?;");
  auto complete = Wide("Driver=d;Host=h");
  EXPECT_EQ(core::SQLBrowseConnectW(dbc, W(complete), SQL_NTS, W(out), 256, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "Driver=d;Host=h");
}

TEST_F(ConnectionTest, StatementAttributesSetBeforeFirstConnectReachStatements) {
  // No connection exists yet, so the value has to be kept on the handle until a statement is
  // allocated.
  EXPECT_EQ(core::SQLSetConnectAttrW(dbc, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0), SQL_SUCCESS);
  // Two kinds of refusal: this value is valid ODBC but not supported, which gives HYC00, while 2
  // for SQL_ATTR_ASYNC_ENABLE below is no valid value at all and gives HY024.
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
  // The length is in bytes, and the attribute is a SQLULEN, eight bytes here.
  EXPECT_EQ(length, 8);
  // The timeout can be set on the connection as a default for statements but cannot be read back
  // from it, although the statement above returned 30.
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
  // An empty state stands for "no record". The packet size is the middle case: the call succeeds,
  // and 01S02 tells the application that its value was replaced.
  for (const Case& c : {Case{SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_SUCCESS, ""},
                        Case{SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, SQL_ERROR, "HYC00"},
                        Case{SQL_ATTR_PACKET_SIZE, 4096, SQL_SUCCESS_WITH_INFO, "01S02"},
                        Case{SQL_ATTR_TRACE, 1, SQL_ERROR, "HY092"}, Case{1208, 0, SQL_ERROR, "HY092"},
                        Case{SQL_ROWSET_SIZE, 1, SQL_ERROR, "HY092"}, Case{SQL_ATTR_TRANSLATE_LIB, 0, SQL_SUCCESS, ""}}) {
    EXPECT_EQ(core::SQLSetConnectAttrW(dbc, c.attribute, reinterpret_cast<SQLPOINTER>(c.value), 0), c.rc)
        << c.attribute;
    EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), c.state) << c.attribute;
  }
  // The last row of the table succeeded, so the records of the failing rows before it must be
  // gone.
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
  // Attribute lengths are in bytes, not characters: the five letters of "sales" give 10 with a
  // two-byte SQLWCHAR and 20 with a four-byte one.
  EXPECT_EQ(length, static_cast<SQLINTEGER>(5 * core::GetSqlWCharSize()));
}

TEST_F(ConnectionTest, GetInfoAnswersAndForwards) {
  std::vector<uint8_t> out(64, 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, out.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "03.80");
  const auto width = static_cast<SQLSMALLINT>(core::GetSqlWCharSize());
  // The buffer length is in bytes as well. Two characters' worth leaves room for "0" and its
  // terminator, while the reported length stays that of the full "03.80".
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, out.data(), static_cast<SQLSMALLINT>(2 * width), &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 5 * width);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "0");
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DBMS_NAME, out.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "Quorvantel SQL");
  // Starts at 7 so that the expected 0 can only come from the call.
  SQLUSMALLINT small = 7;
  // A numeric answer ignores the buffer length of 0 and reports its own size, two bytes for a
  // SQLUSMALLINT.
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
  // SQL_DM_VER, number 171, is a question the Driver Manager answers itself, so the driver treats
  // it as unknown.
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

// Holds one data source, "qv", in memory, so the results do not depend on the machine's ODBC
// configuration.
class OneDsn : public config::ProfileReader {
 public:
  // Gives the same names for any section; ReadEntry decides whether a section has values.
  std::vector<std::string> ListEntries(const std::string&) override { return {"Host", "UID", "PWD"}; }
  std::string ReadEntry(const std::string& section, const std::string& entry) override {
    // Any other section yields an empty value, and entry names match in any case, so "UID" and
    // "uid" are the same entry.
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
    // Installed before the base SetUp, so that nothing there reads the real configuration.
    config::SetProfileReaderForTesting(&profile_);
    ApiTest::SetUp();
  }
  void TearDown() override {
    // The base TearDown runs while the reader is still installed. The reader is then removed
    // because the driver holds a plain pointer to profile_, which dies with the fixture.
    ApiTest::TearDown();
    config::SetProfileReaderForTesting(nullptr);
  }
  OneDsn profile_;
};

TEST_F(ConnectWithDsnTest, BlankCredentialsKeepTheDsnOnes) {
  auto dsn = Wide("qv");
  auto empty = Wide("");
  auto password = Wide("call-secret");
  // An empty user name counts as not given and the data source's "dsn-user" stays, whereas the
  // password is given and replaces "dsn-secret".
  ASSERT_EQ(core::SQLConnectW(dbc, W(dsn), SQL_NTS, W(empty), SQL_NTS, W(password), SQL_NTS), SQL_SUCCESS);
  const auto& properties = fake::CurrentJournal().last_properties;
  EXPECT_EQ(properties.at("uid"), "dsn-user");
  EXPECT_EQ(properties.at("pwd"), "call-secret");
  EXPECT_EQ(properties.at("host"), "dsn-host");
  std::vector<uint8_t> name(64, 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLGetInfoW(dbc, SQL_DATA_SOURCE_NAME, name.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(name.data(), SQL_NTS), "qv");
  // 5 is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1), and the call still succeeds.
  EXPECT_EQ(core::SQLEndTran(SQL_HANDLE_DBC, dbc, 5), SQL_SUCCESS);  // any other completion rolls back
}

TEST_F(ConnectWithDsnTest, DriverConnectMergesDsnUnderConnectionString) {
  // The string wins where both name a key, so uid is "string-user"; the host is absent from the
  // string and comes from the data source.
  ASSERT_EQ(DriverConnect("DSN=qv;UID=string-user"), SQL_SUCCESS);
  const auto& properties = fake::CurrentJournal().last_properties;
  EXPECT_EQ(properties.at("uid"), "string-user");
  EXPECT_EQ(properties.at("host"), "dsn-host");
  EXPECT_EQ(properties.at("dsn"), "qv");
}

// Every text input of the connection handle, in both forms: a NUL with text after it refuses the call
// before anything of it is used (no connect, the catalog as it was, no text handed back), and NULs
// that only end the text, counted by its length, are its terminator.
TEST_F(ConnectWithDsnTest, NulInsideTextInputIsRefusedAndTerminatorsKept) {
  enum class Input { kDriverConnect, kBrowseConnect, kDsn, kUid, kPwd, kCatalog, kNativeSql };
  struct Case {
    Input input;
    std::string text;
    const char* refused_as;  // the message's subject; null when the text is taken
    std::string taken;       // what the driver takes then: a property, the catalog or the native text
  };
  // PWD comes last so that a NUL appended to the string falls right after the password. If the
  // text were cut there instead of refused, it would still connect with "tok", and the test would
  // notice.
  const std::string cs = "Driver=d;Host=h;HTTPPath=/sql/1.0/warehouses/w;PWD=tok";
  // The explicit lengths keep the NULs: std::string("\0zz", 3) holds three characters, whereas the
  // literal alone would end at its first NUL.
  const Case cases[] = {
      {Input::kDriverConnect, cs + std::string("\0zz", 3), "The connection string", ""},
      {Input::kDriverConnect, "Driver=d;Host=h;HTTPPath=/sql/1.0/warehouses/w" + std::string("\0/x", 3),
       "The connection string", ""},
      {Input::kDriverConnect, cs + std::string("\0\0", 2), nullptr, "tok"},
      {Input::kDriverConnect, cs + std::string("\0", 1), nullptr, "tok"},
      {Input::kBrowseConnect, cs + std::string("\0zz", 3), "The connection string", ""},
      {Input::kBrowseConnect, cs + std::string("\0", 1), nullptr, "tok"},
      {Input::kDsn, std::string("qv\0x", 4), "The data source name", ""},
      {Input::kDsn, std::string("qv\0", 3), nullptr, "call-secret"},
      {Input::kUid, std::string("user\0x", 6), "The user name", ""},
      {Input::kPwd, std::string("call-secret\0zz", 14), "The password", ""},
      {Input::kPwd, std::string("call-secret\0", 12), nullptr, "call-secret"},
      {Input::kCatalog, std::string("sam\0ples", 8), "The catalog name", ""},
      {Input::kCatalog, std::string("samples\0xyz", 11), "The catalog name", ""},
      {Input::kCatalog, std::string("samples\0", 8), nullptr, "samples"},
      {Input::kNativeSql, std::string("SELECT\0 1", 9), "The SQL text", ""},
      {Input::kNativeSql, std::string("SELECT 1\0", 9), nullptr, "SELECT 1"},
  };
  for (const core::TextForm form : {core::TextForm::kNarrow, core::TextForm::kWide}) {
    const bool wide = form == core::TextForm::kWide;
    const uint32_t width = wide ? core::GetSqlWCharSize() : 1;
    // The text in the call's form, terminated beyond its length; lengths of these ASCII texts count
    // characters, and bytes for the attribute.
    auto in = [&](const std::string& text) {
      // Four zero bytes follow the counted text, enough to terminate either form. "qv" with a NUL
      // and an "x" takes 4 + 4 bytes narrow and 16 + 4 with a four-byte SQLWCHAR.
      std::vector<uint8_t> bytes = wide ? Wide(text) : std::vector<uint8_t>(text.begin(), text.end());
      bytes.resize(text.size() * width + 4, 0);
      return bytes;
    };
    auto read_text = [&](const std::vector<uint8_t>& out) {
      return wide ? FromWide(out.data(), SQL_NTS) : std::string(reinterpret_cast<const char*>(out.data()));
    };
    auto catalog = [&] {
      std::vector<uint8_t> value(128, 0);
      SQLINTEGER value_length = 0;
      EXPECT_EQ(core::SQLGetConnectAttr(form, dbc, SQL_ATTR_CURRENT_CATALOG, value.data(), 128, &value_length),
                SQL_SUCCESS);
      return read_text(value);
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(wide ? "wide " : "narrow ") + std::to_string(static_cast<int>(c.input)) + " " +
                   std::to_string(c.text.size()));
      // Clears last_properties, so that finding it empty after the call means no connect was
      // attempted.
      fake::Reset();
      auto text = in(c.text);
      const auto length = static_cast<SQLSMALLINT>(c.text.size());
      auto dsn = in("qv");
      auto user = in("call-user");
      auto password = in("call-secret");
      std::vector<uint8_t> out(512, 0);
      SQLSMALLINT out_length = 0;
      SQLINTEGER native_length = 0;
      SQLRETURN rc = SQL_ERROR;
      std::string taken;
      // Read afresh in each round, not assumed, because one connection handle goes through all the
      // cases and an accepted catalog may still be set.
      const std::string catalog_before = catalog();
      switch (c.input) {
        case Input::kDriverConnect:
          rc = core::SQLDriverConnect(form, dbc, nullptr, text.data(), length, out.data(), 256, &out_length,
                                      SQL_DRIVER_NOPROMPT);
          break;
        case Input::kBrowseConnect:
          rc = core::SQLBrowseConnect(form, dbc, text.data(), length, out.data(), 256, &out_length);
          break;
        case Input::kDsn:
          rc = core::SQLConnect(form, dbc, text.data(), length, user.data(), SQL_NTS, password.data(), SQL_NTS);
          break;
        case Input::kUid:
          rc = core::SQLConnect(form, dbc, dsn.data(), SQL_NTS, text.data(), length, password.data(), SQL_NTS);
          break;
        case Input::kPwd:
          rc = core::SQLConnect(form, dbc, dsn.data(), SQL_NTS, user.data(), SQL_NTS, text.data(), length);
          break;
        case Input::kCatalog:
          // The attribute length is in bytes, so the eight characters of "samples" with its NUL
          // are passed as 8 in narrow form and as 8 * width in wide form.
          rc = core::SQLSetConnectAttr(form, dbc, SQL_ATTR_CURRENT_CATALOG, text.data(),
                                       static_cast<SQLINTEGER>(c.text.size() * width));
          break;
        case Input::kNativeSql:
          rc = core::SQLNativeSql(form, dbc, text.data(), length, out.data(), 128, &native_length);
          break;
      }
      // Must come before catalog() below: that is another call on the same handle, and a
      // successful call drops the records this test needs.
      const auto records = ReadDiagnostics(SQL_HANDLE_DBC, dbc);
      if (c.input == Input::kCatalog) {
        taken = catalog();
      } else if (c.input == Input::kNativeSql) {
        // `out` starts zeroed, so a refused call that hands nothing back reads as "".
        taken = read_text(out);
      } else if (!fake::CurrentJournal().last_properties.empty()) {
        // The password stands for the whole connect: "tok" can only come from the string, and
        // "call-secret" from the argument rather than the data source.
        taken = fake::CurrentJournal().last_properties.at("pwd");
      }
      if (c.refused_as != nullptr) {
        EXPECT_EQ(rc, SQL_ERROR);
        // An assertion, not an expectation, because records[0] is read next.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].state, "HYC00");
        EXPECT_NE(records[0].message.find(std::string(c.refused_as) + " contains a NUL character (U+0000)"),
                  std::string::npos)
            << records[0].message;
        EXPECT_TRUE(fake::CurrentJournal().last_properties.empty()) << "the driver was asked to connect";
        EXPECT_EQ(taken, c.input == Input::kCatalog ? catalog_before : "");
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(taken, c.taken);
      }
      // Without this, the connect of the next round would fail with "Already connected."; on a
      // handle that is not connected it succeeds and changes nothing.
      core::SQLDisconnect(dbc);
    }
  }
}

}  // namespace
