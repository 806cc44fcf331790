// The result set over scripted Arrow streams: row arrays, bindings, pieces, failures, cancel.
#include "stream_fixture.h"

#include "columnar/array/builder_binary.h"
#include "columnar/testing/gtest_util.h"

#include "result_set/kernel_result_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"
#include "forked_child.h"

namespace quorvantel::odbc {
namespace {

using stream_fixture::IdNameBatch;
using stream_fixture::IdNameSchema;
using stream_fixture::ScriptedStream;

class KernelResultSetTest : public ::testing::Test {
 protected:
  std::unique_ptr<KernelResultSet> Open(std::vector<std::shared_ptr<columnar::RecordBatch>> batches,
                                        int fail_at_read = -1) {
    script_.schema = batches.empty() ? IdNameSchema() : batches.front()->schema();
    script_.batches = std::move(batches);
    script_.fail_at_read = fail_at_read;
    auto result_set = std::make_unique<KernelResultSet>(stream_fixture::MakeStream(&script_), TypeReportingOptions{});
    result_set->SetStatementDiagnostics(&statement_diagnostics_);
    return result_set;
  }

  std::string ExpectedName(int64_t id) { return "name-" + std::to_string(id); }

  // SQLGetData of the NULL name in the current row, without an indicator.
  static void ExpectNullWithoutIndicator(KernelResultSet& result_set, int16_t c_type) {
    uint8_t buffer[64];
    try {
      result_set.GetData(2, c_type, 0, 0, buffer, sizeof(buffer), nullptr);
      ADD_FAILURE() << "expected 22002";
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "22002");
      EXPECT_EQ(e.GetMessageText(), "Indicator variable required but not supplied");
      EXPECT_EQ(e.GetNativeError(), 1000200);
    }
  }

  ScriptedStream script_;
  core::Diagnostics statement_diagnostics_{"Quorvantel", "Quorvantel ODBC Driver", core::V_3};
};

TEST_F(KernelResultSetTest, ColumnWiseRowArraysRunAcrossBatchesAndEndWithNoRowStatuses) {
  auto result_set = Open({IdNameBatch(0, 2), IdNameBatch(2, 0), IdNameBatch(2, 3)});
  int64_t ids[4] = {};
  int64_t id_lengths[4] = {};
  char names[4][16] = {};
  int64_t name_lengths[4] = {};
  uint16_t statuses[4] = {};
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids, 8, id_lengths);
  result_set->BindColumn(2, SQL_C_CHAR, 0, 0, names, 16, name_lengths);

  ASSERT_EQ(result_set->Move(4, 0, 0, statuses), 4u);
  for (int64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ids[i], i);
    EXPECT_EQ(id_lengths[i], 8);
    EXPECT_EQ(statuses[i], SQL_ROW_SUCCESS);
  }
  EXPECT_STREQ(names[0], "name-0");
  EXPECT_EQ(name_lengths[3], 6);
  // The rowset started in the first batch: SQLGetData reads its first row from there.
  int64_t first = -1;
  int64_t length = 0;
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &first, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(first, 0);

  ASSERT_EQ(result_set->Move(4, 0, 0, statuses), 1u);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  EXPECT_EQ(statuses[3], SQL_ROW_NOROW);
  EXPECT_EQ(result_set->Move(4, 0, 0, statuses), 0u);
  EXPECT_EQ(statuses[0], SQL_ROW_NOROW);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &first, 8, &length), SQL_NO_DATA);
  EXPECT_EQ(statement_diagnostics_.GetRecordCount(), 0u);
}

TEST_F(KernelResultSetTest, RowWiseBindingWithOffsetAndNullsWithoutIndicator) {
  struct Row {
    int64_t id;
    int64_t id_length;
    char name[8];
    int64_t name_length;
  };
  auto result_set = Open({IdNameBatch(5, 3)});
  Row rows[4] = {};
  const size_t bind_offset = sizeof(Row);  // the application moved its rows by one
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, &rows[0].id, 8, &rows[0].id_length);
  // No indicator for the names: the NULL of id 6 fails its row, the others are delivered.
  result_set->BindColumn(2, SQL_C_CHAR, 0, 0, rows[0].name, sizeof(rows[0].name), nullptr);
  uint16_t statuses[3] = {};
  ASSERT_EQ(result_set->Move(3, bind_offset, sizeof(Row), statuses), 3u);
  EXPECT_EQ(rows[0].id, 0);
  EXPECT_EQ(rows[1].id, 5);
  EXPECT_EQ(rows[1].id_length, 8);
  EXPECT_STREQ(rows[1].name, "name-5");
  EXPECT_STREQ(rows[2].name, "");
  EXPECT_EQ(rows[3].id, 7);
  EXPECT_STREQ(rows[3].name, "name-7");
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
  ASSERT_EQ(statement_diagnostics_.GetRecordCount(), 1u);
  EXPECT_EQ(statement_diagnostics_.GetSqlState(0), "22002");
  EXPECT_EQ(statement_diagnostics_.GetRecord(0).row_number, 2);
}

