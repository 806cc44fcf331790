// The writing half alone, fed converted batches directly: rowsets across batches, waiting sources,
// rows handed back, failures and SQLGetData on the rowset's first row.
#include "stream_fixture.h"

#include "columnar/array/builder_binary.h"
#include "columnar/array/builder_primitive.h"
#include "columnar/record_batch.h"

#include "result_set/rowset_writer.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <string_view>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "quorvantel/odbc/core/driver_exception.h"
#include "result_set/accessors/char_appender.h"

namespace quorvantel::odbc {
namespace {

using stream_fixture::IdNameBatch;

// Batches handed out in order; a null entry stands for "nothing ready yet".
class ListSource final : public BatchSource {
 public:
  // Must not be given null, because a null entry is how AddNotReady marks a wait.
  void Add(std::unique_ptr<PreformattedBatch> batch) { batches.push_back(std::move(batch)); }
  void AddNotReady() { batches.push_back(nullptr); }

  // Null has two meanings, told apart by the flag: with pending set the source has nothing yet and
  // may be asked again, without it the source has ended. The waiting entry is removed as it is
  // reported, so the following call gets the next batch.
  std::unique_ptr<PreformattedBatch> Next(bool* pending) override {
    *pending = false;
    if (batches.empty()) return nullptr;
    auto batch = std::move(batches.front());
    batches.pop_front();
    if (batch == nullptr) *pending = true;
    return batch;
  }
  // Only counted, so a test can see whether the writer ended the source and how often.
  void EndAfterFailure() override { ++ended_after_failure; }

  std::deque<std::unique_ptr<PreformattedBatch>> batches;
  int ended_after_failure = 0;
};

// Holds one writer, one source and one set of diagnostics per test. The usual order is to bind
// columns, convert batches for those bindings, add them to the source and then write rowsets.
class RowsetWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { writer_.SetStatementDiagnostics(&diagnostics_); }

  // Converts for the columns bound at this moment, so it must be called after Bind. Ids run upward
  // from first, and the names are "name-" and the id, with a NULL name for id 6.
  std::unique_ptr<PreformattedBatch> Converted(int64_t first, int64_t rows) {
    return ConvertBatch(IdNameBatch(first, rows), writer_.Conversions());
  }

