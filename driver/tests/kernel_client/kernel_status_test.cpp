/*
 * Checks how a failed kernel call becomes a DriverException. CheckKernel takes the status and a
 * context name and reads message, SQLSTATE and native error from the kernel's last error, which is
 * kept per thread. It must therefore run before any other kernel call. What the last error lacks
 * is filled in from the status table and from defaults.
 */
#include "kernel/kernel_status.h"
#include "kernel_client_fixture.h"

namespace quorvantel::odbc {
namespace {

using KernelStatusTest = FakeKernelTest;

// A failed kernel call leaving the given last error, followed at once by CheckKernel.
core::DriverException FailedCall(const fake_kernel::Error& error) {
  fake_kernel::FailNext("kernel_session_commit", error);
  // The scripted failure is returned whatever the argument, so no session is needed.
  const KernelStatusCode status = kernel_session_commit(nullptr);
  return CaughtDriverException([&] { CheckKernel(status, "kernel_session_commit"); });
}

TEST_F(KernelStatusTest, SuccessReadsNothing) {
  EXPECT_NO_THROW(CheckKernel(KERNEL_STATUS_SUCCESS, "anything"));
}

TEST_F(KernelStatusTest, MessageStateAndNativeErrorFromTheLastError) {
  struct Case {
    fake_kernel::Error error;
    std::string message;
    std::string state;
    int32_t native;
  };
  // The message is the context plus the kernel's text, or the context alone if that is empty. A
  // native error of 0 becomes 100, while 7 is kept. 42P01 is translated but 42p01 is passed on as
  // it is, so the lookup is case-sensitive. Status 15 lies outside the table and falls back to
  // HY000.
  for (const Case& c : std::vector<Case>{
           {{KERNEL_STATUS_UNAUTHENTICATED, "bad token", "", 0}, "kernel_session_commit: bad token", "28000", 100},
           {{KERNEL_STATUS_SQL_ERROR, "no table", "42P01", 0}, "kernel_session_commit: no table", "42S02", 100},
           {{KERNEL_STATUS_SQL_ERROR, "x", "42p01", 0}, "kernel_session_commit: x", "42p01", 100},
           {{KERNEL_STATUS_SQL_ERROR, "x", "XX123", 7}, "kernel_session_commit: x", "XX123", 7},
           {{KERNEL_STATUS_INTERNAL, "", "", 0}, "kernel_session_commit", "HY000", 100},
           {{KERNEL_STATUS_DATA_LOSS, "cut", "", 0}, "kernel_session_commit: cut", "HY000", 100},
           {{static_cast<KernelStatusCode>(15), "odd", "", 0}, "kernel_session_commit: odd", "HY000", 100},
       }) {
    const core::DriverException e = FailedCall(c.error);
    EXPECT_EQ(e.GetMessageText(), c.message);
    EXPECT_EQ(e.GetSqlState(), c.state) << c.message;
    EXPECT_EQ(e.GetNativeError(), c.native) << c.message;
  }
}

TEST_F(KernelStatusTest, FailureWithoutPendingErrorUsesTheStatusTable) {
  kernel_session_rollback(nullptr);  // a successful call clears the thread's last error
  // With no last error to read, the message is just the context, and the status alone gives HYT00.
  const core::DriverException e = CaughtDriverException([] { CheckKernel(KERNEL_STATUS_TIMEOUT, "ctx"); });
  EXPECT_EQ(e.GetMessageText(), "ctx");
  EXPECT_EQ(e.GetSqlState(), "HYT00");
  EXPECT_EQ(e.GetNativeError(), 100);
}

TEST_F(KernelStatusTest, StatusTable) {
  const std::vector<std::pair<int, std::string>> table = {
      {1, "HY009"}, {2, "28000"}, {3, "42501"}, {4, "42S02"}, {5, "08S01"}, {6, "08S01"},  {7, "HYT00"},
      {8, "HY008"}, {9, "HY000"}, {10, "HY000"}, {11, "HY010"}, {12, "08S01"}, {13, "HY000"}, {14, "HY000"}};
  for (const auto& [status, state] : table) {
    EXPECT_EQ(KernelStatusToSqlState(static_cast<KernelStatusCode>(status)), state) << status;
  }
  EXPECT_EQ(MapToOdbcSqlState("22P05"), "22018");
  EXPECT_EQ(MapToOdbcSqlState("42P06"), "42S12");
  // A state without a translation comes back unchanged.
  EXPECT_EQ(MapToOdbcSqlState("42000"), "42000");
}

}  // namespace
}  // namespace quorvantel::odbc