TEST_F(KernelResultSetTest, BoundTextTruncatesWithWarningAndGetDataContinuesInPieces) {
  auto result_set = Open({IdNameBatch(10, 2)});
  char name[4] = {};
  int64_t length = 0;
  uint16_t status = 0;
  result_set->BindColumn(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length);
  ASSERT_EQ(result_set->Move(1, 0, 0, &status), 1u);
  EXPECT_STREQ(name, "nam");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(status, SQL_ROW_SUCCESS_WITH_INFO);
  ASSERT_EQ(statement_diagnostics_.GetWarningCount(), 1u);
  EXPECT_EQ(statement_diagnostics_.GetSqlState(0), "01004");

  // The same cell from the converted bytes, piece by piece.
  char piece[3] = {};
  std::string whole;
  std::vector<int64_t> lengths;
  int16_t rc;
  while ((rc = result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, sizeof(piece), &length)) != SQL_NO_DATA) {
    whole += piece;
    lengths.push_back(length);
    if (rc == SQL_SUCCESS) break;
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  }
  EXPECT_EQ(whole, "name-10");
  EXPECT_EQ(lengths, (std::vector<int64_t>{7, 5, 3, 1}));
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, sizeof(piece), &length), SQL_NO_DATA);
  // A null buffer reports the length; another C type starts the cell over through an accessor.
  int64_t id_text_length = 0;
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, nullptr, 0, &id_text_length), 1);
  EXPECT_EQ(id_text_length, 2);
  char id_text[8];
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, id_text, sizeof(id_text), &length), SQL_SUCCESS);
  EXPECT_STREQ(id_text, "10");

  // Buffer length 0 in Move: nothing written, the length reported, no warning.
  statement_diagnostics_.ClearRecords();
  result_set->BindColumn(2, SQL_C_CHAR, 0, 0, name, 0, &length);
  ASSERT_EQ(result_set->Move(1, 0, 0, &status), 1u);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(statement_diagnostics_.GetWarningCount(), 0u);
}

TEST_F(KernelResultSetTest, GetDataErrorsAndNulls) {
  auto result_set = Open({IdNameBatch(0, 7)});
  int64_t value = 0;
  int64_t length = 0;
  EXPECT_EQ(result_set->GetData(99, SQL_C_SBIGINT, 0, 0, &value, 8, &length), SQL_NO_DATA);  // before any Move
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  try {
    result_set->GetData(3, SQL_C_SBIGINT, 0, 0, &value, 8, &length);
    FAIL();
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "07009");
    EXPECT_EQ(e.GetMessageText(), "Invalid column number: 3");
  }
  // Row 6's name is NULL.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  char name[16];
  ExpectNullWithoutIndicator(*result_set, SQL_C_CHAR);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_NO_DATA);

  // The same from the bytes converted ahead for a bound column.
  ScriptedStream script;
  script.schema = IdNameSchema();
  script.batches = {IdNameBatch(0, 7)};
  KernelResultSet bound(stream_fixture::MakeStream(&script), TypeReportingOptions{});
  uint8_t wide[6][64];
  int64_t lengths[6];
  bound.BindColumn(2, SQL_C_WCHAR, 0, 0, wide, sizeof(wide[0]), lengths);
  ASSERT_EQ(bound.Move(6, 0, 0, nullptr), 6u);
  ASSERT_EQ(bound.Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(lengths[0], SQL_NULL_DATA);
  ExpectNullWithoutIndicator(bound, SQL_C_WCHAR);
}

