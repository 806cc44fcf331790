/*
 * Checks how ODBC descriptors hold bindings and column metadata by calling the core entry points
 * directly and reading the result back. Setup opens a connection and a statement, then takes three
 * of the statement's implicit descriptors, so a bind or attribute call on the statement can be
 * observed through descriptor reads, and a descriptor write can be observed through data
 * retrieval. Expected failures are read as a return code followed by the first diagnostic state on
 * the same handle. Within a test the steps build on one another, since records and counts left by
 * one step are the starting point of the next.
 */
#include "api_fixture.h"

namespace {

using namespace testing_support;

class DescriptorTest : public ApiTest {
 protected:
  // The descriptors belong to the statement, so the statement has to be allocated before they can
  // be queried.
  void SetUp() override {
    ApiTest::SetUp();
    ConnectAndAllocStatement();
    core::SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    core::SQLGetStmtAttrW(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
    core::SQLGetStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
  }
  // Starts from -1 so that a read that writes nothing can't pass for an empty descriptor, whose
  // count is 0.
  SQLSMALLINT Count(SQLHDESC desc) {
    SQLSMALLINT count = -1;
    core::SQLGetDescFieldW(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr);
    return count;
  }
  // ODBC setters take integer values in their pointer argument; this makes that cast in one place.
  static SQLPOINTER Ptr(intptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }
  SQLHDESC ard = nullptr;
  SQLHDESC apd = nullptr;
  SQLHDESC ird = nullptr;
};

TEST_F(DescriptorTest, HeaderDefaults) {
  SQLULEN size = 0;
  SQLINTEGER bind_type = -1;
  SQLSMALLINT alloc = 0;
  SQLINTEGER length = 0;
  // The reported length is the field's size in bytes: 8 for an SQLULEN on a 64-bit build.
  core::SQLGetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, &length);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(length, 8);
  core::SQLGetDescFieldW(ard, 0, SQL_DESC_BIND_TYPE, &bind_type, 0, nullptr);
  EXPECT_EQ(bind_type, 0);
  core::SQLGetDescFieldW(ard, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr);
  EXPECT_EQ(alloc, SQL_DESC_ALLOC_AUTO);
  EXPECT_EQ(Count(ard), 0);
  SQLHDESC explicit_desc = nullptr;
  ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc), SQL_SUCCESS);
  core::SQLGetDescFieldW(explicit_desc, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr);
  EXPECT_EQ(alloc, SQL_DESC_ALLOC_USER);
}

TEST_F(DescriptorTest, CountFollowsBoundRecords) {
  SQLINTEGER value = 0;
  // The count is the highest bound record number, not how many are bound: binding column 3 alone
  // gives 3.
  ASSERT_EQ(core::SQLBindCol(stmt, 3, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Count(ard), 3);
  // A null data pointer unbinds the column. With nothing else bound, the count drops from 3 to 0.
  ASSERT_EQ(core::SQLBindCol(stmt, 3, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Count(ard), 0);
  SQLSMALLINT type = 0;
  EXPECT_EQ(core::SQLGetDescFieldW(ard, 3, SQL_DESC_TYPE, &type, 0, nullptr), SQL_SUCCESS);  // records remain

  ASSERT_EQ(core::SQLBindCol(stmt, 2, SQL_C_NUMERIC, &value, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT precision = 0;
  core::SQLGetDescFieldW(ard, 2, SQL_DESC_PRECISION, &precision, 0, nullptr);
  EXPECT_EQ(precision, 38);
  // An explicit count may exceed the highest bound record: only column 2 is bound here, yet the
  // count reads 5.
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 0, SQL_DESC_COUNT, Ptr(5), 0), SQL_SUCCESS);
  EXPECT_EQ(Count(ard), 5);
  // Lowering the count settles on the highest record still bound, so asking for 3 with only column
  // 2 bound reads back 2.
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 0, SQL_DESC_COUNT, Ptr(3), 0), SQL_SUCCESS);
  EXPECT_EQ(Count(ard), 2);

  // Setting a value field keeps the pointer but unbinds the record.
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 2, SQL_DESC_TYPE, Ptr(SQL_C_CHAR), 0), SQL_SUCCESS);
  SQLPOINTER data = nullptr;
  core::SQLGetDescFieldW(ard, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr);
  EXPECT_EQ(data, &value);

  // Writing a field of a record beyond the count extends the descriptor, even with no data
  // pointer: record 4 takes the count to 4.
  ASSERT_EQ(core::SQLSetDescFieldW(apd, 4, SQL_DESC_TYPE, Ptr(SQL_C_CHAR), 0), SQL_SUCCESS);
  EXPECT_EQ(Count(apd), 4);
}

