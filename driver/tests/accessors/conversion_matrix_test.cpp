// Every column type the service can send against every C type an application can ask for: what
// one cell reads as (its text, number or structure), or the SQLSTATE of the failure.
#include "columnar/array/builder_primitive.h"
#include "columnar/testing/gtest_util.h"

#include "result_set/create_accessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quorvantel/odbc/core/diagnostics.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/odbc_headers.h"
#include "quorvantel/odbc/wide_text.h"

namespace quorvantel::odbc {
namespace {

using columnar::testing::ArrayFromJSON;

// One input of the matrix. The name is also the key of the expected line, so a column added to
// Columns() needs an entry under the same name in the test's map.
struct Column {
  std::string name;
  std::shared_ptr<columnar::Array> array;
};

// Builds the interval column with its builder, as the pair of days and milliseconds. The two parts
// may differ in sign: 1 day and -1 millisecond is expected to read as 0 23:59:59.999000000.
std::shared_ptr<columnar::Array> DayTime(int32_t days, int32_t millis) {
  columnar::DayTimeIntervalBuilder builder;
  EXPECT_TRUE(builder.Append(columnar::DayTimeIntervalType::DayMilliseconds{days, millis}).ok());
  std::shared_ptr<columnar::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

// One row each, chosen so that every numeric target can hold it and fractions show.
std::vector<Column> Columns() {
  using namespace columnar;
  // How the values do their work: -42 shows which targets refuse negatives, 200 fits an unsigned
  // byte but not a signed one, and 2.5 and 42.50 carry a fraction that an integer target must
  // drop. The decimal256 value -42.00 has decimals but no fraction, so it converts without a
  // warning. date32 and date64 hold the same day, since 19000 days are 1641600000000 milliseconds.
  return {
      {"bool", ArrayFromJSON(boolean(), "[true]")},
      {"int8", ArrayFromJSON(int8(), "[-42]")},
      {"int16", ArrayFromJSON(int16(), "[42]")},
      {"int32", ArrayFromJSON(int32(), "[42]")},
      {"int64", ArrayFromJSON(int64(), "[42]")},
      {"uint8", ArrayFromJSON(uint8(), "[200]")},
      {"uint16", ArrayFromJSON(uint16(), "[42]")},
      {"uint32", ArrayFromJSON(uint32(), "[42]")},
      {"uint64", ArrayFromJSON(uint64(), "[42]")},
      {"float", ArrayFromJSON(float32(), "[2.5]")},
      {"double", ArrayFromJSON(float64(), "[-2.5]")},
      {"decimal128", ArrayFromJSON(decimal128(10, 2), R"(["42.50"])")},
      {"decimal256", ArrayFromJSON(decimal256(40, 2), R"(["-42.00"])")},
      {"string", ArrayFromJSON(utf8(), R"(["42"])")},
      {"large_string", ArrayFromJSON(large_utf8(), R"(["h\u00e9"])")},
      {"binary", ArrayFromJSON(binary(), R"(["\u0001\u007f"])")},
      {"large_binary", ArrayFromJSON(large_binary(), R"(["AB"])")},
      {"fixed_binary", ArrayFromJSON(fixed_size_binary(2), R"(["AB"])")},
      {"date32", ArrayFromJSON(date32(), "[19000]")},
      {"date64", ArrayFromJSON(date64(), "[1641600000000]")},
      {"time32", ArrayFromJSON(time32(TimeUnit::MILLI), "[3723004]")},
      {"time64", ArrayFromJSON(time64(TimeUnit::NANO), "[3723000000001]")},
      {"timestamp", ArrayFromJSON(timestamp(TimeUnit::MICRO), "[1641600001500000]")},
      {"timestamp_utc", ArrayFromJSON(timestamp(TimeUnit::SECOND, "UTC"), "[0]")},
      {"duration", ArrayFromJSON(duration(TimeUnit::MILLI), "[-1500]")},
      {"months", ArrayFromJSON(month_interval(), "[-14]")},
      {"day_time", DayTime(1, -1)},
      {"list", ArrayFromJSON(list(int32()), "[[1, null]]")},
      {"struct", ArrayFromJSON(struct_({field("a", int32()), field("b", utf8())}), R"([{"a": 1, "b": "x"}])")},
      {"map", ArrayFromJSON(map(utf8(), int32()), R"([[["k", 1]]])")},
  };
}

// One C type to ask for. The size is compared with the indicator after a successful read, so a
// wrong one shows up as extra text in the result.
struct Target {
  std::string name;
  int16_t c_type;
  size_t size;  // bytes of a fixed-size value; 0 for the variable-length types
};

const std::vector<Target>& Targets() {
  // The order matters: the test joins the results in this order and compares them with one
  // expected string per column. A target added or moved here changes the expected line of each
  // column.
  static const std::vector<Target> targets = {
      {"CHAR", SQL_C_CHAR, 0},        {"WCHAR", SQL_C_WCHAR, 0},        {"BINARY", SQL_C_BINARY, 0},
      {"BIT", SQL_C_BIT, 1},          {"STINYINT", SQL_C_STINYINT, 1},  {"UTINYINT", SQL_C_UTINYINT, 1},
      {"SSHORT", SQL_C_SSHORT, 2},    {"USHORT", SQL_C_USHORT, 2},      {"SLONG", SQL_C_SLONG, 4},
      {"ULONG", SQL_C_ULONG, 4},      {"SBIGINT", SQL_C_SBIGINT, 8},    {"UBIGINT", SQL_C_UBIGINT, 8},
      {"FLOAT", SQL_C_FLOAT, 4},      {"DOUBLE", SQL_C_DOUBLE, 8},      {"DATE", SQL_C_TYPE_DATE, 6},
      {"TIME", SQL_C_TYPE_TIME, 6},   {"TIMESTAMP", SQL_C_TYPE_TIMESTAMP, 16},
      {"GUID", SQL_C_GUID, 16},       {"INTERVAL_DAY", SQL_C_INTERVAL_DAY, 28},
  };
  return targets;
}

template <typename T>
T Load(const uint8_t* bytes) {
  // Copies the bytes out instead of casting the pointer, since a byte buffer promises neither the
  // alignment nor the type of T.
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

std::string Hex(const uint8_t* bytes, int64_t length) {
  std::string text;
  // Room for two digits and the terminator that snprintf adds.
  char digits[3];
  for (int64_t i = 0; i < length; ++i) {
    // The leading zero keeps two digits per byte, so the bytes 01 and 7F give 017F and not 17F.
    std::snprintf(digits, sizeof(digits), "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// What one SQLGetData-style read of row 0 gives, as a short text: the value, then the SQLSTATEs
// of any warnings in brackets; a failure is "!" and its SQLSTATE.
std::string Read(const std::shared_ptr<columnar::Array>& column, const Target& target) {
  // New for each read, so the brackets at the end of the result hold the warnings of this read and
  // no other.
  core::Diagnostics diagnostics("Quorvantel", "Quorvantel ODBC Driver", core::V_3);
  std::unique_ptr<core::Accessor> accessor;
  // Larger than the texts the matrix produces. With a small buffer the results would carry
  // truncation warnings and cut texts, which AccessorTest looks at separately.
  uint8_t buffer[256] = {};
  int64_t indicator = 0;
  try {
    // Creation is inside the try as well: an unsupported pair of types throws here, while a value
    // that does not fit throws from GetColumnarData. Both end up in the result as "!" and the
    // SQLSTATE.
    accessor = CreateAccessor(column, target.c_type);
    core::ColumnBinding binding{buffer, &indicator, sizeof(buffer), static_cast<core::CDataType>(target.c_type), 0,
                                0};
    int64_t offset = 0;
    uint16_t status = 0;
    accessor->GetColumnarData(&binding, 0, 1, offset, true, diagnostics, &status);
  } catch (const core::DriverException& e) {
    // Returns at once, since after a failure the buffer and the indicator say nothing about the
    // cell.
    return "!" + e.GetSqlState();
  }
  std::string value;
  char text[96];
  // The C type decides how the bytes are read back. Each integer is loaded at its own width and
  // sign, so a value stored at the wrong size or with the wrong sign gives a different text.
  switch (target.c_type) {
    // The length comes from the indicator and not from the terminator, so a wrong indicator
    // changes the text and is noticed.
    case SQL_C_CHAR: value = std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(indicator)); break;
    case SQL_C_WCHAR: {
      // Wide text is compared through its narrow form; the code units must all be ASCII or Latin-1.
      const uint32_t width = core::GetSqlWCharSize();
      // The indicator counts bytes, so it is divided by the width to get the number of units.
      for (int64_t i = 0; i < indicator / width; ++i) {
        uint32_t unit = width == 2 ? Load<uint16_t>(buffer + i * 2) : Load<uint32_t>(buffer + i * 4);
        value += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : "\\u" + std::to_string(unit);
      }
      break;
    }
    case SQL_C_BINARY: value = "0x" + Hex(buffer, indicator); break;
    // Both are one unsigned byte. A signed byte needs the cast in the next case, or -42 would read
    // as 214.
    case SQL_C_BIT:
    case SQL_C_UTINYINT: value = std::to_string(buffer[0]); break;
    case SQL_C_STINYINT: value = std::to_string(static_cast<int8_t>(buffer[0])); break;
    case SQL_C_SSHORT: value = std::to_string(Load<int16_t>(buffer)); break;
    case SQL_C_USHORT: value = std::to_string(Load<uint16_t>(buffer)); break;
    case SQL_C_SLONG: value = std::to_string(Load<int32_t>(buffer)); break;
    case SQL_C_ULONG: value = std::to_string(Load<uint32_t>(buffer)); break;
    case SQL_C_SBIGINT: value = std::to_string(Load<int64_t>(buffer)); break;
    case SQL_C_UBIGINT: value = std::to_string(Load<uint64_t>(buffer)); break;
    // %g leaves out trailing zeros, so -42 prints without a point and 2.5 as it stands. The comma
    // makes the print and the assignment one statement ahead of the break.
    case SQL_C_FLOAT: std::snprintf(text, sizeof(text), "%g", Load<float>(buffer)), value = text; break;
    case SQL_C_DOUBLE: std::snprintf(text, sizeof(text), "%g", Load<double>(buffer)), value = text; break;
    case SQL_C_TYPE_DATE: {
      auto d = Load<SQL_DATE_STRUCT>(buffer);
      // Padded to fixed widths, so that a day of 8 reads as 08 and the result looks like a date.
      std::snprintf(text, sizeof(text), "%04d-%02u-%02u", d.year, d.month, d.day);
      value = text;
      break;
    }
    case SQL_C_TYPE_TIME: {
      auto t = Load<SQL_TIME_STRUCT>(buffer);
      // The structure has whole seconds, so a column value of 01:02:03.004 comes out as 01:02:03.
      std::snprintf(text, sizeof(text), "%02u:%02u:%02u", t.hour, t.minute, t.second);
      value = text;
      break;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      auto ts = Load<SQL_TIMESTAMP_STRUCT>(buffer);
      // The fraction is printed as nine digits because it counts nanoseconds: half a second is
      // 500000000. The cast makes the argument fit %u, as the width of the ODBC integer type
      // depends on the platform.
      std::snprintf(text, sizeof(text), "%04d-%02u-%02u %02u:%02u:%02u.%09u", ts.year, ts.month, ts.day, ts.hour,
                    ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
      value = text;
      break;
    }
    // GUID and INTERVAL_DAY have no case above. Their expected results are failures, which return
    // before the switch, so a "?" in a result means that such a pair has begun to convert.
    default: value = "?"; break;
  }
  // For a fixed-size type the indicator must equal the size of the value. A mismatch is added to
  // the text instead of failing here, so that it appears in the compared line next to its target.
  // Types of size 0 are skipped because their length varies with the cell.
  if (target.size > 0 && indicator != static_cast<int64_t>(target.size)) {
    value += " (indicator " + std::to_string(indicator) + ")";
  }
  // A successful read may still have left warnings: the double -2.5 as SLONG gives "-2 [01S07]".
  for (uint32_t i = 0; i < diagnostics.GetRecordCount(); ++i) value += " [" + diagnostics.GetSqlState(i) + "]";
  return value;
}

// Runs the matrix once per SQLWCHAR width, with the width as the test parameter. The expected
// lines do not depend on it, so a difference between the two runs points at the wide text code.
class ConversionMatrixTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  // Stored before the test body starts, and therefore before an accessor is created.
  void SetUp() override { core::SqlWCharSize.store(GetParam()); }
  void TearDown() override { core::SqlWCharSize.store(saved_width_); }
  // Initialised when the fixture is constructed, which comes before SetUp, so it holds the width
  // from before the test.
  uint32_t saved_width_ = core::GetSqlWCharSize();
};

// Numbers that do not fit the target fail per cell with 22003, text that is no number with 22018;
// fractions dropped on the way to an integer, and a time of day dropped on the way to a date, warn
// with 01S07; type pairs without any conversion (numbers as dates among them) fail with 07006. Both SQLWCHAR widths read the same.
TEST_P(ConversionMatrixTest, EveryColumnTypeAgainstEveryCType) {
  // Results that are easy to get wrong: dates, times and durations read as integers give their raw
  // count, checked for range, so 19000 fits 16 bits but not 8, while FLOAT and DOUBLE are refused
  // with 07006. The text 42 converts to the number types but not to BIT. A large or fixed-size
  // binary gives its bytes unchanged as CHAR and hexadecimal as WCHAR, whereas plain binary is
  // hexadecimal in both. A timestamp read as a date warns when it drops a time of day, and
  // midnight does not.
  const std::map<std::string, std::string> expected = {
      {"bool",
       "CHAR=1; WCHAR=1; BINARY=!07006; BIT=1; STINYINT=1; UTINYINT=1; SSHORT=1; USHORT=1; "
       "SLONG=1; ULONG=1; SBIGINT=1; UBIGINT=1; FLOAT=1; DOUBLE=1; DATE=!07006; "
       "TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"int8",
       "CHAR=-42; WCHAR=-42; BINARY=!07006; BIT=1; STINYINT=-42; UTINYINT=!22003; "
       "SSHORT=-42; USHORT=!22003; SLONG=-42; ULONG=!22003; SBIGINT=-42; UBIGINT=!22003; "
       "FLOAT=-42; DOUBLE=-42; DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; "
       "INTERVAL_DAY=!07006;"},
      {"int16",
       "CHAR=42; WCHAR=42; BINARY=!07006; BIT=1; STINYINT=42; UTINYINT=42; SSHORT=42; "
       "USHORT=42; SLONG=42; ULONG=42; SBIGINT=42; UBIGINT=42; FLOAT=42; DOUBLE=42; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"int32",
       "CHAR=42; WCHAR=42; BINARY=!07006; BIT=1; STINYINT=42; UTINYINT=42; SSHORT=42; "
       "USHORT=42; SLONG=42; ULONG=42; SBIGINT=42; UBIGINT=42; FLOAT=42; DOUBLE=42; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"int64",
       "CHAR=42; WCHAR=42; BINARY=!07006; BIT=1; STINYINT=42; UTINYINT=42; SSHORT=42; "
       "USHORT=42; SLONG=42; ULONG=42; SBIGINT=42; UBIGINT=42; FLOAT=42; DOUBLE=42; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"uint8",
       "CHAR=200; WCHAR=200; BINARY=!07006; BIT=1; STINYINT=!22003; UTINYINT=200; "
       "SSHORT=200; USHORT=200; SLONG=200; ULONG=200; SBIGINT=200; UBIGINT=200; FLOAT=200; "
       "DOUBLE=200; DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; "
       "INTERVAL_DAY=!07006;"},
      {"uint16",
       "CHAR=42; WCHAR=42; BINARY=!07006; BIT=1; STINYINT=42; UTINYINT=42; SSHORT=42; "
       "USHORT=42; SLONG=42; ULONG=42; SBIGINT=42; UBIGINT=42; FLOAT=42; DOUBLE=42; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"uint32",
       "CHAR=42; WCHAR=42; BINARY=!07006; BIT=1; STINYINT=42; UTINYINT=42; SSHORT=42; "
       "USHORT=42; SLONG=42; ULONG=42; SBIGINT=42; UBIGINT=42; FLOAT=42; DOUBLE=42; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"uint64",
       "CHAR=42; WCHAR=42; BINARY=!07006; BIT=1; STINYINT=42; UTINYINT=42; SSHORT=42; "
       "USHORT=42; SLONG=42; ULONG=42; SBIGINT=42; UBIGINT=42; FLOAT=42; DOUBLE=42; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"float",
       "CHAR=2.5; WCHAR=2.5; BINARY=!07006; BIT=1; STINYINT=2 [01S07]; UTINYINT=2 [01S07]; "
       "SSHORT=2 [01S07]; USHORT=2 [01S07]; SLONG=2 [01S07]; ULONG=2 [01S07]; "
       "SBIGINT=2 [01S07]; UBIGINT=2 [01S07]; FLOAT=2.5; DOUBLE=2.5; DATE=!07006; "
       "TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"double",
       "CHAR=-2.5; WCHAR=-2.5; BINARY=!07006; BIT=1; STINYINT=-2 [01S07]; UTINYINT=!22003; "
       "SSHORT=-2 [01S07]; USHORT=!22003; SLONG=-2 [01S07]; ULONG=!22003; "
       "SBIGINT=-2 [01S07]; UBIGINT=!22003; FLOAT=-2.5; DOUBLE=-2.5; DATE=!07006; "
       "TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"decimal128",
       "CHAR=42.50; WCHAR=42.50; BINARY=!07006; BIT=1; STINYINT=42 [01S07]; "
       "UTINYINT=42 [01S07]; SSHORT=42 [01S07]; USHORT=42 [01S07]; SLONG=42 [01S07]; "
       "ULONG=42 [01S07]; SBIGINT=42 [01S07]; UBIGINT=42 [01S07]; FLOAT=42.5; DOUBLE=42.5; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"decimal256",
       "CHAR=-42.00; WCHAR=-42.00; BINARY=!07006; BIT=1; STINYINT=-42; UTINYINT=!22003; "
       "SSHORT=-42; USHORT=!22003; SLONG=-42; ULONG=!22003; SBIGINT=-42; UBIGINT=!22003; "
       "FLOAT=-42; DOUBLE=-42; DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; "
       "INTERVAL_DAY=!07006;"},
      {"string",
       "CHAR=42; WCHAR=42; BINARY=0x3432; BIT=!22018; STINYINT=42; UTINYINT=42; SSHORT=42; "
       "USHORT=42; SLONG=42; ULONG=42; SBIGINT=42; UBIGINT=42; FLOAT=42; DOUBLE=42; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"large_string",
       "CHAR=hé; WCHAR=h\\u233; BINARY=0x68C3A9; BIT=!22018; STINYINT=!22018; "
       "UTINYINT=!22018; SSHORT=!22018; USHORT=!22018; SLONG=!22018; ULONG=!22018; "
       "SBIGINT=!22018; UBIGINT=!22018; FLOAT=!22018; DOUBLE=!22018; DATE=!07006; "
       "TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"binary",
       "CHAR=017F; WCHAR=017F; BINARY=0x017F; BIT=!07006; STINYINT=!07006; "
       "UTINYINT=!07006; SSHORT=!07006; USHORT=!07006; SLONG=!07006; ULONG=!07006; "
       "SBIGINT=!07006; UBIGINT=!07006; FLOAT=!07006; DOUBLE=!07006; DATE=!07006; "
       "TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"large_binary",
       "CHAR=AB; WCHAR=4142; BINARY=0x4142; BIT=!07006; STINYINT=!07006; UTINYINT=!07006; "
       "SSHORT=!07006; USHORT=!07006; SLONG=!07006; ULONG=!07006; SBIGINT=!07006; "
       "UBIGINT=!07006; FLOAT=!07006; DOUBLE=!07006; DATE=!07006; TIME=!07006; "
       "TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"fixed_binary",
       "CHAR=AB; WCHAR=4142; BINARY=0x4142; BIT=!07006; STINYINT=!07006; UTINYINT=!07006; "
       "SSHORT=!07006; USHORT=!07006; SLONG=!07006; ULONG=!07006; SBIGINT=!07006; "
       "UBIGINT=!07006; FLOAT=!07006; DOUBLE=!07006; DATE=!07006; TIME=!07006; "
       "TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"date32",
       "CHAR=2022-01-08; WCHAR=2022-01-08; BINARY=!07006; BIT=!07006; STINYINT=!22003; "
       "UTINYINT=!22003; SSHORT=19000; USHORT=19000; SLONG=19000; ULONG=19000; "
       "SBIGINT=19000; UBIGINT=19000; FLOAT=!07006; DOUBLE=!07006; DATE=2022-01-08; "
       "TIME=!07006; TIMESTAMP=2022-01-08 00:00:00.000000000; GUID=!07006; "
       "INTERVAL_DAY=!07006;"},
      {"date64",
       "CHAR=2022-01-08; WCHAR=2022-01-08; BINARY=!07006; BIT=!07006; STINYINT=!22003; "
       "UTINYINT=!22003; SSHORT=!22003; USHORT=!22003; SLONG=!22003; ULONG=!22003; "
       "SBIGINT=1641600000000; UBIGINT=1641600000000; FLOAT=!07006; DOUBLE=!07006; "
       "DATE=2022-01-08; TIME=!07006; TIMESTAMP=2022-01-08 00:00:00.000000000; GUID=!07006; "
       "INTERVAL_DAY=!07006;"},
      {"time32",
       "CHAR=01:02:03.004; WCHAR=01:02:03.004; BINARY=!07006; BIT=!07006; STINYINT=!22003; "
       "UTINYINT=!22003; SSHORT=!22003; USHORT=!22003; SLONG=3723004; ULONG=3723004; "
       "SBIGINT=3723004; UBIGINT=3723004; FLOAT=!07006; DOUBLE=!07006; DATE=!07006; "
       "TIME=01:02:03; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"time64",
       "CHAR=01:02:03.000000001; WCHAR=01:02:03.000000001; BINARY=!07006; BIT=!07006; "
       "STINYINT=!22003; UTINYINT=!22003; SSHORT=!22003; USHORT=!22003; SLONG=!22003; "
       "ULONG=!22003; SBIGINT=3723000000001; UBIGINT=3723000000001; FLOAT=!07006; "
       "DOUBLE=!07006; DATE=!07006; TIME=01:02:03; TIMESTAMP=!07006; GUID=!07006; "
       "INTERVAL_DAY=!07006;"},
      {"timestamp",
       "CHAR=2022-01-08 00:00:01.5; WCHAR=2022-01-08 00:00:01.5; BINARY=!07006; BIT=!07006; "
       "STINYINT=!22003; UTINYINT=!22003; SSHORT=!22003; USHORT=!22003; SLONG=!22003; "
       "ULONG=!22003; SBIGINT=1641600001500000; UBIGINT=1641600001500000; FLOAT=!07006; "
       "DOUBLE=!07006; DATE=2022-01-08 [01S07]; TIME=!07006; "
       "TIMESTAMP=2022-01-08 00:00:01.500000000; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"timestamp_utc",
       "CHAR=1970-01-01 00:00:00; WCHAR=1970-01-01 00:00:00; BINARY=!07006; BIT=!07006; "
       "STINYINT=0; UTINYINT=0; SSHORT=0; USHORT=0; SLONG=0; ULONG=0; SBIGINT=0; UBIGINT=0; "
       "FLOAT=!07006; DOUBLE=!07006; DATE=1970-01-01; TIME=!07006; "
       "TIMESTAMP=1970-01-01 00:00:00.000000000; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"duration",
       "CHAR=-0 00:00:01.500000000; WCHAR=-0 00:00:01.500000000; BINARY=!07006; BIT=!07006; "
       "STINYINT=!22003; UTINYINT=!22003; SSHORT=-1500; USHORT=!22003; SLONG=-1500; "
       "ULONG=!22003; SBIGINT=-1500; UBIGINT=!22003; FLOAT=!07006; DOUBLE=!07006; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"months",
       "CHAR=-1-2; WCHAR=-1-2; BINARY=!07006; BIT=!07006; STINYINT=-14; UTINYINT=!22003; "
       "SSHORT=-14; USHORT=!22003; SLONG=-14; ULONG=!22003; SBIGINT=-14; UBIGINT=!22003; "
       "FLOAT=!07006; DOUBLE=!07006; DATE=!07006; TIME=!07006; TIMESTAMP=!07006; "
       "GUID=!07006; INTERVAL_DAY=!07006;"},
      {"day_time",
       "CHAR=0 23:59:59.999000000; WCHAR=0 23:59:59.999000000; BINARY=!07006; BIT=!07006; "
       "STINYINT=!07006; UTINYINT=!07006; SSHORT=!07006; USHORT=!07006; SLONG=!07006; "
       "ULONG=!07006; SBIGINT=!07006; UBIGINT=!07006; FLOAT=!07006; DOUBLE=!07006; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"list",
       "CHAR=[1,null]; WCHAR=[1,null]; BINARY=!07006; BIT=!07006; STINYINT=!07006; "
       "UTINYINT=!07006; SSHORT=!07006; USHORT=!07006; SLONG=!07006; ULONG=!07006; "
       "SBIGINT=!07006; UBIGINT=!07006; FLOAT=!07006; DOUBLE=!07006; DATE=!07006; "
       "TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"struct",
       "CHAR={\"a\":1,\"b\":\"x\"}; WCHAR={\"a\":1,\"b\":\"x\"}; BINARY=!07006; BIT=!07006; "
       "STINYINT=!07006; UTINYINT=!07006; SSHORT=!07006; USHORT=!07006; SLONG=!07006; "
       "ULONG=!07006; SBIGINT=!07006; UBIGINT=!07006; FLOAT=!07006; DOUBLE=!07006; "
       "DATE=!07006; TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
      {"map",
       "CHAR={\"k\":1}; WCHAR={\"k\":1}; BINARY=!07006; BIT=!07006; STINYINT=!07006; "
       "UTINYINT=!07006; SSHORT=!07006; USHORT=!07006; SLONG=!07006; ULONG=!07006; "
       "SBIGINT=!07006; UBIGINT=!07006; FLOAT=!07006; DOUBLE=!07006; DATE=!07006; "
       "TIME=!07006; TIMESTAMP=!07006; GUID=!07006; INTERVAL_DAY=!07006;"},
  };
  for (const auto& column : Columns()) {
    std::string line;
    // Puts the whole row of the matrix into one string, so a failure prints the complete line for
    // the column and can be compared with the expected one target by target.
    for (const auto& target : Targets()) line += target.name + "=" + Read(column.array, target) + "; ";
    // Removes the space after the last semicolon; the expected lines end with the semicolon
    // itself.
    line.pop_back();
    // at() throws for a column without an expected line, so a forgotten entry cannot pass
    // unnoticed. EXPECT lets the remaining columns run after a mismatch.
    EXPECT_EQ(line, expected.at(column.name)) << column.name;
  }
}

// A value that does not convert fails only when its own cell is read: the rows around it deliver,
// and a run of cells stops at it after writing the cells before it.
TEST(RefusedCellsTest, OnlyTheCellsThatDoNotConvertFail) {
  using columnar::testing::ArrayFromJSON;
  // A column of four rows with the refused value in row 1, and the error that reading it must
  // give.
  struct Case {
    std::shared_ptr<columnar::Array> column;
    int16_t c_type;
    std::string sql_state;
    std::string message;
  };
  // Each column has the same shape: 7, a value that does not convert, a NULL, -7. The refused
  // values are 5000000000, above the 32-bit limit of 2147483647, a NaN, and the text x1. Numbers
  // out of range give 22003 and text that is no number gives 22018. The last case asks for
  // SQL_C_LONG, yet its message names -16, the number of SQL_C_SLONG.
  const std::vector<Case> cases = {
      {ArrayFromJSON(columnar::int64(), "[7, 5000000000, null, -7]"), SQL_C_SLONG, "22003",
       "Numeric value out of range: a int64 value does not convert to C type -16"},
      {ArrayFromJSON(columnar::float64(), "[7.0, \"NaN\", null, -7.0]"), SQL_C_SLONG, "22003",
       "Numeric value out of range: a double value does not convert to C type -16"},
      {ArrayFromJSON(columnar::utf8(), R"(["7", "x1", null, "-7"])"), SQL_C_LONG, "22018",
       "Invalid character value for cast specification: a string value does not convert to C type -16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Creating the accessor must succeed although the column holds a value that cannot convert;
    // the failure is left to the read of that cell. The same accessor then serves both reads
    // below.
    auto accessor = CreateAccessor(c.column, c.c_type);
    core::Diagnostics diagnostics("Quorvantel", "Quorvantel ODBC Driver", core::V_3);
    int32_t values[4] = {};
    int64_t indicators[4] = {};
    int64_t offset = 0;
    core::ColumnBinding binding{values, indicators, 4, core::CDataType_SLONG, 0, 0};
    // Rows 2 and 3 read fine on their own; row 1 fails alone.
    EXPECT_EQ(accessor->GetColumnarData(&binding, 2, 2, offset, false, diagnostics, nullptr), 2u);
    // Results are placed from the start of the arrays, whatever the first row is: row 2, the NULL,
    // fills entry 0 and row 3 fills entry 1.
    EXPECT_EQ(indicators[0], SQL_NULL_DATA);
    EXPECT_EQ(values[1], -7);
    // Cleared so that the 7 checked after the failure can have come only from the second read.
    values[0] = 0;
    try {
      // Starts at row 0, so one good cell is converted before row 1 is refused.
      accessor->GetColumnarData(&binding, 0, 4, offset, false, diagnostics, nullptr);
      FAIL() << "expected a failure";
    } catch (const core::DriverException& e) {
      EXPECT_EQ(e.GetSqlState(), c.sql_state);
      EXPECT_EQ(e.GetMessageText(), c.message);
    }
    EXPECT_EQ(values[0], 7);  // written before the refused cell
    // The error travels in the exception alone. Neither the failed run nor the good one before it
    // may leave a record behind.
    EXPECT_EQ(diagnostics.GetRecordCount(), 0u);
  }
}

// 2 bytes is the width of UTF-16 units, as on Windows, and 4 that of UTF-32. RefusedCellsTest does
// not take the parameter and runs once.
INSTANTIATE_TEST_SUITE_P(Widths, ConversionMatrixTest, ::testing::Values(2u, 4u));

}  // namespace
}  // namespace quorvantel::odbc