// Unbound columns read cell by cell: text in pieces, a column switched and switched back, an
// empty buffer, and a row of the next batch.
TEST_F(KernelResultSetTest, GetDataOnUnboundColumnsAcrossPiecesRowsAndBatches) {
  auto result_set = Open({IdNameBatch(10, 2), IdNameBatch(30, 1)});
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  char piece[4] = {};
  int64_t length = 0;
  std::string whole;
  std::vector<int64_t> lengths;
  std::vector<int16_t> codes;
  int16_t rc;
  while ((rc = result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, sizeof(piece), &length)) != SQL_NO_DATA) {
    whole += piece;
    lengths.push_back(length);
    codes.push_back(rc);
    ASSERT_LE(codes.size(), 4u);
  }
  EXPECT_EQ(whole, "name-10");
  EXPECT_EQ(lengths, (std::vector<int64_t>{7, 4, 1}));
  EXPECT_EQ(codes, (std::vector<int16_t>{SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS}));
  EXPECT_EQ(statement_diagnostics_.GetWarningCount(), 2u);

  // Another column, then the first again: each starts its cell over.
  int64_t id = 0;
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(id, 10);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_NO_DATA);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, sizeof(piece), &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "nam");
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
  // An empty buffer takes nothing and keeps the whole text for the next call.
  piece[0] = 'x';
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(piece[0], 'x');
  EXPECT_EQ(length, 7);
  char name[16] = {};
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "name-10");

  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "name-11");
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(id, 11);

  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(id, 30);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "name-30");
  EXPECT_EQ(result_set->Move(1, 0, 0, nullptr), 0u);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_NO_DATA);
}

// SQLGetData's light path answers only a new cell of a column already read in the current batch in
// the same C type; every other call is declined untouched, for the full path to answer.
TEST_F(KernelResultSetTest, QuickGetDataAnswersOnlyNewCellsOfColumnsReadInTheBatch) {
  constexpr SQLRETURN kDeclined = core::kGetDataDeclined;
  auto result_set = Open({IdNameBatch(4, 3), IdNameBatch(20, 2)});
  int64_t id = 0;
  int64_t length = 0;
  char name[16] = {};
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);  // id 4
  EXPECT_EQ(result_set->QuickGetData(1, SQL_C_SBIGINT, &id, 8, &length), kDeclined);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);

  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);  // id 5
  EXPECT_EQ(result_set->QuickGetData(1, SQL_C_SBIGINT, &id, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(length, 8);
  // The cell read whole: the full path says so.
  EXPECT_EQ(result_set->QuickGetData(1, SQL_C_SBIGINT, &id, 8, &length), kDeclined);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_NO_DATA);
  // A text longer than the buffer is declined untouched: its pieces come through the full path,
  // the first one too, and the light path does not answer for the cell in between.
  char piece[4] = {};
  length = 0;
  EXPECT_EQ(result_set->QuickGetData(2, SQL_C_CHAR, piece, sizeof(piece), &length), kDeclined);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, sizeof(piece), &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(piece, "nam");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(result_set->QuickGetData(2, SQL_C_CHAR, piece, sizeof(piece), &length), kDeclined);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, sizeof(piece), &length), SQL_SUCCESS);
  EXPECT_STREQ(piece, "e-5");
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, piece, sizeof(piece), &length), SQL_NO_DATA);
  // Another C type, no buffer, a column the result does not have.
  EXPECT_EQ(result_set->QuickGetData(1, SQL_C_CHAR, name, sizeof(name), &length), kDeclined);
  EXPECT_EQ(result_set->QuickGetData(1, SQL_C_SBIGINT, nullptr, 8, &length), kDeclined);
  EXPECT_EQ(result_set->QuickGetData(3, SQL_C_SBIGINT, &id, 8, &length), kDeclined);

  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);  // id 6, its name NULL
  EXPECT_EQ(result_set->QuickGetData(2, SQL_C_CHAR, name, sizeof(name), &length), kDeclined);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);

  // A new batch: each column is read through the full path first.
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);  // id 20
  EXPECT_EQ(result_set->QuickGetData(1, SQL_C_SBIGINT, &id, 8, &length), kDeclined);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(id, 20);

  // Cancelled: declined, and the full path raises the error.
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);  // id 21
  result_set->Cancel();
  EXPECT_EQ(result_set->QuickGetData(1, SQL_C_SBIGINT, &id, 8, &length), kDeclined);
  EXPECT_THROW(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), core::DriverException);
}

