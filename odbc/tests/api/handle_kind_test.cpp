// A handle of the wrong kind, as an application without a driver manager may pass one, is refused
// with SQL_INVALID_HANDLE before the entry point touches it, and leaves the handle usable.
#include <functional>
#include <memory>
#include <new>

#include "api_fixture.h"
#include "handles/odbc_connection.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_environment.h"
#include "handles/odbc_statement.h"

namespace {

using namespace testing_support;
using ODBC::HandleKind;

// One row of the table: a label for failure messages, and a call with all arguments but the handle
// already filled in.
struct EntryPoint {
  const char* name;
  HandleKind kind;  // the kind the call takes
  std::function<SQLRETURN(SQLHANDLE)> call;
};

// Every entry point that takes a handle, called with arguments that would be valid for its own kind.
std::vector<EntryPoint> EntryPoints() {
  // The lambdas run after this function has returned, so the buffers they write to must outlive
  // it. Being static, they also need no capture.
  static SQLWCHAR text[8] = {};
  // Holds the 64 characters passed as length for wide outputs, even at 4 bytes each (64 * 4 =
  // 256).
  static uint8_t buffer[256];
  static SQLSMALLINT small = 0;
  static SQLINTEGER integer = 0;
  static SQLLEN length = 0;
  static SQLULEN ulength = 0;
  // Shared by the allocating calls and not freed anywhere, since the tests only make calls that
  // must be refused.
  static SQLHANDLE out = nullptr;
  static SQLUSMALLINT usmall = 0;
  // These two pointers are ordinary locals, so the lambdas capture them by value; what they point
  // to is the static buffer.
  void* b = buffer;
  auto* w = reinterpret_cast<SQLWCHAR*>(buffer);
  // Short names for the kind column below. They are kinds, not handles, although the fixture has
  // fields with the same names.
  const HandleKind env = HandleKind::kEnvironment;
  const HandleKind dbc = HandleKind::kConnection;
  const HandleKind stmt = HandleKind::kStatement;
  const HandleKind desc = HandleKind::kDescriptor;
  // A new entry point that takes a handle belongs in this table, under the kind it accepts.
  // Functions that take a handle type as an argument appear once for each type tested, with that
  // type fixed in the call, so the handle alone is wrong.
  return {
      {"SQLAllocHandle(DBC)", env, [](SQLHANDLE h) { return core::SQLAllocHandle(SQL_HANDLE_DBC, h, &out); }},
      {"SQLAllocConnect", env, [](SQLHANDLE h) { return core::SQLAllocConnect(h, &out); }},
      {"SQLAllocHandle(STMT)", dbc, [](SQLHANDLE h) { return core::SQLAllocHandle(SQL_HANDLE_STMT, h, &out); }},
      {"SQLAllocStmt", dbc, [](SQLHANDLE h) { return core::SQLAllocStmt(h, &out); }},
      {"SQLAllocHandle(DESC)", dbc, [](SQLHANDLE h) { return core::SQLAllocHandle(SQL_HANDLE_DESC, h, &out); }},
      {"SQLFreeHandle(ENV)", env, [](SQLHANDLE h) { return core::SQLFreeHandle(SQL_HANDLE_ENV, h); }},
      {"SQLFreeEnv", env, [](SQLHANDLE h) { return core::SQLFreeEnv(h); }},
      {"SQLFreeHandle(DBC)", dbc, [](SQLHANDLE h) { return core::SQLFreeHandle(SQL_HANDLE_DBC, h); }},
      {"SQLFreeConnect", dbc, [](SQLHANDLE h) { return core::SQLFreeConnect(h); }},
      {"SQLFreeHandle(STMT)", stmt, [](SQLHANDLE h) { return core::SQLFreeHandle(SQL_HANDLE_STMT, h); }},
      {"SQLFreeHandle(DESC)", desc, [](SQLHANDLE h) { return core::SQLFreeHandle(SQL_HANDLE_DESC, h); }},
      {"SQLFreeStmt(CLOSE)", stmt, [](SQLHANDLE h) { return core::SQLFreeStmt(h, SQL_CLOSE); }},
      {"SQLFreeStmt(DROP)", stmt, [](SQLHANDLE h) { return core::SQLFreeStmt(h, SQL_DROP); }},
      {"SQLGetDiagRecW(ENV)", env,
       [w](SQLHANDLE h) { return core::SQLGetDiagRecW(SQL_HANDLE_ENV, h, 1, text, &integer, w, 64, &small); }},
      {"SQLGetDiagRecW(DBC)", dbc,
       [w](SQLHANDLE h) { return core::SQLGetDiagRecW(SQL_HANDLE_DBC, h, 1, text, &integer, w, 64, &small); }},
      {"SQLGetDiagRecW(STMT)", stmt,
       [w](SQLHANDLE h) { return core::SQLGetDiagRecW(SQL_HANDLE_STMT, h, 1, text, &integer, w, 64, &small); }},
      {"SQLGetDiagRecW(DESC)", desc,
       [w](SQLHANDLE h) { return core::SQLGetDiagRecW(SQL_HANDLE_DESC, h, 1, text, &integer, w, 64, &small); }},
      {"SQLGetDiagFieldW(STMT)", stmt,
       [](SQLHANDLE h) { return core::SQLGetDiagFieldW(SQL_HANDLE_STMT, h, 0, SQL_DIAG_NUMBER, &integer, 0, &small); }},
      {"SQLGetDiagFieldW(DBC)", dbc,
       [](SQLHANDLE h) { return core::SQLGetDiagFieldW(SQL_HANDLE_DBC, h, 0, SQL_DIAG_NUMBER, &integer, 0, &small); }},
      {"SQLErrorW(stmt)", stmt,
       [w](SQLHANDLE h) { return core::SQLErrorW(nullptr, nullptr, h, text, &integer, w, 64, &small); }},
      {"SQLErrorW(env)", env,
       [w](SQLHANDLE h) { return core::SQLErrorW(h, nullptr, nullptr, text, &integer, w, 64, &small); }},
      {"SQLGetEnvAttr", env,
       [](SQLHANDLE h) { return core::SQLGetEnvAttr(h, SQL_ATTR_ODBC_VERSION, &integer, 0, nullptr); }},
      {"SQLSetEnvAttr", env,
       [](SQLHANDLE h) {
         // The version is an integer carried in the pointer argument, not an address.
         return core::SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
       }},
      {"SQLGetConnectAttrW", dbc,
       [](SQLHANDLE h) { return core::SQLGetConnectAttrW(h, SQL_ATTR_AUTOCOMMIT, &integer, 0, nullptr); }},
      {"SQLSetConnectAttrW", dbc,
       [](SQLHANDLE h) {
         return core::SQLSetConnectAttrW(h, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
       }},
      {"SQLGetInfoW", dbc, [b](SQLHANDLE h) { return core::SQLGetInfoW(h, SQL_DRIVER_ODBC_VER, b, 64, &small); }},
      {"SQLGetFunctions", dbc, [](SQLHANDLE h) { return core::SQLGetFunctions(h, SQL_API_SQLFETCH, &usmall); }},
      {"SQLGetDescFieldW", desc,
       [](SQLHANDLE h) { return core::SQLGetDescFieldW(h, 0, SQL_DESC_COUNT, &small, 0, nullptr); }},
      {"SQLSetDescFieldW", desc,
       [](SQLHANDLE h) { return core::SQLSetDescFieldW(h, 0, SQL_DESC_COUNT, nullptr, 0); }},
      {"SQLGetDescRecW", desc,
       [w](SQLHANDLE h) {
         // One variable stands in for several outputs because only the return code is looked at.
         return core::SQLGetDescRecW(h, 1, w, 64, &small, &small, &small, &length, &small, &small, &small);
       }},
      {"SQLSetDescRec", desc,
       [](SQLHANDLE h) { return core::SQLSetDescRec(h, 1, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr); }},
      {"SQLCopyDesc(target)", desc, [](SQLHANDLE h) { return core::SQLCopyDesc(h, h); }},
      {"SQLDriverConnectW", dbc,
       [](SQLHANDLE h) {
         // The text is built inside the lambda, so it lives exactly as long as the call that reads
         // it.
         auto wide = Wide("Driver=Quorvantel;Host=h");
         return core::SQLDriverConnectW(h, nullptr, W(wide), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
       }},
      {"SQLBrowseConnectW", dbc,
       [w](SQLHANDLE h) {
         auto wide = Wide("Driver=Quorvantel;Host=h");
         // The output length is in characters and matches the shared buffer.
         return core::SQLBrowseConnectW(h, W(wide), SQL_NTS, w, 64, &small);
       }},
      {"SQLConnectW", dbc,
       [](SQLHANDLE h) { return core::SQLConnectW(h, text, SQL_NTS, nullptr, 0, nullptr, 0); }},
      {"SQLDisconnect", dbc, [](SQLHANDLE h) { return core::SQLDisconnect(h); }},
      {"SQLEndTran", dbc, [](SQLHANDLE h) { return core::SQLEndTran(SQL_HANDLE_DBC, h, SQL_COMMIT); }},
      {"SQLNativeSqlW", dbc, [w](SQLHANDLE h) { return core::SQLNativeSqlW(h, text, 0, w, 64, &integer); }},
      {"SQLGetStmtAttrW", stmt,
       [](SQLHANDLE h) { return core::SQLGetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, &ulength, 0, nullptr); }},
      {"SQLSetStmtAttrW", stmt,
       [](SQLHANDLE h) { return core::SQLSetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, nullptr, 0); }},
      {"SQLPrepareW", stmt,
       [](SQLHANDLE h) {
         auto wide = Wide("FAKE ROWS 1");
         // The text is terminated rather than counted, hence SQL_NTS.
         return core::SQLPrepareW(h, W(wide), SQL_NTS);
       }},
      {"SQLExecDirectW", stmt,
       [](SQLHANDLE h) {
         auto wide = Wide("FAKE ROWS 1");
         return core::SQLExecDirectW(h, W(wide), SQL_NTS);
       }},
      {"SQLExecute", stmt, [](SQLHANDLE h) { return core::SQLExecute(h); }},
      {"SQLMoreResults", stmt, [](SQLHANDLE h) { return core::SQLMoreResults(h); }},
      {"SQLNumResultCols", stmt, [](SQLHANDLE h) { return core::SQLNumResultCols(h, &small); }},
      {"SQLRowCount", stmt, [](SQLHANDLE h) { return core::SQLRowCount(h, &length); }},
      {"SQLGetCursorNameW", stmt, [w](SQLHANDLE h) { return core::SQLGetCursorNameW(h, w, 64, &small); }},
      {"SQLSetCursorNameW", stmt,
       [](SQLHANDLE h) {
         auto wide = Wide("c1");
         return core::SQLSetCursorNameW(h, W(wide), SQL_NTS);
       }},
      {"SQLCancel", stmt, [](SQLHANDLE h) { return core::SQLCancel(h); }},
      {"SQLFetch", stmt, [](SQLHANDLE h) { return core::SQLFetch(h); }},
      {"SQLFetchScroll", stmt, [](SQLHANDLE h) { return core::SQLFetchScroll(h, SQL_FETCH_NEXT, 0); }},
      {"SQLExtendedFetch", stmt,
       [](SQLHANDLE h) { return core::SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, &ulength, &usmall); }},
      {"SQLBindCol", stmt, [](SQLHANDLE h) { return core::SQLBindCol(h, 1, SQL_C_SLONG, &integer, 4, &length); }},
      {"SQLCloseCursor", stmt, [](SQLHANDLE h) { return core::SQLCloseCursor(h); }},
      {"SQLGetData", stmt, [](SQLHANDLE h) { return core::SQLGetData(h, 1, SQL_C_SLONG, &integer, 4, &length); }},
      {"SQLColAttributeW", stmt,
       [](SQLHANDLE h) { return core::SQLColAttributeW(h, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &length); }},
      {"SQLDescribeColW", stmt,
       [w](SQLHANDLE h) { return core::SQLDescribeColW(h, 1, w, 64, &small, &small, &ulength, &small, &small); }},
      {"SQLBindParameter", stmt,
       [](SQLHANDLE h) {
         // Value and length are static, so their addresses stay valid even if a binding were kept
         // after the call.
         return core::SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &integer, 4, &length);
       }},
      {"SQLNumParams", stmt, [](SQLHANDLE h) { return core::SQLNumParams(h, &small); }},
      {"SQLDescribeParam", stmt,
       [](SQLHANDLE h) { return core::SQLDescribeParam(h, 1, &small, &ulength, &small, &small); }},
      {"SQLParamData", stmt, [](SQLHANDLE h) { return core::SQLParamData(h, &out); }},
      {"SQLPutData", stmt, [](SQLHANDLE h) { return core::SQLPutData(h, &integer, 4); }},
      {"SQLTablesW", stmt,
       [](SQLHANDLE h) { return core::SQLTablesW(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLColumnsW", stmt,
       [](SQLHANDLE h) { return core::SQLColumnsW(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLPrimaryKeysW", stmt,
       [](SQLHANDLE h) { return core::SQLPrimaryKeysW(h, nullptr, 0, nullptr, 0, text, SQL_NTS); }},
      {"SQLStatisticsW", stmt,
       [](SQLHANDLE h) {
         // Passes the static text as the table name; catalog and schema are left null.
         return core::SQLStatisticsW(h, nullptr, 0, nullptr, 0, text, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SQLGetTypeInfoW", stmt, [](SQLHANDLE h) { return core::SQLGetTypeInfoW(h, SQL_ALL_TYPES); }},
  };
}

// Holds one live handle of each kind, plus a second descriptor, so that a wrong handle in these
// tests is a real object of another kind and not a stray address.
class HandleKindTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Comes first because both the explicit descriptor and the statement that supplies the
    // implicit one need the connection.
    ConnectAndAllocStatement();
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    // The implicit row descriptor belongs to the statement. The test only borrows its handle,
    // which is why TearDown frees the other descriptor and not this one.
    ASSERT_EQ(core::SQLGetStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, &implicit_desc, 0, nullptr), SQL_SUCCESS);
  }

  void TearDown() override {
    // The explicit descriptor goes before its connection. The check covers a SetUp that stopped
    // before allocating it.
    if (desc) {
      EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    }
    ApiTest::TearDown();
  }

  // A live handle with its true kind and a name for failure messages.
  struct Given {
    const char* name;
    HandleKind kind;
    SQLHANDLE handle;
  };
  // Copies the handle values as they are now, so it is useful only after SetUp. The two
  // descriptors share a kind but differ in who owns them, and both must be recognised.
  std::vector<Given> Handles() const {
    return {{"environment", HandleKind::kEnvironment, env},
            {"connection", HandleKind::kConnection, dbc},
            {"statement", HandleKind::kStatement, stmt},
            {"explicit descriptor", HandleKind::kDescriptor, desc},
            {"implicit descriptor", HandleKind::kDescriptor, implicit_desc}};
  }

  SQLHANDLE desc = nullptr;
  SQLHANDLE implicit_desc = nullptr;
};

// Looks at the lookup itself, below the entry points: five handles tried as four kinds make 20
// lookups, of which exactly five must find an object.
TEST_F(HandleKindTest, EachHandleIsItsOwnKindOnly) {
  for (const Given& given : Handles()) {
    // The same address is looked up as each of the four classes. Storing the results as plain
    // pointers lets them be compared with the raw handle.
    const void* found[] = {ODBC::HandleFromRaw<ODBC::ODBCEnvironment>(given.handle),
                           ODBC::HandleFromRaw<ODBC::ODBCConnection>(given.handle),
                           ODBC::HandleFromRaw<ODBC::ODBCStatement>(given.handle),
                           ODBC::HandleFromRaw<ODBC::ODBCDescriptor>(given.handle)};
    // Parallel to the array above: position i must name the kind that lookup i asked for.
    const HandleKind kinds[] = {HandleKind::kEnvironment, HandleKind::kConnection, HandleKind::kStatement,
                                HandleKind::kDescriptor};
    // For the statement handle, only i = 2 may return the handle and the other three must return
    // null.
    for (size_t i = 0; i < 4; ++i) {
      // The handle an application holds is the object's own address, tag first.
      EXPECT_EQ(found[i], kinds[i] == given.kind ? given.handle : nullptr) << given.name << " as kind " << i;
    }
  }
}

// Crosses the table with the live handles. A statement call such as SQLFetch is tried with four
// handles: environment, connection and both descriptors. A descriptor call is tried with three,
// since both descriptors are of its own kind.
TEST_F(HandleKindTest, EveryEntryPointRefusesEveryOtherKind) {
  for (const EntryPoint& entry : EntryPoints()) {
    for (const Given& given : Handles()) {
      // A matching handle must be skipped: the table contains freeing and disconnecting calls,
      // which would then take the fixture's handles away in the middle of the loop.
      if (given.kind == entry.kind) continue;
      // SQL_INVALID_HANDLE is required and not just any failure, because SQL_ERROR would mean the
      // call had accepted the handle and gone on to work with it.
      EXPECT_EQ(entry.call(given.handle), SQL_INVALID_HANDLE) << entry.name << " with a " << given.name;
    }
  }
  // Nothing was freed or changed on the way: every handle still works as its own kind.
  SQLINTEGER version = 0;
  // The calls below need the environment, explicit descriptor and statement to be alive, and
  // running a statement needs its connection still open. They would fail had one of the refused
  // frees or disconnects taken effect.
  EXPECT_EQ(core::SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(version, SQL_OV_ODBC3);
  // Starts at a value no successful call should leave, and is reused for the column count.
  SQLSMALLINT count = -1;
  EXPECT_EQ(core::SQLGetDescFieldW(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ExecDirect("FAKE ROWS 2"), SQL_SUCCESS);
  EXPECT_EQ(core::SQLNumResultCols(stmt, &count), SQL_SUCCESS);
  // The fake driver answers this statement text with two columns, so a 2 shows that a result was
  // really produced.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(core::SQLCloseCursor(stmt), SQL_SUCCESS);
}

// The statement handle is live, so the unknown type 9 alone causes the refusal. The two functions
// answer it differently, and callers may depend on that: SQL_ERROR for a field, SQL_INVALID_HANDLE
// for a record.
TEST_F(HandleKindTest, UnknownDiagnosticsTypeStaysAnError) {
  SQLINTEGER number = 0;
  EXPECT_EQ(core::SQLGetDiagFieldW(9, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(core::SQLGetDiagRecW(9, stmt, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
}

// Needs no fixture, because the descriptor is built directly and not through the allocation calls.
TEST(HandleTagTest, DestructionClearsTheTag) {
  // Built in storage the test owns, so the tag can be read after destruction without touching
  // freed memory.
  core::Diagnostics owner("Quorvantel", "Quorvantel ODBC Driver", core::V_3);
  // Raw bytes with the size and alignment of a descriptor. They stay valid until the test ends,
  // whatever happens to the object inside.
  alignas(ODBC::ODBCDescriptor) unsigned char storage[sizeof(ODBC::ODBCDescriptor)];
  // Placement new constructs in that storage without allocating. The diagnostics object it is
  // given was declared earlier, so it outlives the descriptor.
  auto* descriptor = new (storage) ODBC::ODBCDescriptor(owner, nullptr, nullptr, true, true, false);
  // The control half of the test: the lookup accepts these bytes while the object lives, so the
  // null below is due to destruction.
  EXPECT_EQ(ODBC::HandleFromRaw<ODBC::ODBCDescriptor>(storage), descriptor);
  // Called by hand because the storage did not come from new and must not be passed to delete.
  descriptor->~ODBCDescriptor();
  // Same address, same bytes of storage, yet no longer a descriptor. If the destructor left the
  // tag in place, this lookup would return a pointer to a destroyed object.
  EXPECT_EQ(ODBC::HandleFromRaw<ODBC::ODBCDescriptor>(storage), nullptr);
}

}  // namespace