TEST_F(DescriptorTest, FieldRules) {
  struct Case {
    SQLHDESC* desc;
    SQLSMALLINT record;
    SQLSMALLINT field;
    intptr_t value;
    SQLRETURN rc;
    const char* state;
  };
  // Gives the ARD five records, so the cases on record 1 fail for their field or value and not for
  // a missing record. It also fixes the count that must survive the refused changes.
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 0, SQL_DESC_COUNT, Ptr(5), 0), SQL_SUCCESS);
  // The first four rows show that the IRD is writable only in part: the status and rows-processed
  // pointers are accepted in the header, while the same status field on record 1, or the array
  // size, gives HY016. The count of 40000 lies above the 16-bit signed maximum of 32767; cut to 16
  // bits it would turn into -25536, so the range check has to see the full value.
  for (const Case& c : {Case{&ird, 0, SQL_DESC_ARRAY_STATUS_PTR, 8, SQL_SUCCESS, ""},
                        Case{&ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, 8, SQL_SUCCESS, ""},
                        Case{&ird, 1, SQL_DESC_ARRAY_STATUS_PTR, 8, SQL_ERROR, "HY016"},
                        Case{&ird, 0, SQL_DESC_ARRAY_SIZE, 2, SQL_ERROR, "HY016"},
                        Case{&ard, 1, SQL_DESC_NULLABLE, 1, SQL_ERROR, "HY092"},
                        Case{&ard, 1, SQL_DESC_LENGTH, -1, SQL_ERROR, "HY090"},
                        Case{&ard, 1, 3 /* SQL_COLUMN_LENGTH */, 1, SQL_ERROR, "HY091"},
                        Case{&ard, 0, SQL_DESC_ALLOC_TYPE, 1, SQL_ERROR, "HY091"},
                        Case{&ard, -1, SQL_DESC_TYPE, 1, SQL_ERROR, "07009"},
                        Case{&ard, 0, SQL_DESC_COUNT, -1, SQL_ERROR, "07009"},
                        Case{&ard, 0, SQL_DESC_COUNT, 40000, SQL_ERROR, "07009"}}) {
    EXPECT_EQ(core::SQLSetDescFieldW(*c.desc, c.record, c.field, Ptr(c.value), 0), c.rc) << c.field;
    // The state is read right after the call it belongs to, because the next call on the handle
    // replaces its diagnostics.
    EXPECT_EQ(FirstState(SQL_HANDLE_DESC, *c.desc), c.state) << c.field;
  }
  EXPECT_EQ(Count(ard), 5);  // failed count changes leave the records alone
  SQLSMALLINT value = 0;
  // Reading past the count of 5 is not an error: it returns SQL_NO_DATA and posts no record,
  // unlike the negative record number below.
  EXPECT_EQ(core::SQLGetDescFieldW(ard, 7, SQL_DESC_TYPE, &value, 0, nullptr), SQL_NO_DATA);
  EXPECT_TRUE(ReadDiagnostics(SQL_HANDLE_DESC, ard).empty());
  EXPECT_EQ(core::SQLGetDescFieldW(ard, -1, SQL_DESC_TYPE, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ard), "07009");
  EXPECT_EQ(core::SQLGetDescFieldW(ard, 0, SQL_DESC_TYPE, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ard), "HY091");
  // Column numbers above 32767 are refused before any record is made.
  SQLINTEGER bound = 0;
  // 40000 fits the unsigned column argument but not a signed 16-bit record number.
  EXPECT_EQ(core::SQLBindCol(stmt, 40000, SQL_C_SLONG, &bound, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_STMT, stmt), "07009");
}