// The light path writes a text that fits whole, whatever its length (the copy takes other words
// at 4, 8, 16 and over 32 bytes): its bytes, the terminator and the length, nothing past them. A
// buffer one byte short is declined untouched.
TEST_F(KernelResultSetTest, QuickGetDataWritesTextsOfEveryLengthExactly) {
  constexpr int64_t kLongest = 40;
  columnar::StringBuilder builder;
  std::vector<std::string> texts;
  for (int64_t n = 0; n <= kLongest; ++n) {
    std::string text;
    for (int64_t k = 0; k < n; ++k) text.push_back(static_cast<char>('a' + (n + k) % 26));
    ASSERT_TRUE(builder.Append(text).ok());
    texts.push_back(text);
  }
  std::shared_ptr<columnar::Array> strings;
  ASSERT_TRUE(builder.Finish(&strings).ok());
  auto schema = columnar::schema({columnar::field("t", columnar::utf8())});
  auto result_set = Open({columnar::RecordBatch::Make(schema, kLongest + 1, {strings}).ValueOrDie()});
  char buffer[kLongest + 2];
  int64_t length = 0;
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  ASSERT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, buffer, sizeof(buffer), &length), SQL_SUCCESS);
  for (int64_t n = 1; n <= kLongest; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
    const auto room = static_cast<size_t>(n);
    std::memset(buffer, '#', sizeof(buffer));
    length = -7;
    EXPECT_EQ(result_set->QuickGetData(1, SQL_C_CHAR, buffer, room, &length), core::kGetDataDeclined);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '#'));
    EXPECT_EQ(length, -7);
    EXPECT_EQ(result_set->QuickGetData(1, SQL_C_CHAR, buffer, room + 1, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(buffer, room), texts[room]);
    EXPECT_EQ(buffer[room], '\0');
    EXPECT_EQ(buffer[room + 1], '#');
    EXPECT_EQ(length, n);
  }
}

// Nothing bound: rowsets inside a batch and across its end report each row and read their first
// one, and the end reports no rows.
TEST_F(KernelResultSetTest, UnboundRowsetsWithinAndAcrossBatches) {
  auto result_set = Open({IdNameBatch(10, 3), IdNameBatch(20, 3)});
  uint16_t statuses[2] = {};
  int64_t id = 0;
  int64_t length = 0;
  const std::pair<size_t, int64_t> expected[] = {{2, 10}, {2, 12}, {2, 21}};
  for (const auto& [rows, first] : expected) {
    statuses[0] = statuses[1] = 99;
    ASSERT_EQ(result_set->Move(2, 0, 0, statuses), rows);
    EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
    ASSERT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
    EXPECT_EQ(id, first);
  }
  EXPECT_EQ(result_set->Move(2, 0, 0, statuses), 0u);
  EXPECT_EQ(statuses[0], SQL_ROW_NOROW);
  EXPECT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_NO_DATA);
}

// A text cell read again in a later row of the batch: one that just fits is whole and warns of
// nothing; one byte less of buffer cuts it and the rest follows.
TEST_F(KernelResultSetTest, GetDataTextAtTheBufferBoundary) {
  auto result_set = Open({IdNameBatch(10, 3)});
  char name[16] = {};
  int64_t length = 0;
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  ASSERT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, 8, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "name-11");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, 8, &length), SQL_NO_DATA);
  EXPECT_EQ(statement_diagnostics_.GetWarningCount(), 0u);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, 7, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "name-1");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(statement_diagnostics_.GetWarningCount(), 1u);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, 7, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "2");
  EXPECT_EQ(length, 1);
  EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, 7, &length), SQL_NO_DATA);
}

// Number text formatted straight into the application's buffer when it fits with its terminator,
// in pieces when it does not, with no byte written past the buffer.
TEST_F(KernelResultSetTest, GetDataNumberTextWholeOrInPieces) {
  auto result_set = Open({IdNameBatch(123456, 2)});
  char text[16];
  int64_t length = 0;
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, text, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "123");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(text[4], 'x');
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, text, 4, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "456");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, text, 4, &length), SQL_NO_DATA);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  std::memset(text, 'x', sizeof(text));
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, text, 6, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "12345");
  EXPECT_EQ(length, 6);
  EXPECT_EQ(text[6], 'x');
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, text, 7, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "7");
  EXPECT_EQ(length, 1);
  EXPECT_EQ(result_set->GetData(1, SQL_C_CHAR, 0, 0, text, 7, &length), SQL_NO_DATA);
}

// A bound column makes the pipeline slice a long batch: an unbound column of a later slice is read
// at the slice's offset, NULLs included, and the bound one from its converted cells.
TEST_F(KernelResultSetTest, GetDataReadsAnUnboundColumnOfALaterSlice) {
  auto result_set = Open({IdNameBatch(0, 16400)});
  std::vector<int64_t> ids(16384);
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids.data(), 8, nullptr);
  ASSERT_EQ(result_set->Move(ids.size(), 0, 0, nullptr), ids.size());
  char name[16] = {};
  int64_t id = 0;
  int64_t length = 0;
  for (int64_t expected = 16384; expected < 16400; ++expected) {
    ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
    EXPECT_EQ(ids[0], expected);
    ASSERT_EQ(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
    EXPECT_EQ(id, expected);
    ASSERT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
    if (expected % 7 == 6) {
      EXPECT_EQ(length, SQL_NULL_DATA) << expected;
    } else {
      EXPECT_EQ(name, ExpectedName(expected));
    }
  }
}

