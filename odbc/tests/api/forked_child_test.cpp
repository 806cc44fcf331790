// Handles in a child made by fork(), made before it in the parent while another thread of the parent
// was inside a call on each (its lock taken, as the child inherits it): freeing, closing and
// disconnecting them succeed at once and reach no driver object; every other call fails at once
// with HY000 naming the fork, readable through the diagnostic functions; the inherited environment
// makes and frees the child's own connections, and is freed once its connections are.

#include <functional>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "forked_child.h"
#include "handles/odbc_connection.h"
#include "handles/odbc_descriptor.h"
#include "handles/odbc_statement.h"

namespace {

using quorvantel::testing::ChildReport;
using quorvantel::testing::RunInChild;
using testing_support::ApiTest;
using testing_support::ReadDiagnostics;
using testing_support::W;
using testing_support::Wide;

namespace core = quorvantel::odbc::core;

// Only the tail of the message: the check puts the kind of handle in front, as in "statement was
// created before fork() in the parent process".
constexpr const char* kForkMessage = "was created before fork() in the parent process";

// Prepares, in the parent, a connection, a statement with an open cursor and an explicit
// descriptor, so that the child inherits one live handle of each kind besides the environment.
class ForkedChildTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // The script must be in place before the statement runs. Three rows leave some unread after
    // the fetch below, for the parent to continue with once the child is done.
    fake::CurrentScript().columns = {{"n"}};
    fake::CurrentScript().rows = {{1}, {2}, {3}};
    ConnectAndAllocStatement();
    ASSERT_EQ(ExecDirect("SELECT n"), SQL_SUCCESS);
    ASSERT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  }

  void TearDown() override {
    // Freed before the base class takes the connection down, since the descriptor was allocated on
    // it. It is still null if SetUp stopped early.
    if (desc) {
      EXPECT_EQ(core::SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    }
    ApiTest::TearDown();
  }

  // The locks a thread inside a call on each handle holds, taken as the process forks.
  void HoldLocksAcrossFork(bool held) {
    // The mutexes are taken from the objects behind the handles, because no ODBC call leaves its
    // lock held on return. The child receives them locked and nothing in its code unlocks them, so
    // an entry point that waited for one there would hang.
    auto& statement = ODBC::HandleFromRaw<ODBC::ODBCStatement>(stmt)->GetMutex();
    auto& connection = ODBC::HandleFromRaw<ODBC::ODBCConnection>(dbc)->GetMutex();
    auto& descriptor = ODBC::HandleFromRaw<ODBC::ODBCDescriptor>(desc)->GetMutex();
    if (held) {
      statement.lock();
      connection.lock();
      descriptor.lock();
    } else {
      // Released in the reverse of the order they were taken.
      descriptor.unlock();
      connection.unlock();
      statement.unlock();
    }
  }

  SQLHANDLE desc = nullptr;
};