TEST_F(DescriptorTest, TypeConciseTypeAndSubcodeMoveTogether) {
  struct Field {
    SQLSMALLINT id;
    SQLSMALLINT value;
  };
  struct Case {
    std::vector<Field> set;  // in this order, on ARD record 1
    SQLSMALLINT type;
    SQLSMALLINT concise;
    SQLSMALLINT code;
  };
  // Each row gives the writes, then the three values expected back. For example, writing only the
  // concise type SQL_C_TYPE_TIMESTAMP must yield the verbose type SQL_DATETIME and the timestamp
  // subcode.
  const Case cases[] = {
      {{{SQL_DESC_TYPE, SQL_C_NUMERIC}}, SQL_C_NUMERIC, SQL_C_NUMERIC, 0},
      {{{SQL_DESC_CONCISE_TYPE, SQL_C_SLONG}}, SQL_C_SLONG, SQL_C_SLONG, 0},
      {{{SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIMESTAMP}}, SQL_DATETIME, SQL_C_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP},
      {{{SQL_DESC_TYPE, SQL_DATETIME}, {SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_DATE}},
       SQL_DATETIME, SQL_C_TYPE_DATE, SQL_CODE_DATE},
      {{{SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY_TO_SECOND}}, SQL_INTERVAL, SQL_C_INTERVAL_DAY_TO_SECOND,
       SQL_CODE_DAY_TO_SECOND},
      // A datetime type set back to a plain one drops its subcode.
      {{{SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIME}, {SQL_DESC_TYPE, SQL_C_CHAR}}, SQL_C_CHAR, SQL_C_CHAR, 0},
  };
  // All cases reuse record 1 without resetting it, so each one also shows that values left by the
  // case before don't leak through.
  for (const Case& c : cases) {
    for (const Field& field : c.set) {
      ASSERT_EQ(core::SQLSetDescFieldW(ard, 1, field.id, Ptr(field.value), 0), SQL_SUCCESS);
    }
    // The subcode starts at -1, so an expected 0 has to come from the call.
    SQLSMALLINT type = 0, concise = 0, code = -1;
    core::SQLGetDescFieldW(ard, 1, SQL_DESC_TYPE, &type, 0, nullptr);
    core::SQLGetDescFieldW(ard, 1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr);
    core::SQLGetDescFieldW(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr);
    EXPECT_EQ((std::vector<SQLSMALLINT>{type, concise, code}), (std::vector<SQLSMALLINT>{c.type, c.concise, c.code}))
        << c.set.front().id << "=" << c.set.front().value;
  }
  // SQLBindCol and SQLSetDescRec keep them in step too.
  SQL_DATE_STRUCT date{};
  ASSERT_EQ(core::SQLBindCol(stmt, 2, SQL_C_TYPE_DATE, &date, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT type = 0, code = 0;
  EXPECT_EQ(core::SQLGetDescRecW(ard, 2, nullptr, 0, nullptr, &type, &code, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_DATETIME);
  EXPECT_EQ(code, SQL_CODE_DATE);
  // The reverse direction: a verbose type with a subcode must produce the matching concise type.
  ASSERT_EQ(core::SQLSetDescRec(ard, 3, SQL_DATETIME, SQL_CODE_TIME, 6, 0, 0, &date, nullptr, nullptr), SQL_SUCCESS);
  SQLSMALLINT concise = 0;
  core::SQLGetDescFieldW(ard, 3, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr);
  EXPECT_EQ(concise, SQL_C_TYPE_TIME);
}

TEST_F(DescriptorTest, ArdTypeTakesTheRecordsTypePrecisionAndScale) {
  // The fake's script supplies the columns and rows, so it has to be filled in before the
  // statement is executed.
  auto& script = fake::CurrentScript();
  script.columns = {{"d", SQL_DOUBLE, 15, 0}, {"n", SQL_DECIMAL, 10, 2}};
  script.rows = {{2, 3}};
  ASSERT_EQ(ExecDirect("SELECT d, n"), SQL_SUCCESS);
  ASSERT_EQ(core::SQLFetch(stmt), SQL_SUCCESS);
  SQL_NUMERIC_STRUCT numeric{};
  SQLLEN indicator = 0;
  // Set as SQL_DESC_TYPE, then precision and scale: SQL_ARD_TYPE reads SQL_C_NUMERIC at 10, 2.
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 1, SQL_DESC_TYPE, Ptr(SQL_C_NUMERIC), 0), SQL_SUCCESS);
  // Precision and scale come after the type, because setting the type in ODBC puts them back to
  // defaults.
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 1, SQL_DESC_PRECISION, Ptr(10), 0), SQL_SUCCESS);
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 1, SQL_DESC_SCALE, Ptr(2), 0), SQL_SUCCESS);
  EXPECT_EQ(core::SQLGetData(stmt, 1, SQL_ARD_TYPE, &numeric, sizeof(numeric), &indicator), SQL_SUCCESS);
  // Held by reference, so the second check below sees the later SQLGetData request.
  const auto& request = fake::CurrentJournal().get_data;
  EXPECT_EQ((std::vector<int>{request.c_type, request.precision, request.scale}),
            (std::vector<int>{SQL_C_NUMERIC, 10, 2}));
  // Bound with SQLBindCol as SQL_C_NUMERIC: precision 38 and scale 0 until changed.
  ASSERT_EQ(core::SQLBindCol(stmt, 2, SQL_C_NUMERIC, &numeric, 0, &indicator), SQL_SUCCESS);
  // Column 2 is described as DECIMAL(10, 2), yet the request carries 38 and 0: the values come
  // from the ARD record, not from the result column.
  EXPECT_EQ(core::SQLGetData(stmt, 2, SQL_ARD_TYPE, &numeric, sizeof(numeric), &indicator), SQL_SUCCESS);
  EXPECT_EQ((std::vector<int>{request.c_type, request.precision, request.scale}),
            (std::vector<int>{SQL_C_NUMERIC, 38, 0}));
}