TEST_F(KernelResultSetTest, BindingAColumnMidwayContinuesAtTheSameRow) {
  auto result_set = Open({IdNameBatch(0, 100)});
  int64_t id = -1;
  int64_t length = 0;
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(id, 1);
  char name[16];
  int64_t name_length = 0;
  result_set->BindColumn(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &name_length);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(id, 2);
  EXPECT_STREQ(name, "name-2");
  // Re-binding to another buffer with the same type keeps the converted data.
  int64_t other = -1;
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, &other, 8, &length);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_EQ(other, 3);
  EXPECT_EQ(id, 2);
  // Changing the type converts the rest again; unbinding an unbound column changes nothing.
  char id_text[8];
  result_set->BindColumn(1, SQL_C_CHAR, 0, 0, id_text, sizeof(id_text), &length);
  result_set->BindColumn(5, SQL_C_CHAR, 0, 0, nullptr, 0, nullptr);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_STREQ(id_text, "4");
  result_set->BindColumn(2, SQL_C_CHAR, 0, 0, nullptr, 0, nullptr);
  std::strcpy(name, "unchanged");
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  EXPECT_STREQ(id_text, "5");
  EXPECT_STREQ(name, "unchanged");
}

TEST_F(KernelResultSetTest, LargeBatchesAreSlicedAndDeliveredInOrder) {
  auto result_set = Open({IdNameBatch(0, 40000), IdNameBatch(40000, 5)});
  std::vector<int64_t> ids(1000);
  std::vector<int64_t> lengths(1000);
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids.data(), 8, lengths.data());
  int64_t expected = 0;
  size_t moved;
  while ((moved = result_set->Move(1000, 0, 0, nullptr)) > 0) {
    const int64_t first = expected;
    for (size_t i = 0; i < moved; ++i) ASSERT_EQ(ids[i], expected++);
    // Rowsets 16000-16999 and 32000-32999 run across the 16384-row slices: SQLGetData still
    // reads the rowset's first row, from the earlier slice.
    if (first == 16000 || first == 32000 || first == 40000) {
      char text[16];
      int64_t length = 0;
      ASSERT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, text, sizeof(text), &length), SQL_SUCCESS);
      EXPECT_EQ(std::string(text), ExpectedName(first));
    }
  }
  EXPECT_EQ(expected, 40005);
}

TEST_F(KernelResultSetTest, ThreeBoundColumnsConvertOnThePool) {
  auto schema = columnar::schema({columnar::field("id", columnar::int64()), columnar::field("name", columnar::utf8()),
                                  columnar::field("id2", columnar::int64())});
  std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
  for (int64_t first = 0; first < 5000; first += 1000) {
    auto base = IdNameBatch(first, 1000);
    batches.push_back(
        columnar::RecordBatch::Make(schema, 1000, columnar::ArrayVector{base->column(0), base->column(1), base->column(0)})
            .ValueOrDie());
  }
  auto result_set = Open(batches);
  int64_t a[100];
  char names[100][16];
  char texts[100][8];
  int64_t la[100], lt[100], ln[100];
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, a, 8, la);
  result_set->BindColumn(2, SQL_C_CHAR, 0, 0, names, 16, ln);
  result_set->BindColumn(3, SQL_C_CHAR, 0, 0, texts, 8, lt);
  int64_t expected = 0;
  size_t moved;
  while ((moved = result_set->Move(100, 0, 0, nullptr)) > 0) {
    for (size_t i = 0; i < moved; ++i, ++expected) {
      ASSERT_EQ(a[i], expected);
      ASSERT_EQ(std::string(texts[i]), std::to_string(expected));
      if (expected % 7 == 6) {
        ASSERT_EQ(ln[i], SQL_NULL_DATA);
      } else {
        ASSERT_EQ(names[i], ExpectedName(expected));
      }
    }
  }
  EXPECT_EQ(expected, 5000);
}

TEST_F(KernelResultSetTest, ReadFailureReachesMoveOnceThenTheResultEnds) {
  auto result_set = Open({IdNameBatch(0, 2), IdNameBatch(2, 2)}, 1);
  int64_t ids[4];
  int64_t lengths[4];
  uint16_t statuses[4];
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids, 8, lengths);
  try {
    result_set->Move(4, 0, 0, statuses);
    FAIL();
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_EQ(e.GetMessageText(), "Error reading next batch from stream: scripted failure");
  }
  EXPECT_EQ(ids[1], 1);  // rows scattered before the failure stay
  EXPECT_EQ(result_set->Move(4, 0, 0, statuses), 0u);
  EXPECT_EQ(statuses[0], SQL_ROW_NOROW);
}

