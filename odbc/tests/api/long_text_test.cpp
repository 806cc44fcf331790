// Texts longer than a 16-bit length field can count: the length saturates at 32767, the text is cut
// and terminated in the buffer, and the call reports the truncation (SQL_SUCCESS_WITH_INFO, 01004)
// instead of a wrapped, negative length.
#include "api_fixture.h"
#include "handles/odbc_statement.h"

namespace {

using namespace testing_support;

constexpr size_t kLong = 40000;  // characters: more than 32767, and not a multiple of 65536

class LongTextTest : public ApiTest {
 protected:
  uint32_t Width() const { return core::GetSqlWCharSize(); }
};

TEST_F(LongTextTest, DiagnosticRecordLengthSaturates) {
  ConnectAndAllocStatement();
  // As a kernel error could arrive: a record far longer than a 16-bit count.
  ODBC::HandleFromRaw<ODBC::ODBCStatement>(stmt)->GetDiagnosticsImpl().AddWarning(std::string(kLong, 'x'), "01000",
                                                                                   0);
  struct Case {
    SQLSMALLINT buffer_characters;
  };
  for (const Case c : {Case{16}, Case{32767}}) {
    std::vector<uint8_t> message((static_cast<size_t>(c.buffer_characters) + 1) * Width(), 0xFF);
    SQLSMALLINT length = 0;
    EXPECT_EQ(core::SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, W(message), c.buffer_characters,
                                   &length),
              SQL_SUCCESS_WITH_INFO)
        << c.buffer_characters;
    EXPECT_EQ(length, 32767) << c.buffer_characters;
    const std::string written = FromWide(message.data(), SQL_NTS);
    EXPECT_EQ(written.size(), static_cast<size_t>(c.buffer_characters) - 1) << c.buffer_characters;
    EXPECT_EQ(written.rfind("[Quorvantel]", 0), 0u);
  }
  // Byte lengths saturate alike.
  std::vector<uint8_t> field(64 * Width(), 0);
  SQLSMALLINT bytes = 0;
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, field.data(),
                                   static_cast<SQLSMALLINT>(field.size()), &bytes),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(bytes, 32767);
}

TEST_F(LongTextTest, CursorNameLengthSaturates) {
  ConnectAndAllocStatement();
  auto name = Wide(std::string(kLong, 'c'));
  ASSERT_EQ(core::SQLSetCursorNameW(stmt, W(name), SQL_NTS), SQL_SUCCESS);
  std::vector<uint8_t> buffer(100 * Width(), 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLGetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(buffer.data()), 100, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 32767);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "01004");
}

TEST_F(LongTextTest, ConnectionStringOutLengthSaturates) {
  auto in = Wide("Driver=Quorvantel;Host=h;UserAgentEntry=" + std::string(kLong, 'u'));
  std::vector<uint8_t> out(256 * Width(), 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, reinterpret_cast<SQLWCHAR*>(out.data()), 256,
                                    &length, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 32767);
  EXPECT_EQ(FirstState(SQL_HANDLE_DBC, dbc), "01004");
}

TEST(SaturatedLengthTest, OutputLengthsOfEveryWidth) {
  EXPECT_EQ(core::SaturatedLength<SQLSMALLINT>(5), 5);
  EXPECT_EQ(core::SaturatedLength<SQLSMALLINT>(32767), 32767);
  EXPECT_EQ(core::SaturatedLength<SQLSMALLINT>(65536 + 3), 32767);
  EXPECT_EQ(core::SaturatedLength<SQLINTEGER>(uint64_t{1} << 33), 2147483647);
}

}  // namespace