TEST_F(ForkedChildTest, InheritedHandlesAreLetGoOrRefusedAtOnceAndTheEnvironmentStaysUsable) {
  HoldLocksAcrossFork(true);
  // The body runs in the child, where a failed EXPECT would not reach the parent's test result.
  // Findings therefore go through child.Check and come back as text.
  const std::string report = RunInChild([&](ChildReport& child) {
    SQLINTEGER number = 0;
    SQLSMALLINT length = 0;
    SQLULEN value = 0;
    SQLHANDLE made = nullptr;
    auto sql = Wide("SELECT 1");
    // Room for 1024 characters of up to 4 bytes, the length SQLErrorW is given further down.
    std::vector<uint8_t> text(1024 * 4);
    // One refused call: the handle that must carry the record, and the word its message must begin
    // with.
    struct Use {
      const char* call;
      SQLSMALLINT type;
      SQLHANDLE handle;
      std::function<SQLRETURN()> run;
      const char* kind;
    };
    // The statement calls share a handle, so the unknown-option SQLFreeStmt, last among them,
    // leaves the record that the header checks after the loop read. That same call also shows that
    // the fork is reported before the option is judged: HY000, not the HY092 an unknown option
    // gets in the parent.
    const Use uses[] = {
        {"SQLExecDirect", SQL_HANDLE_STMT, stmt, [&] { return core::SQLExecDirectW(stmt, W(sql), SQL_NTS); },
         "statement"},
        {"SQLFetch", SQL_HANDLE_STMT, stmt, [&] { return core::SQLFetch(stmt); }, "statement"},
        {"SQLNumResultCols", SQL_HANDLE_STMT, stmt, [&] { return core::SQLNumResultCols(stmt, &length); }, "statement"},
        {"SQLGetStmtAttr", SQL_HANDLE_STMT, stmt,
         [&] { return core::SQLGetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr); }, "statement"},
        {"SQLCancel", SQL_HANDLE_STMT, stmt, [&] { return core::SQLCancel(stmt); }, "statement"},
        {"SQLFreeStmt with an unknown option", SQL_HANDLE_STMT, stmt, [&] { return core::SQLFreeStmt(stmt, 99); },
         "statement"},
        {"SQLGetInfo", SQL_HANDLE_DBC, dbc,
         [&] { return core::SQLGetInfoW(dbc, SQL_DBMS_NAME, text.data(), 256, &length); }, "connection"},
        {"SQLAllocHandle", SQL_HANDLE_DBC, dbc, [&] { return core::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &made); },
         "connection"},
        {"SQLEndTran", SQL_HANDLE_DBC, dbc, [&] { return core::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); },
         "connection"},
        {"SQLGetDescField", SQL_HANDLE_DESC, desc,
         [&] { return core::SQLGetDescFieldW(desc, 0, SQL_DESC_COUNT, &number, 0, nullptr); }, "descriptor"},
    };
    for (const Use& use : uses) {
      const SQLRETURN rc = use.run();
      const auto records = ReadDiagnostics(use.type, use.handle);
      // Requires exactly one record, so the refusals must replace one another on a shared handle.
      // The second argument describes what actually came back, with a guard for the case of no
      // record at all.
      child.Check(rc == SQL_ERROR && records.size() == 1 && records[0].state == "HY000" &&
                      records[0].message.find(std::string(use.kind) + " " + kForkMessage) != std::string::npos,
                  std::string(use.call) + ": " + std::to_string(rc) + " " +
                      (records.empty() ? "" : records[0].state + " " + records[0].message));
    }
    child.Check(made == nullptr, "a statement was made on the inherited connection");

    // SQLError hands the record out once, and the header fields describe this call.
    SQLLEN row_count = 0;
    child.Check(core::SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &number, 0, nullptr) == SQL_SUCCESS &&
                    number == 1,
                "SQL_DIAG_NUMBER");
    // Row count is a header field, hence record 0; -1 says that no count is available.
    child.Check(core::SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &row_count, 0, nullptr) ==
                        SQL_SUCCESS &&
                    row_count == -1,
                "SQL_DIAG_ROW_COUNT");
    uint8_t state[6 * 4] = {};
    SQLINTEGER native = 0;
    auto error = [&] {
      return core::SQLErrorW(nullptr, nullptr, stmt, reinterpret_cast<SQLWCHAR*>(state), &native,
                             reinterpret_cast<SQLWCHAR*>(text.data()), 1024, &length);
    };
    // The operands run left to right, so the first call takes the record and the second finds
    // none.
    child.Check(error() == SQL_SUCCESS && error() == SQL_NO_DATA, "SQLError hands the record out once");

    // Letting go reaches no driver object and leaves no record.
    const fake::Journal before = fake::CurrentJournal();
    // Order matters: the cursor is closed and columns unbound while the statement exists, then
    // statement and descriptor go before their connection, which is disconnected before it is
    // freed.
    const std::vector<std::pair<std::string, std::function<SQLRETURN()>>> releases = {
        {"SQLFreeStmt(SQL_CLOSE)", [&] { return core::SQLFreeStmt(stmt, SQL_CLOSE); }},
        {"SQLCloseCursor", [&] { return core::SQLCloseCursor(stmt); }},
        {"SQLFreeStmt(SQL_UNBIND)", [&] { return core::SQLFreeStmt(stmt, SQL_UNBIND); }},
        {"SQLFreeHandle(SQL_HANDLE_STMT)", [&] { return core::SQLFreeHandle(SQL_HANDLE_STMT, stmt); }},
        {"SQLFreeHandle(SQL_HANDLE_DESC)", [&] { return core::SQLFreeHandle(SQL_HANDLE_DESC, desc); }},
        {"SQLDisconnect", [&] { return core::SQLDisconnect(dbc); }},
        {"SQLFreeHandle(SQL_HANDLE_DBC)", [&] { return core::SQLFreeHandle(SQL_HANDLE_DBC, dbc); }},
    };
    for (const auto& [call, release] : releases) child.Check(release() == SQL_SUCCESS, call);
    child.Check(ReadDiagnostics(SQL_HANDLE_STMT, stmt).empty(), "a record after letting the statement go");
    // A reference to the live counters, while the earlier journal was copied. Were both
    // references, the comparison would hold whatever the releases did.
    const fake::Journal& after = fake::CurrentJournal();
    child.Check(after.closes == before.closes && after.cancels == before.cancels &&
                    after.result_closes == before.result_closes,
                "a driver object was closed or cancelled");

    // The environment goes on: a connection of the child's, then the environment itself.
    SQLHANDLE own = nullptr;
    auto connection_string = Wide("Driver=Quorvantel;Host=h");
    // The chain stops at its first failing step, and each step needs the one before it. The
    // child's connection must be freed by the end, because an environment that still has
    // connections refuses to go.
    child.Check(core::SQLAllocHandle(SQL_HANDLE_DBC, env, &own) == SQL_SUCCESS &&
                    core::SQLDriverConnectW(own, nullptr, W(connection_string), SQL_NTS, nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT) == SQL_SUCCESS &&
                    core::SQLAllocHandle(SQL_HANDLE_STMT, own, &made) == SQL_SUCCESS &&
                    core::SQLFreeHandle(SQL_HANDLE_STMT, made) == SQL_SUCCESS &&
                    core::SQLDisconnect(own) == SQL_SUCCESS && core::SQLFreeHandle(SQL_HANDLE_DBC, own) == SQL_SUCCESS,
                "a connection of the child's on the inherited environment");
    // Succeeds only if the inherited connection released above no longer counts against the
    // environment either.
    child.Check(core::SQLFreeHandle(SQL_HANDLE_ENV, env) == SQL_SUCCESS, "freeing the inherited environment");
  });
  // The parent needs its locks back before it uses the handles again.
  HoldLocksAcrossFork(false);
  // An empty report means that no check failed in the child.
  EXPECT_EQ(report, "");

  // The parent's handles go on.
  SQLINTEGER n = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(core::SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, &indicator), SQL_SUCCESS);
  // SetUp fetched row 1, so the next is 2. The child's calls and releases worked on its own copy
  // of memory and did not move this cursor.
  EXPECT_EQ(n, 2);
}

}  // namespace