TEST_F(KernelResultSetTest, TryMoveRethrowsAStickyReadFailure) {
  auto result_set = Open({IdNameBatch(0, 2)}, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      result_set->TryMove(1, 0, 0, nullptr);
      FAIL();
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetMessageText(), "Error reading next batch from stream: scripted failure");
    }
  }
  EXPECT_EQ(script_.reads.load(), 1);
}

TEST_F(KernelResultSetTest, TryMoveConvertsOnTheCallingThreadAndResumesBlockingMoves) {
  auto result_set = Open({IdNameBatch(0, 3), IdNameBatch(3, 3)});
  int64_t ids[2];
  int64_t lengths[2];
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids, 8, lengths);
  EXPECT_EQ(result_set->Move(2, 0, 0, nullptr), 2u);
  auto [moved, pending] = result_set->TryMove(2, 0, 0, nullptr);
  EXPECT_EQ(moved, 2u);
  EXPECT_FALSE(pending);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 3);
  EXPECT_EQ(result_set->Move(2, 0, 0, nullptr), 2u);
  EXPECT_EQ(ids[1], 5);
  EXPECT_EQ(result_set->Move(2, 0, 0, nullptr), 0u);
}

TEST_F(KernelResultSetTest, CancelAndCloseStopEverything) {
  std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
  for (int i = 0; i < 20; ++i) batches.push_back(IdNameBatch(i * 10, 10));
  auto result_set = Open(batches);
  int64_t ids[10];
  int64_t lengths[10];
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids, 8, lengths);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  // The producer now waits for room in its small queue; Close shuts it down and joins it.
  result_set->Close();
  EXPECT_EQ(script_.releases.load(), 1);
  uint16_t statuses[2] = {};
  EXPECT_EQ(result_set->Move(2, 0, 0, statuses), 0u);
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  // The schema was read before the close: TryMove finds the stream released and ends too.
  EXPECT_EQ(result_set->TryMove(2, 0, 0, statuses).first, 0u);

  result_set->Cancel();
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) {
        result_set->Move(1, 0, 0, nullptr);
      } else {
        result_set->GetData(1, SQL_C_SBIGINT, 0, 0, ids, 8, lengths);
      }
      FAIL();
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY008");
      EXPECT_EQ(e.GetMessageText(), "Operation cancelled");
    }
  }
}

TEST_F(KernelResultSetTest, CancelDuringABlockedReadFailsFetchesAtOnceAndCloseJoinsTheReader) {
  script_.block_at_read = 1;
  auto result_set = Open({IdNameBatch(0, 2), IdNameBatch(2, 2), IdNameBatch(4, 2)});
  int64_t ids[2];
  int64_t lengths[2];
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids, 8, lengths);
  ASSERT_EQ(result_set->Move(2, 0, 0, nullptr), 2u);
  script_.WaitUntilBlocked();  // the prefetch thread now waits in its second read
  result_set->Cancel();
  try {
    result_set->Move(2, 0, 0, nullptr);
    FAIL() << "expected a failure";
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY008");
  }
  // The read returns while Close waits for the thread; nothing more is read or delivered.
  std::thread late_read([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    script_.Unblock();
  });
  result_set->Close();
  late_read.join();
  EXPECT_EQ(script_.releases.load(), 1);
  EXPECT_EQ(script_.reads.load(), 2);
  EXPECT_THROW(result_set->GetData(1, SQL_C_SBIGINT, 0, 0, ids, 8, lengths), core::DriverException);
}