  RowsetWriter writer_;
  ListSource source_;
  core::Diagnostics diagnostics_{"Quorvantel", "Quorvantel ODBC Driver", core::V_3};
};

TEST_F(RowsetWriterTest, RowWiseRowsetsRunAcrossBatchesWithDirectAndConvertedColumns) {
  // One application row for row-wise binding: each value sits beside its length, and the next row
  // starts sizeof(Row) bytes further on.
  struct Row {
    int64_t id;
    int64_t id_length;
    SQLWCHAR name[16];
    int64_t name_length;
  };
  Row rows[4] = {};
  // Only the addresses in the first row are bound. The writer reaches later rows by adding the row
  // size from the layout to both the buffer and the indicator address.
  writer_.Bind(1, ColumnBindingInfo{SQL_C_SBIGINT, 0, 0, &rows[0].id, 8, &rows[0].id_length});
  writer_.Bind(2, ColumnBindingInfo{SQL_C_WCHAR, 0, 0, rows[0].name, sizeof(rows[0].name), &rows[0].name_length});
  ASSERT_EQ(writer_.Conversions().size(), 2u);
  // The batches hold ids 4 to 6 and 7 to 8, so a rowset of four takes all of the first batch and
  // one row of the second.
  source_.Add(Converted(4, 3));
  source_.Add(Converted(7, 2));
  uint16_t statuses[4] = {};
  auto [written, pending] = writer_.WriteRowset(4, RowsetLayout{0, sizeof(Row), statuses}, source_);
  EXPECT_EQ(written, 4u);
  EXPECT_FALSE(pending);
  EXPECT_EQ(rows[0].id, 4);
  EXPECT_EQ(rows[3].id, 7);
  EXPECT_EQ(rows[3].id_length, 8);
  EXPECT_EQ(rows[2].name_length, SQL_NULL_DATA);  // id 6
  // "name-5" has 6 characters, and the length is given in bytes, not characters.
  EXPECT_EQ(rows[1].name_length, static_cast<int64_t>(6 * sizeof(SQLWCHAR)));
  EXPECT_EQ(rows[1].name[5], static_cast<SQLWCHAR>('5'));
  EXPECT_EQ(statuses[3], SQL_ROW_SUCCESS);
  // SQLGetData reads the rowset's first row from the batch the rowset started in.
  int64_t id = -1;
  int64_t length = 0;
  // The first row is still id 4 although the writer has moved on to the second batch, so the
  // starting batch has to stay alive until the next rowset. Column 1 can then be read again as
  // another C type.
  EXPECT_EQ(writer_.GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(id, 4);
  char text[8];
  EXPECT_EQ(writer_.GetData(1, SQL_C_CHAR, 0, 0, text, sizeof(text), &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "4");

  std::tie(written, pending) = writer_.WriteRowset(4, RowsetLayout{0, sizeof(Row), statuses}, source_);
  // Only id 8 is left. The unused rows get SQL_ROW_NOROW, so the application does not take the old
  // contents of rows 1 to 3 for new data.
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(rows[0].id, 8);
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  EXPECT_EQ(writer_.WriteRowset(4, RowsetLayout{0, sizeof(Row), statuses}, source_).first, 0u);
  // After an empty rowset there is no current row. GetData reports that by its return code alone,
  // without a diagnostic record.
  EXPECT_EQ(writer_.GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_NO_DATA);
  EXPECT_EQ(diagnostics_.GetRecordCount(), 0u);
}

TEST_F(RowsetWriterTest, ASourceWithNothingReadyEndsTheRowsetEarlyAndTheRestIsHandedBack) {
  int64_t ids[3] = {};
  writer_.Bind(1, ColumnBindingInfo{SQL_C_SBIGINT, 0, 0, ids, 8, nullptr});
  source_.AddNotReady();
  source_.Add(Converted(0, 2));
  source_.AddNotReady();
  source_.Add(Converted(2, 5));
  // First call: nothing is ready, so no rows and pending. Second: ids 0 and 1, then the source
  // waits, so the rowset ends with two rows. Third: a new rowset starts with ids 2, 3 and 4 and is
  // full, so pending is false.
  EXPECT_EQ(writer_.WriteRowset(3, RowsetLayout{}, source_), std::make_pair(size_t{0}, true));
  EXPECT_EQ(writer_.WriteRowset(3, RowsetLayout{}, source_), std::make_pair(size_t{2}, true));
  EXPECT_EQ(writer_.WriteRowset(3, RowsetLayout{}, source_), std::make_pair(size_t{3}, false));
  EXPECT_EQ(ids[2], 4);
  // Rows 5 and 6 were not delivered: they go back with the batch they belong to.
  auto rest = writer_.TakeUnconsumed();
  ASSERT_TRUE(rest.has_value());
  // The offset counts the rows already delivered from the source batch: 3 of its 5. The source is
  // handed back whole, not sliced.
  EXPECT_EQ(rest->offset, 3);
  EXPECT_EQ(rest->source->num_rows(), 5);
  // The rest is handed over once. Afterwards the writer has no batch, so GetData finds no row
  // either.
  EXPECT_FALSE(writer_.TakeUnconsumed().has_value());
  int64_t id = 0;
  int64_t length = 0;
  EXPECT_EQ(writer_.GetData(1, SQL_C_SBIGINT, 0, 0, &id, 8, &length), SQL_NO_DATA);
}

TEST_F(RowsetWriterTest, RebindingKeepsTheConversionUnlessTheTypeChanges) {
  int64_t a = 0;
  int64_t b = 0;
  writer_.Bind(1, ColumnBindingInfo{SQL_C_SBIGINT, 0, 0, &a, 8, nullptr});
  // True means that batches already converted stay usable: only the address changed, not the C
  // type.
  EXPECT_TRUE(writer_.Rebind(1, ColumnBindingInfo{SQL_C_SBIGINT, 0, 0, &b, 8, nullptr}));
  EXPECT_TRUE(writer_.Rebind(3, ColumnBindingInfo{}));  // unbinding what is not bound
  // False means the set of conversions would change: another C type, the removal of a bound
  // column, or a column not bound before.
  EXPECT_FALSE(writer_.Rebind(1, ColumnBindingInfo{SQL_C_CHAR, 0, 0, &b, 8, nullptr}));
  EXPECT_FALSE(writer_.Rebind(1, ColumnBindingInfo{}));
  EXPECT_FALSE(writer_.Rebind(2, ColumnBindingInfo{SQL_C_CHAR, 0, 0, &b, 8, nullptr}));
  source_.Add(Converted(9, 1));
  ASSERT_EQ(writer_.WriteRowset(1, RowsetLayout{}, source_).first, 1u);
  // The refused calls left the binding alone: the value arrives as an integer at the address from
  // the last accepted Rebind.
  EXPECT_EQ(b, 9);
  EXPECT_EQ(a, 0);
}

// Text cells of every length up to past the buffer, NULLs and a failed cell within the run: both the
// converted column (copied from the driver's buffer) and the direct one (read in place from a
// sliced string array) give whole or cut values, terminators and nothing past them.
TEST_F(RowsetWriterTest, TextCellsOfEveryLengthAreCopiedWholeOrCutWithNothingWrittenPastThem) {
  // Row n holds n characters, so lengths run from 0 to 41. With a width of 20, up to 19 characters
  // fit beside the terminator and longer ones are cut.
  constexpr size_t kRows = 42;
  constexpr size_t kWidth = 20;
  // The first letter moves with the row, so row 2 is "cd" and row 3 "def". A cell copied from the
  // wrong row or offset therefore shows up.
  auto value = [](size_t row) {
    std::string text;
    for (size_t k = 0; k < row; ++k) text.push_back(static_cast<char>('a' + (row + k) % 26));
    return text;
  };
  auto is_null = [](size_t row) { return row % 9 == 4; };
  // This row is NULL as well, since 13 % 9 is 4. In column 1 the error must win over the NULL
  // mark, while column 2 still delivers a plain NULL for the same row.
  constexpr size_t kFailedRow = 13;

  // Column 1 converted ahead (with a cell that did not convert), column 2 direct from the source.
  columnar::StringBuilder builder;
  // Three leading values are sliced off below, so the array has a non-zero offset. A reader that
  // ignored it would deliver "skipped".
  for (size_t row = 0; row < 3; ++row) (void)builder.Append("skipped");
  for (size_t row = 0; row < kRows; ++row) {
    if (is_null(row)) {
      (void)builder.AppendNull();
    } else {
      (void)builder.Append(value(row));
    }
  }
  std::shared_ptr<columnar::Array> strings;
  (void)builder.Finish(&strings);
  auto schema = columnar::schema({columnar::field("a", columnar::utf8()), columnar::field("b", columnar::utf8())});
  auto sliced = strings->Slice(3, kRows);
  // Only column 2 is converted here. Column 1 is left empty so that its buffers can be filled by
  // hand.
  auto batch = ConvertBatch(
      columnar::RecordBatch::Make(schema, kRows, columnar::ArrayVector{sliced, sliced}).ValueOrDie(),
      {ColumnConversion{2, SQL_C_CHAR, 0, 0}});
  ASSERT_TRUE(batch->columns[1].is_direct());
  ASSERT_NE(batch->columns[1].strings, nullptr);
  PreformattedColumn& converted = batch->columns[0];
  converted.target_type = SQL_C_CHAR;
  converted.any_null = true;
  // Offsets hold one entry more than there are rows, and the text of a row lies between its own
  // entry and the next. NULL and failed cells add no bytes, so their two offsets are equal.
  converted.offsets.push_back(0);
  for (size_t row = 0; row < kRows; ++row) {
    converted.nulls.push_back(is_null(row) ? 1 : 0);
    converted.errors.push_back(row == kFailedRow ? 1 : 0);
    if (!is_null(row) && row != kFailedRow) {
      const std::string text = value(row);
      converted.data.insert(converted.data.end(), text.begin(), text.end());
    }
    converted.offsets.push_back(static_cast<int64_t>(converted.data.size()));
  }
  // The error mark in the column only flags the cell. This record supplies the text and state,
  // found by row and column.
  batch->cell_errors.push_back(CellError{static_cast<int64_t>(kFailedRow), 1, "bad", "22018", 0});

  // The '#' bytes and the -7 lengths are values that no write here produces, so whatever still
  // holds them was not touched.
  std::vector<char> a(kRows * kWidth, '#');
  std::vector<char> b(kRows * kWidth, '#');
  std::vector<int64_t> a_length(kRows, -7);
  std::vector<int64_t> b_length(kRows, -7);
  writer_.Bind(1, ColumnBindingInfo{SQL_C_CHAR, 0, 0, a.data(), kWidth, a_length.data()});
  writer_.Bind(2, ColumnBindingInfo{SQL_C_CHAR, 0, 0, b.data(), kWidth, b_length.data()});
  source_.Add(std::move(batch));
  std::vector<uint16_t> statuses(kRows, 99);
  // A row size of 0 selects column-wise binding: cells lie kWidth bytes apart and lengths 8 bytes
  // apart.
  ASSERT_EQ(writer_.WriteRowset(kRows, RowsetLayout{0, 0, statuses.data()}, source_).first, kRows);

  for (size_t row = 0; row < kRows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::string text = value(row);
    const size_t copy = std::min(text.size(), kWidth - 1);
    for (const bool direct : {false, true}) {
      const char* cell = (direct ? b : a).data() + row * kWidth;
      const std::vector<int64_t>& lengths = direct ? b_length : a_length;
      // A failed cell leaves both the length and the buffer alone, even though this one is marked
      // NULL too.
      if (!direct && row == kFailedRow) {
        EXPECT_EQ(lengths[row], -7);
        EXPECT_EQ(std::string(cell, kWidth), std::string(kWidth, '#'));
      } else if (is_null(row)) {
        EXPECT_EQ(lengths[row], SQL_NULL_DATA);
        EXPECT_EQ(std::string(cell, kWidth), std::string(kWidth, '#'));
      } else {
        // The length is that of the whole text even when it was cut: row 30 reports 30 with 19
        // characters delivered.
        EXPECT_EQ(lengths[row], static_cast<int64_t>(text.size()));
        EXPECT_EQ(std::string(cell, copy), text.substr(0, copy));
        EXPECT_EQ(cell[copy], '\0');
        EXPECT_EQ(std::string(cell + copy + 1, kWidth - copy - 1), std::string(kWidth - copy - 1, '#'));
      }
    }
    // The status combines both columns, and an error ranks first: row 13 fails although column 2
    // was delivered. Row 19 still fits exactly, and row 20 is the first to be cut.
    const uint16_t expected = row == kFailedRow                                ? SQL_ROW_ERROR
                              : !is_null(row) && text.size() > kWidth - 1 ? SQL_ROW_SUCCESS_WITH_INFO
                                                                            : SQL_ROW_SUCCESS;
    EXPECT_EQ(statuses[row], expected);
  }
}

// Numbers written straight from the source: a slice whose validity bitmap has no NULL in its rows
// is copied as a run, one with a NULL cell by cell; both give the same values and indicators.
TEST_F(RowsetWriterTest, NumbersFromSlicesWithAndWithoutNullsInTheirRows) {
  columnar::NumericBuilder<columnar::Int64Type> builder;
  // The values are 0, NULL, 20, 30 and so on, with the single NULL in row 1.
  for (int64_t value = 0; value < 10; ++value) {
    if (value == 1) {
      (void)builder.AppendNull();
    } else {
      (void)builder.Append(value * 10);
    }
  }
  std::shared_ptr<columnar::Array> values;
  (void)builder.Finish(&values);
  auto schema = columnar::schema({columnar::field("n", columnar::int64())});
  int64_t out[4] = {};
  int64_t lengths[4] = {};
  writer_.Bind(1, ColumnBindingInfo{SQL_C_SBIGINT, 0, 0, out, 8, lengths});
  // Offset 2 gives 20 to 50, where the array has a bitmap but no NULL among these rows. Offset 0
  // gives 0, NULL, 20, 30.
  for (const int64_t offset : {2, 0}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    auto batch = ConvertBatch(
        columnar::RecordBatch::Make(schema, 4, columnar::ArrayVector{values->Slice(offset, 4)}).ValueOrDie(),
        writer_.Conversions());
    ASSERT_TRUE(batch->columns[0].is_direct());
    source_.Add(std::move(batch));
    // Clears what the previous pass wrote, so that the NULL cell can be seen to leave its buffer
    // alone.
    std::fill(std::begin(out), std::end(out), -5);
    ASSERT_EQ(writer_.WriteRowset(4, RowsetLayout{}, source_).first, 4u);
    for (int64_t i = 0; i < 4; ++i) {
      const int64_t row = offset + i;
      if (row == 1) {
        EXPECT_EQ(lengths[i], SQL_NULL_DATA);
        EXPECT_EQ(out[i], -5);
      } else {
        EXPECT_EQ(lengths[i], 8);
        EXPECT_EQ(out[i], row * 10);
      }
    }
  }
}

// 1, NULL, 3, NULL bound without an indicator, in each way a column is written: its NULL rows fail
// with 22002 naming the row and column and leave the buffer as it was; the others are delivered.
TEST_F(RowsetWriterTest, ANullCellWithoutAnIndicatorFailsItsRow) {
  columnar::NumericBuilder<columnar::Int64Type> builder;
  // A 0 in this list stands for NULL.
  for (const int64_t value : {1, 0, 3, 0}) {
    if (value == 0) {
      (void)builder.AppendNull();
    } else {
      (void)builder.Append(value);
    }
  }
  std::shared_ptr<columnar::Array> values;
  (void)builder.Finish(&values);
  auto names = IdNameBatch(6, 4)->column(1);  // NULL in row 0
  auto batch = columnar::RecordBatch::Make(
                   columnar::schema({columnar::field("n", columnar::int64()), columnar::field("s", columnar::utf8())}),
                   4, columnar::ArrayVector{values, names})
                   .ValueOrDie();
  struct Case {
    int column;
    int16_t c_type;
    size_t width;
    std::vector<size_t> null_rows;
  };
  // The integer column is written as an integer, as a double and as narrow and wide text. The last
  // case reads the string column, whose only NULL is in row 0.
  for (const Case& c : {Case{1, SQL_C_SBIGINT, 8, {1, 3}}, Case{1, SQL_C_DOUBLE, 8, {1, 3}},
                        Case{1, SQL_C_CHAR, 8, {1, 3}}, Case{1, SQL_C_WCHAR, 32, {1, 3}},
                        Case{2, SQL_C_CHAR, 8, {0}}}) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " C type " + std::to_string(c.c_type));
    // A writer and diagnostics of its own for each case keep bindings and error counts from
    // carrying over. The shared source is empty again after each case, because all four rows are
    // consumed.
    RowsetWriter writer;
    core::Diagnostics diagnostics{"Quorvantel", "Quorvantel ODBC Driver", core::V_3};
    writer.SetStatementDiagnostics(&diagnostics);
    std::vector<uint8_t> buffer(4 * c.width, 0xAB);
    writer.Bind(c.column, ColumnBindingInfo{c.c_type, 0, 0, buffer.data(), c.width, nullptr});
    source_.Add(ConvertBatch(batch, writer.Conversions()));
    uint16_t statuses[4] = {};
    // A failed row still counts as written: the call returns 4 and reports the failures through
    // the statuses and records.
    ASSERT_EQ(writer.WriteRowset(4, RowsetLayout{0, 0, statuses}, source_).first, 4u);
    ASSERT_EQ(diagnostics.GetErrorCount(), c.null_rows.size());
    EXPECT_TRUE(diagnostics.HasRowErrors());
    EXPECT_FALSE(diagnostics.HasCallError());  // the other rows came through
    for (size_t i = 0; i < c.null_rows.size(); ++i) {
      const auto& record = diagnostics.GetRecord(static_cast<uint32_t>(i));
      EXPECT_EQ(record.sql_state, "22002");
      EXPECT_EQ(record.native_error, 1000200);
      EXPECT_EQ(record.msg_text, "Indicator variable required but not supplied");
      // Row numbers in records count from 1, so the NULL in row index 1 is reported as row 2.
      EXPECT_EQ(record.row_number, static_cast<int64_t>(c.null_rows[i]) + 1);
      EXPECT_EQ(record.column_number, c.column);
    }
    for (size_t row = 0; row < 4; ++row) {
      const bool null = std::find(c.null_rows.begin(), c.null_rows.end(), row) != c.null_rows.end();
      EXPECT_EQ(statuses[row], null ? SQL_ROW_ERROR : SQL_ROW_SUCCESS) << "row " << row;
      if (null) {
        EXPECT_EQ(buffer[row * c.width], 0xAB) << "row " << row;  // nothing written
      }
    }
  }

  // The same column with an indicator: NULL says so there, and nothing is recorded.
  int64_t out[4] = {};
  int64_t lengths[4] = {};
  writer_.Bind(1, ColumnBindingInfo{SQL_C_SBIGINT, 0, 0, out, 8, lengths});
  source_.Add(ConvertBatch(batch, writer_.Conversions()));
  ASSERT_EQ(writer_.WriteRowset(4, RowsetLayout{}, source_).first, 4u);
  EXPECT_EQ(lengths[1], SQL_NULL_DATA);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(diagnostics_.GetRecordCount(), 0u);
}

// SQL_SUCCESS_WITH_INFO from SQLGetData always comes with its record, also when nothing of the value
// could be delivered (no buffer, or one of no bytes).
TEST_F(RowsetWriterTest, GetDataThatDeliversNothingSaysWhy) {
  char name[8];
  int64_t length = 0;
  writer_.Bind(2, ColumnBindingInfo{SQL_C_CHAR, 0, 0, name, sizeof(name), &length});
  source_.Add(Converted(4, 1));  // name "name-4"
  ASSERT_EQ(writer_.WriteRowset(1, RowsetLayout{}, source_).first, 1u);
  struct Case {
    int column;
    int16_t c_type;
    void* buffer;
    size_t buffer_length;
  };
  char text[16];
  // Three ways to deliver nothing: no buffer, a buffer of no bytes, and a number asked for as text
  // without a buffer.
  for (const Case& c : {Case{2, SQL_C_CHAR, nullptr, 0}, Case{2, SQL_C_CHAR, text, 0},
                        Case{2, SQL_C_WCHAR, nullptr, 0}, Case{1, SQL_C_CHAR, nullptr, 0}}) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " C type " + std::to_string(c.c_type));
    // Without this the records of earlier cases would add up and the count of one would not hold.
    diagnostics_.ClearRecords();
    length = -7;
    EXPECT_EQ(writer_.GetData(c.column, c.c_type, 0, 0, c.buffer, c.buffer_length, &length), SQL_SUCCESS_WITH_INFO);
    // The caller still learns how long the value is, which lets it allocate a buffer and ask
    // again.
    EXPECT_GT(length, 0);
    ASSERT_EQ(diagnostics_.GetRecordCount(), 1u);
    EXPECT_EQ(diagnostics_.GetSqlState(0), "01004");
  }
  // The value is still there to read.
  diagnostics_.ClearRecords();
  // The attempts above used up nothing: the value is read from its first character.
  EXPECT_EQ(writer_.GetData(2, SQL_C_CHAR, 0, 0, text, sizeof(text), &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "name-4");
}

