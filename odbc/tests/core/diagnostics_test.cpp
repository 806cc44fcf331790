/*
 * Checks how diagnostic records are classified, ordered, formatted and renamed for older
 * applications. Records go in through the Add methods and are read back by index. The SQLSTATE
 * decides whether a record is an error or a warning, whichever method added it, and the ODBC
 * version given at construction decides how the state is spelled.
 */
#include <gtest/gtest.h>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"

namespace {

using quorvantel::odbc::core::CommunicationException;
using quorvantel::odbc::core::Diagnostics;
using quorvantel::odbc::core::DriverException;

// One state as raised and as reported under the given version, with the list it should be filed
// in.
struct RewriteCase {
  quorvantel::odbc::core::OdbcVersion version;
  std::string state;
  std::string expected;
  bool is_warning;
};

class StateRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(StateRewriteTest, FilesAndRewrites) {
  const auto& c = GetParam();
  Diagnostics diagnostics("Quorvantel", "Quorvantel ODBC Driver", c.version);
  // Every case goes in through AddError, so the 01004 case shows that a state of class 01 becomes
  // a warning all the same.
  diagnostics.AddError(DriverException("boom", c.state, 100));
  EXPECT_EQ(diagnostics.GetSqlState(0), c.expected);
  EXPECT_EQ(diagnostics.HasWarning(), c.is_warning);
  EXPECT_EQ(diagnostics.HasError(), !c.is_warning);
}

// Under version 2 a leading HY becomes S1, so HY000 reads S1000 and HYT00 reads S1T00. States such
// as 01004 and 08001 pass unchanged, and version 3 keeps HY000.
INSTANTIATE_TEST_SUITE_P(Cases, StateRewriteTest,
                         ::testing::Values(RewriteCase{quorvantel::odbc::core::V_2, "HY000", "S1000", false},
                                           RewriteCase{quorvantel::odbc::core::V_3, "HY000", "HY000", false},
                                           RewriteCase{quorvantel::odbc::core::V_2, "01004", "01004", true},
                                           RewriteCase{quorvantel::odbc::core::V_2, "08001", "08001", false},
                                           RewriteCase{quorvantel::odbc::core::V_2, "HYT00", "S1T00", false}));

// Adds errors and warnings in turn, so that the reading order differs from the order of adding.
TEST(DiagnosticsTest, OrderMessagesAndClearing) {
  Diagnostics diagnostics("Quorvantel", "Quorvantel ODBC Driver", quorvantel::odbc::core::V_3);
  diagnostics.AddWarning("w", "01S02", 1000000);
  diagnostics.AddError(DriverException("first", "42000", 100));
  diagnostics.AddTruncationWarning();
  // HY000 is not a warning state, so this record joins the errors and is read second, ahead of the
  // 01S02 added first.
  diagnostics.AddWarning("filed as error", "HY000", 5);
  ASSERT_EQ(diagnostics.GetRecordCount(), 4u);
  // Errors first, each list in the order added.
  EXPECT_EQ(diagnostics.GetSqlState(0), "42000");
  EXPECT_EQ(diagnostics.GetSqlState(1), "HY000");
  EXPECT_EQ(diagnostics.GetSqlState(2), "01S02");
  EXPECT_EQ(diagnostics.GetSqlState(3), "01004");
  // AddTruncationWarning takes no arguments; it supplies the state 01004, this native code and the
  // text checked below.
  EXPECT_EQ(diagnostics.GetNativeError(3), 1000100);
  EXPECT_EQ(diagnostics.GetMessageText(0), "[Quorvantel][Quorvantel ODBC Driver] (100) first");
  EXPECT_EQ(diagnostics.GetMessageText(3), "[Quorvantel][Quorvantel ODBC Driver] (1000100) String or binary data, right-truncated.");
  // Moved off zero first, so the check below proves that clearing also rewinds the read position.
  diagnostics.SetReadPosition(2);
  diagnostics.ClearRecords();
  EXPECT_EQ(diagnostics.GetRecordCount(), 0u);
  EXPECT_EQ(diagnostics.GetReadPosition(), 0u);

  Diagnostics no_vendor("", "Component", quorvantel::odbc::core::V_3);
  // The prefix here has the component's bracket alone, and a negative native code is printed with
  // its sign.
  no_vendor.AddError(DriverException("m", "HY000", -3));
  EXPECT_EQ(no_vendor.GetMessageText(0), "[Component] (-3) m");
}

TEST(DriverExceptionTest, CommunicationHint) {
  CommunicationException e("link down");
  // The encryption hint is appended to the caller's text after a full stop.
  EXPECT_STREQ(e.what(), "link down. Please ensure your encryption settings match the server.");
}

}  // namespace