// A result of the parent's, its prefetch thread waiting in a read as the process forks: in the
// child every fetch fails at once naming the fork, and closing and destroying it wait for no thread;
// the parent reads on.
TEST_F(KernelResultSetTest, InAForkedChildAResultOfTheParentFailsFetchesAndClosesWithoutItsThread) {
  script_.block_at_read = 1;
  auto result_set = Open({IdNameBatch(0, 2), IdNameBatch(2, 2), IdNameBatch(4, 2)});
  int64_t ids[2] = {};
  int64_t lengths[2] = {};
  result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids, 8, lengths);
  ASSERT_EQ(result_set->Move(1, 0, 0, nullptr), 1u);
  script_.WaitUntilBlocked();

  const std::string report = quorvantel::testing::RunInChild([&](quorvantel::testing::ChildReport& child) {
    const std::vector<std::pair<std::string, std::function<void()>>> uses = {
        {"Move", [&] { result_set->Move(1, 0, 0, nullptr); }},
        {"TryMove", [&] { result_set->TryMove(1, 0, 0, nullptr); }},
        {"GetData", [&] { result_set->GetData(2, SQL_C_CHAR, 0, 0, ids, 8, lengths); }},
        {"BindColumn", [&] { result_set->BindColumn(2, SQL_C_CHAR, 0, 0, ids, 8, lengths); }},
    };
    for (const auto& [name, use] : uses) {
      try {
        use();
        child.Check(false, name + " worked");
      } catch (const core::DriverException& e) {
        child.Check(e.GetSqlState() == "HY000" && e.GetMessageText().find("before fork()") != std::string::npos,
                    name + ": " + e.GetSqlState() + " " + e.GetMessageText());
      }
    }
    child.Check(result_set->QuickMove(1, nullptr) == core::kMoveDeclined, "QuickMove served a row");
    result_set->Close();
    result_set.reset();
    child.Check(script_.releases.load() == 1, "the stream was not released");
  });
  EXPECT_EQ(report, "");

  script_.Unblock();
  ASSERT_EQ(result_set->Move(2, 0, 0, nullptr), 2u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  result_set->Close();
  EXPECT_EQ(script_.releases.load(), 1);
}

TEST_F(KernelResultSetTest, OnlyEmptyBatchesEndWithoutRows) {
  auto empty = Open({IdNameBatch(0, 0), IdNameBatch(0, 0)});
  EXPECT_EQ(empty->Move(5, 0, 0, nullptr), 0u);
}

TEST_F(KernelResultSetTest, WithoutBindingsRowsStillAdvance) {
  auto unbound = Open({IdNameBatch(0, 3)});
  ASSERT_EQ(unbound->Move(2, 0, 0, nullptr), 2u);
  char name[16];
  int64_t length = 0;
  EXPECT_EQ(unbound->GetData(2, SQL_C_CHAR, 0, 0, name, sizeof(name), &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "name-0");
  EXPECT_EQ(unbound->Move(0, 0, 0, nullptr), 0u);
}

TEST_F(KernelResultSetTest, BoundWideTextKeepsWholeCharactersAndFixedSizeCellsStrideByTheirSize) {
  const uint32_t saved_width = core::GetSqlWCharSize();
  for (uint32_t width : {2u, 4u}) {
    SCOPED_TRACE(width);
    core::SqlWCharSize.store(width);
    statement_diagnostics_.ClearRecords();
    script_.reads = 0;
    auto result_set = Open({IdNameBatch(0, 2)});
    // Room for the terminator, then whole characters only: 3 of them at width 2, 1 at width 4.
    uint8_t names[2][9];
    std::memset(names, 0x7F, sizeof(names));
    int64_t name_lengths[2] = {};
    int64_t ids[2] = {};
    int64_t id_lengths[2] = {};
    uint16_t statuses[2] = {};
    result_set->BindColumn(2, SQL_C_WCHAR, 0, 0, names, 9, name_lengths);
    result_set->BindColumn(1, SQL_C_SBIGINT, 0, 0, ids, 100, id_lengths);  // the length is not the stride
    ASSERT_EQ(result_set->Move(2, 0, 0, statuses), 2u);
    EXPECT_EQ(ids[1], 1);
    const size_t kept = width == 2 ? 3 : 1;
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(name_lengths[row], 6 * static_cast<int64_t>(width));
      EXPECT_EQ(statuses[row], SQL_ROW_SUCCESS_WITH_INFO);
      for (size_t i = 0; i < kept; ++i) EXPECT_EQ(names[row][i * width], "name-0"[i]);
      for (size_t i = 0; i < width; ++i) EXPECT_EQ(names[row][kept * width + i], 0);
    }
    EXPECT_EQ(statement_diagnostics_.GetWarningCount(), 2u);
  }
  core::SqlWCharSize.store(saved_width);
}