TEST_F(DescriptorTest, NameTruncationAndCopy) {
  auto name = Wide("abcd");
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 1, SQL_DESC_NAME, W(name), SQL_NTS), SQL_SUCCESS);
  // Descriptor field lengths are in bytes, so character counts are multiplied by the SQLWCHAR
  // width.
  const auto width = static_cast<SQLINTEGER>(core::GetSqlWCharSize());
  std::vector<uint8_t> out(64, 0);
  SQLINTEGER length = 0;
  // Room for four units holds three characters and the terminator, hence "abc". The length still
  // reports the whole name without its terminator: with 2-byte units, 8 bytes.
  EXPECT_EQ(core::SQLGetDescFieldW(ard, 1, SQL_DESC_NAME, out.data(), 4 * width, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "abc");
  EXPECT_EQ(length, 4 * width);
  // A name with a NUL inside is refused and the name before it stays; a counted terminator is none.
  auto inner = Wide(std::string("ab\0cd", 5));
  EXPECT_EQ(core::SQLSetDescFieldW(ard, 1, SQL_DESC_NAME, W(inner), 5 * width), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ard), "HYC00");
  auto terminated = Wide(std::string("xy\0", 3));
  EXPECT_EQ(core::SQLGetDescFieldW(ard, 1, SQL_DESC_NAME, out.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "abcd");
  ASSERT_EQ(core::SQLSetDescFieldW(ard, 1, SQL_DESC_NAME, W(terminated), 3 * width), SQL_SUCCESS);
  EXPECT_EQ(core::SQLGetDescFieldW(ard, 1, SQL_DESC_NAME, out.data(), 64, &length), SQL_SUCCESS);
  EXPECT_EQ(FromWide(out.data(), SQL_NTS), "xy");

  SQLINTEGER a = 0, b = 0;
  core::SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 0, nullptr);
  core::SQLBindCol(stmt, 2, SQL_C_SLONG, &b, 0, nullptr);
  // This statement attribute is stored in the ARD header as the array size, which is how the copy
  // comes to read 4.
  core::SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, Ptr(4), 0);
  SQLHDESC copy = nullptr;
  ASSERT_EQ(core::SQLAllocHandle(SQL_HANDLE_DESC, dbc, &copy), SQL_SUCCESS);
  // The copy takes header and records alike. Bound addresses are carried over as they are, so
  // record 2 of the copy points at the same variable b.
  ASSERT_EQ(core::SQLCopyDesc(ard, copy), SQL_SUCCESS);
  EXPECT_EQ(Count(copy), 2);
  SQLULEN size = 0;
  core::SQLGetDescFieldW(copy, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr);
  EXPECT_EQ(size, 4u);
  SQLPOINTER data = nullptr;
  core::SQLGetDescFieldW(copy, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr);
  EXPECT_EQ(data, &b);
  // An IRD can't be the target of a copy, and the diagnostic is posted on the target handle.
  EXPECT_EQ(core::SQLCopyDesc(ard, ird), SQL_ERROR);
  EXPECT_EQ(FirstState(SQL_HANDLE_DESC, ird), "HY016");
  EXPECT_EQ(core::SQLCopyDesc(nullptr, copy), SQL_INVALID_HANDLE);

  SQLSMALLINT type = 0;
  SQLLEN octet = 0;
  std::vector<uint8_t> rec_name(64, 0);
  SQLSMALLINT name_length = 0;
  EXPECT_EQ(core::SQLSetDescRec(apd, 1, SQL_C_CHAR, 0, 10, 0, 0, &a, nullptr, nullptr), SQL_SUCCESS);
  // Here the name buffer's length counts characters, not bytes: 16 units of up to 4 bytes fit the
  // 64-byte buffer.
  EXPECT_EQ(core::SQLGetDescRecW(apd, 1, W(rec_name), 16, &name_length, &type, nullptr, &octet, nullptr, nullptr,
                                 nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_CHAR);
  EXPECT_EQ(octet, 10);
  EXPECT_EQ(core::SQLGetDescRecW(apd, 9, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_NO_DATA);
}

}  // namespace
