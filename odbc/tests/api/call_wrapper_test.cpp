/*
 * Runs call bodies through ODBCApiCall and checks the return code together with what reaches the
 * log. A minimal handle supplies the mutex and diagnostics, and lambdas return codes, add records
 * or throw. The log is read by capturing stderr, where the logger writes while no log file is
 * open. The logger is one shared instance, so its level is set before the calls and put back to
 * OFF afterwards.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <string>

#include "api/call_wrapper.h"
#include "api/odbc_api.h"
#include "quorvantel/odbc/logger.h"

namespace {

namespace core = quorvantel::odbc::core;
using quorvantel::odbc::OdbcLogger;

// Its members are public so that the case bodies can add records directly and the tests can read
// them once the call has returned.
struct TestHandle : ODBC::TaggedHandle {
  static constexpr ODBC::HandleKind kHandleKind = ODBC::HandleKind::kStatement;
  explicit TestHandle(core::OdbcVersion version)
      : TaggedHandle(kHandleKind), diagnostics("Quorvantel", "Quorvantel ODBC Driver", version) {}
  std::mutex& GetMutex() { return mutex; }
  core::Diagnostics& GetDiagnosticsImpl() { return diagnostics; }
  std::mutex mutex;
  core::Diagnostics diagnostics;
};

class CallWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override { OdbcLogger::Instance().SetLevel(quorvantel::odbc::TRACE); }
  void TearDown() override { OdbcLogger::Instance().SetLevel(quorvantel::odbc::OFF); }
};

TEST_F(CallWrapperTest, NullHandleStillLogsItsCallLine) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(core::SQLExecute(nullptr), SQL_INVALID_HANDLE);
  const std::string err = testing::internal::GetCapturedStderr();
  // The leading space is the one LogLine writes after the "Z" of the time stamp, so the match
  // covers the level word and the start of the message.
  EXPECT_NE(err.find(" TRACE ODBC: SQLExecute called with stmt: "), std::string::npos) << err;
  EXPECT_EQ(err.find("failed"), std::string::npos);
}

// A failed call is logged at INFO with the entry point and the error that failed it (not a warning
// recorded before the error).
TEST_F(CallWrapperTest, ReturnCodesFollowTheRecords) {
  // INFO replaces the fixture's TRACE: "failed" lines still come out, while the TRACE line of
  // LogCall below must be held back.
  OdbcLogger::Instance().SetLevel(quorvantel::odbc::INFO);
  TestHandle handle(core::V_3);
  struct Case {
    const char* name;
    std::function<SQLRETURN(TestHandle&)> body;
    SQLRETURN rc;
    const char* logged_state;  // state on the "failed" line, or null for none
  };
  const Case cases[] = {
      {"success", [](TestHandle&) { return SQL_SUCCESS; }, SQL_SUCCESS, nullptr},
      {"warning", [](TestHandle& h) { h.diagnostics.AddTruncationWarning(); return SQL_SUCCESS; },
       SQL_SUCCESS_WITH_INFO, nullptr},
      {"no data keeps", [](TestHandle& h) { h.diagnostics.AddTruncationWarning(); return SQL_NO_DATA; }, SQL_NO_DATA,
       nullptr},
      {"warning-class throw", [](TestHandle&) -> SQLRETURN { throw core::DriverException("changed", "01S02", 1); },
       SQL_ERROR, nullptr},
      {"error then warning",
       [](TestHandle& h) -> SQLRETURN {
         // The warning goes in first, so a log line built from the oldest record would show 01S02
         // instead of 42000.
         h.diagnostics.AddWarning("w", "01S02", 1);
         throw core::DriverException("bad", "42000", 100);
       },
       SQL_ERROR, "42000"},
      {"bad_alloc", [](TestHandle&) -> SQLRETURN { throw std::bad_alloc(); }, SQL_ERROR, "HY001"},
      {"std exception", [](TestHandle&) -> SQLRETURN { throw std::runtime_error("oops"); }, SQL_ERROR, "HY000"},
      {"unknown", [](TestHandle&) -> SQLRETURN { throw 5; }, SQL_ERROR, "HY000"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    core::LogCall("SQLTestCall", "stmt", &handle);
    EXPECT_EQ(core::ODBCApiCall<TestHandle>("SQLTestCall", &handle, c.body), c.rc) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("TRACE"), std::string::npos) << c.name << ": " << err;
    if (c.logged_state) {
      EXPECT_NE(err.find(std::string("Z INFO ODBC: SQLTestCall failed: [") + c.logged_state + "] [Quorvantel]"),
                std::string::npos)
          << c.name << ": " << err;
    } else {
      // The case that throws 01S02 also ends here: it returns SQL_ERROR, yet a warning-class state
      // gets no "failed" line.
      EXPECT_EQ(err.find("failed"), std::string::npos) << c.name;
    }
  }
  // One handle serves all the cases, so finding the text for `throw 5` in record 0 shows that the
  // records of earlier calls do not stay in front.
  EXPECT_EQ(handle.diagnostics.GetMessageText(0), "[Quorvantel][Quorvantel ODBC Driver] (100) An unknown error occurred.");
}

TEST_F(CallWrapperTest, Odbc2StatesOnOldBehaviourHandles) {
  TestHandle handle(core::V_2);
  OdbcLogger::Instance().SetLevel(quorvantel::odbc::OFF);
  EXPECT_EQ(core::ODBCApiCall<TestHandle>("SQLTestCall", &handle,
                                          [](TestHandle&) -> SQLRETURN { throw std::bad_alloc(); }),
            SQL_ERROR);
  // The same bad_alloc is HY001 on the V_3 handle above; the version given to Diagnostics picks
  // the older spelling.
  EXPECT_EQ(handle.diagnostics.GetSqlState(0), "S1001");
}

}  // namespace
