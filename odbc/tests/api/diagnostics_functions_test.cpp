/*
 * Checks how the diagnostic functions report records already stored on a handle, and that reading
 * them adds none. The tests share a fixture that leaves a single connection error behind, then
 * read it as a whole record, through the older one-shot error call, or field by field. Buffer
 * sizes, record numbers and handles are pushed past their limits to pin down which return code
 * answers which mistake.
 */
#include "api_fixture.h"

namespace {

using namespace testing_support;

class DiagnosticsFunctionsTest : public ApiTest {
 protected:
  // Leaves one error and one warning on the connection.
  void MakeRecords() {
    // The refused packet size of 1 travels as an integer inside the pointer argument. An ASSERT
    // here leaves only this helper, not the test that called it.
    ASSERT_EQ(core::SQLSetConnectAttrW(dbc, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0),
              SQL_SUCCESS_WITH_INFO);
    // The next call clears, so build both in one call: a missing-key connect leaves only an error.
    ASSERT_EQ(DriverConnect("Driver=d"), SQL_ERROR);
  }
};

TEST_F(DiagnosticsFunctionsTest, ShortBufferTruncatesWithoutAddingRecords) {
  MakeRecords();
  SQLINTEGER total = 0;
  ASSERT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &total, 0, nullptr), SQL_SUCCESS);
  // One record, not two: the failed connect replaced the earlier warning.
  ASSERT_EQ(total, 1);
  std::vector<uint8_t> message(16, 0);
  SQLSMALLINT length = 0;
  // This length counts characters including the terminator, so 4 leaves room for the three in
  // "[Qu", while length still receives the full size of the message.
  EXPECT_EQ(core::SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, W(message), 4, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(FromWide(message.data(), SQL_NTS), "[Qu");
  EXPECT_GT(length, 40);
  EXPECT_EQ(core::SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, W(message), 0, &length),
            SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &total, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(total, 1);
  // Past the last record is the normal end of a walk, whereas record 0 and a negative buffer
  // length are caller errors.
  EXPECT_EQ(core::SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 2, nullptr, nullptr, W(message), 4, &length), SQL_NO_DATA);
  EXPECT_EQ(core::SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 0, nullptr, nullptr, W(message), 4, &length), SQL_ERROR);
  EXPECT_EQ(core::SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, nullptr, nullptr, W(message), -1, &length), SQL_ERROR);
  EXPECT_EQ(core::SQLGetDiagRecW(SQL_HANDLE_DBC, nullptr, 1, nullptr, nullptr, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(core::SQLGetDiagRecW(9, dbc, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(DiagnosticsFunctionsTest, SqlErrorWalksRecordsOnce) {
  MakeRecords();
  // Five state characters plus a terminator, at up to 4 bytes each.
  uint8_t state[6 * 4] = {};
  SQLINTEGER native = 0;
  EXPECT_EQ(core::SQLErrorW(env, dbc, nullptr, reinterpret_cast<SQLWCHAR*>(state), &native, nullptr, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(FromWide(state, 5), "08001");
  EXPECT_EQ(native, 100);
  // The call above used up the only record, and asking again keeps giving the same answer.
  EXPECT_EQ(core::SQLErrorW(env, dbc, nullptr, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(core::SQLErrorW(env, dbc, nullptr, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(core::SQLErrorW(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(ReadDiagnostics(SQL_HANDLE_DBC, dbc).size(), 1u);  // records stay readable
}

TEST_F(DiagnosticsFunctionsTest, DiagFields) {
  MakeRecords();
  const SQLSMALLINT width = static_cast<SQLSMALLINT>(core::GetSqlWCharSize());
  std::vector<uint8_t> text(256, 0);
  SQLSMALLINT length = 0;
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SQLSTATE, text.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(text.data(), SQL_NTS), "08001");
  // Field lengths are in bytes: 10 with 2-byte characters, 20 with 4-byte ones.
  EXPECT_EQ(length, 5 * width);
  // An odd byte count cannot hold whole characters and is an error; one byte less is valid and
  // merely truncates.
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_MESSAGE_TEXT, text.data(), 2 * width + 1, &length),
            SQL_ERROR);
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_MESSAGE_TEXT, text.data(), 2 * width, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_ROW_COUNT, text.data(), 0, &length), SQL_ERROR);
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_SERVER_NAME, text.data(), 64, &length),
            SQL_SUCCESS);
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 2, SQL_DIAG_NATIVE, text.data(), 0, &length), SQL_NO_DATA);
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 1, SQL_DIAG_NATIVE, nullptr, 0, nullptr), SQL_ERROR);
  // Fails on purpose, so that the environment has a record 1 to ask about.
  ASSERT_EQ(core::SQLGetEnvAttr(env, 9999, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_ENV, env, 1, SQL_DIAG_SERVER_NAME, text.data(), 64, &length), SQL_ERROR);
  SQLINTEGER total = -1;
  EXPECT_EQ(core::SQLGetDiagFieldW(SQL_HANDLE_DBC, dbc, 0, SQL_DIAG_NUMBER, &total, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(total, 1);
}

}  // namespace