TEST_F(KernelResultSetTest, ConversionWarningsAndRefusedValuesOfBoundColumns) {
  auto schema = columnar::schema({columnar::field("ratio", columnar::float64())});
  auto result_set = Open({columnar::testing::RecordBatchFromJSON(schema, R"([[1.5], [2.0], [-3.5]])"),
                          columnar::testing::RecordBatchFromJSON(schema, R"([[4.0], [1e12]])")});
  int32_t values[3] = {};
  int64_t lengths[3] = {};
  uint16_t statuses[3] = {};
  result_set->BindColumn(1, SQL_C_SLONG, 0, 0, values, 4, lengths);
  ASSERT_EQ(result_set->Move(3, 0, 0, statuses), 3u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[2], -3);
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[2], SQL_ROW_SUCCESS_WITH_INFO);
  ASSERT_EQ(statement_diagnostics_.GetWarningCount(), 2u);
  EXPECT_EQ(statement_diagnostics_.GetSqlState(0), "01S07");
  EXPECT_EQ(statement_diagnostics_.GetNativeError(1), 400);
  // SQLGetData of the rowset's first row replays its warning from the converted bytes.
  statement_diagnostics_.ClearRecords();
  int32_t first = 0;
  int64_t length = 0;
  EXPECT_EQ(result_set->GetData(1, SQL_C_SLONG, 0, 0, &first, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(statement_diagnostics_.GetSqlState(0), "01S07");
}

TEST_F(KernelResultSetTest, ACellThatDoesNotConvertFailsOnlyItsRow) {
  auto schema = columnar::schema({columnar::field("n", columnar::int64()), columnar::field("s", columnar::utf8())});
  auto batch = [&](const char* json) { return columnar::testing::RecordBatchFromJSON(schema, json); };
  // Column 1 as SQL_C_SLONG: 5000000000 has no 32-bit form, in the middle of a rowset and alone in
  // one; column 2 converts everywhere.
  const char* rows = R"([[7, "a"], [5000000000, "b"], [-7, "c"], [8, "d"], [-5000000000, "e"], [9, "f"]])";
  for (size_t rowset : {3u, 1u}) {
    SCOPED_TRACE(rowset);
    script_.reads = 0;
    auto result_set = Open({batch(rows)});
    int32_t values[3] = {};
    int64_t lengths[3] = {};
    char texts[3][4] = {};
    int64_t text_lengths[3] = {};
    uint16_t statuses[3] = {};
    result_set->BindColumn(1, SQL_C_SLONG, 0, 0, values, 4, lengths);
    result_set->BindColumn(2, SQL_C_CHAR, 0, 0, texts, 4, text_lengths);
    std::vector<std::string> delivered;
    std::vector<std::pair<int64_t, int32_t>> failed;  // (row of the result, column)
    for (int64_t first = 0; first < 6; first += static_cast<int64_t>(rowset)) {
      statement_diagnostics_.ClearRecords();
      std::fill(std::begin(values), std::end(values), 0);
      ASSERT_EQ(result_set->Move(rowset, 0, 0, statuses), rowset);
      for (size_t j = 0; j < rowset; ++j) {
        if (statuses[j] == SQL_ROW_ERROR) continue;
        EXPECT_EQ(statuses[j], SQL_ROW_SUCCESS);
        delivered.push_back(std::to_string(values[j]) + texts[j]);
      }
      for (uint32_t i = 0; i < statement_diagnostics_.GetRecordCount(); ++i) {
        const auto& record = statement_diagnostics_.GetRecord(i);
        EXPECT_EQ(record.sql_state, "22003");
        EXPECT_EQ(statuses[record.row_number - 1], SQL_ROW_ERROR);
        failed.emplace_back(first + record.row_number - 1, record.column_number);
      }
      // The errors belong to rows: the call itself did not fail.
      EXPECT_FALSE(statement_diagnostics_.HasCallError());
      // SQLGetData of the rowset's first row repeats that row's error.
      if (statuses[0] == SQL_ROW_ERROR) {
        int32_t value = 0;
        int64_t length = 0;
        try {
          result_set->GetData(1, SQL_C_SLONG, 0, 0, &value, 4, &length);
          ADD_FAILURE() << "expected 22003";
        } catch (const core::DriverException& e) {
          EXPECT_EQ(e.GetSqlState(), "22003");
        }
        char text[4] = {};
        EXPECT_EQ(result_set->GetData(2, SQL_C_CHAR, 0, 0, text, 4, &length), SQL_SUCCESS);
        EXPECT_EQ(text[0], "abcdef"[first]);
      }
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"7a", "-7c", "8d", "9f"}));
    EXPECT_EQ(failed, (std::vector<std::pair<int64_t, int32_t>>{{1, 1}, {4, 1}}));
    EXPECT_EQ(result_set->Move(rowset, 0, 0, statuses), 0u);
  }
}

TEST_F(KernelResultSetTest, SchemasNestedTooDeeplyAreRefused) {
  std::shared_ptr<columnar::DataType> type = columnar::int32();
  for (int i = 0; i < 70; ++i) type = columnar::list(type);
  script_.schema = columnar::schema({columnar::field("deep", type)});
  KernelResultSet result_set(stream_fixture::MakeStream(&script_), TypeReportingOptions{});
  try {
    result_set.GetMetadata();
    FAIL();
  } catch (const core::DriverException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_NE(e.GetMessageText().find("nested deeper than 63"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvantel::odbc