TEST_F(RowsetWriterTest, AFailedBatchIsThrownAndAFailedDeliveryEndsTheSource) {
  auto failed = std::make_unique<PreformattedBatch>();
  // A source reports a failure by handing over a batch that carries the exception, and the writer
  // rethrows it to its caller.
  failed->error = std::make_exception_ptr(core::DriverException("Error reading next batch", "HY000", 100));
  source_.Add(std::move(failed));
  EXPECT_THROW(writer_.WriteRowset(1, RowsetLayout{}, source_), core::DriverException);
  // The failure came from the source itself, so the writer does not tell it to end.
  EXPECT_EQ(source_.ended_after_failure, 0);

  // A direct text column whose accessor fails outside one cell: the delivery fails, the source ends.
  class FailingText final : public CharAppender {
   public:
    // Throws for every cell as a plain exception, not as a recorded cell error, so the writer
    // cannot limit it to one row.
    std::string_view CellText(int64_t) override { throw core::DriverException("broken", "HY000", 100); }
  };
  char name[8];
  writer_.Bind(2, ColumnBindingInfo{SQL_C_CHAR, 0, 0, name, sizeof(name), nullptr});
  auto batch = Converted(0, 2);
  ASSERT_TRUE(batch->columns[1].is_direct());
  FailingText failing;
  batch->columns[1].text = &failing;
  batch->columns[1].strings = nullptr;  // read through the accessor, not in place
  source_.Add(std::move(batch));
  EXPECT_THROW(writer_.WriteRowset(1, RowsetLayout{}, source_), core::DriverException);
  // Here the failure arose while writing, so the source is told once to end. The undelivered rows
  // of the batch are not handed back.
  EXPECT_EQ(source_.ended_after_failure, 1);
  EXPECT_FALSE(writer_.TakeUnconsumed().has_value());
}

}  // namespace
}  // namespace quorvantel::odbc
