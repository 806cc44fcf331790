// JSON text of result values: the per-column renderer of lists, structs and maps (with its own number
// layout and the SQL_C_CHAR piecewise rules) and the scalar converter used as the general fallback.
#include <cmath>
#include <limits>
#include <thread>

#include "columnar/util/base64.h"
#include "exttypes_fixture.h"
#include "result_set/accessors/char_appender.h"
#include "result_set/json/json_text.h"
#include "result_set/json/scalar_to_json.h"

namespace quorvantel::odbc {
namespace {

using columnar::testing::ArrayFromJSON;
using exttypes_fixture::CharCell;
using exttypes_fixture::ExpectDriverError;

// The number layout of nested columns; the scalar converter has a different one, checked further
// down.
std::string DoubleText(double value) {
  std::string out;
  AppendJsonDouble(out, value);
  return out;
}

// Passes the length explicitly, so a zero byte inside the text is rendered and does not end it.
std::string JsonString(const std::string& bytes) {
  std::string out;
  AppendJsonString(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  return out;
}

std::string Base64(const std::string& bytes) { return columnar::util::base64_encode(bytes); }

// Boxes one row as a scalar, the input of core::ConvertToJson; the other tests read cells through
// an accessor.
std::shared_ptr<columnar::Scalar> ScalarAt(const std::shared_ptr<columnar::Array>& array, int64_t row) {
  auto scalar = array->GetScalar(row);
  EXPECT_TRUE(scalar.ok()) << scalar.status().ToString();
  return *scalar;
}

// A one-row list<halffloat> column holding 1.0: half floats have no JSON form.
std::shared_ptr<columnar::Array> HalfFloatList() {
  // The bytes 00 3C are 0x3C00 in little-endian order, the half float 1.0. The length of 2 is
  // given because the first byte is zero and would otherwise end the string at once. The null
  // first buffer means that no value is null.
  auto values = columnar::MakeArray(columnar::ArrayData::Make(
      columnar::float16(), 1,
      std::vector<std::shared_ptr<columnar::Buffer>>{nullptr, columnar::Buffer::FromString(std::string("\x00\x3c", 2))},
      0));
  // Offsets 0 and 1 make one row that holds the single value.
  auto offsets = ArrayFromJSON(columnar::int32(), "[0, 1]");
  auto list = columnar::ListArray::FromArrays(*offsets, *values);
  EXPECT_TRUE(list.ok()) << list.status().ToString();
  return *list;
}

TEST(JsonTextTest, NestedValueDoublesSwitchToExponentsOutsideTheMiddleRange) {
  // Values from 0.001 up to but not including 1e7 are written plainly, others with an E exponent:
  // 9999999 stays "9999999.0" while 1e7 becomes "1.0E7". There is at least one digit after the
  // point in both forms. Zero is plain and keeps its sign, and NaN and the infinities are bare
  // words without quotes.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {7, "7.0"},
      {1200, "1200.0"},
      {9999999, "9999999.0"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {0.001, "0.001"},
      {0.00123, "0.00123"},
      {1e7, "1.0E7"},
      {0.0001, "1.0E-4"},
      {1.5e-10, "1.5E-10"},
      {123456789, "1.23456789E8"},
      {-1e300, "-1.0E300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      // A float is widened first, so it prints with the double's digits.
      {static_cast<double>(0.1f), "0.10000000149011612"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(DoubleText(value), text) << value;
}

TEST(JsonTextTest, StringsEscapeControlsQuotesAndBackslashesOnly) {
  EXPECT_EQ(JsonString(std::string("a\x01z", 3)), "\"a\\u0001z\"");
  // 0x7F lies outside the escaped range and passes through as it is.
  EXPECT_EQ(JsonString("\x1f\x7f"), "\"\\u001F\x7f\"");
  EXPECT_EQ(JsonString("tab\there\nand\r\b\f"), "\"tab\\there\\nand\\r\\b\\f\"");
  // The forward slash is left alone, although JSON would allow escaping it.
  EXPECT_EQ(JsonString("say \"hi\" \\o/"), "\"say \\\"hi\\\" \\\\o/\"");
  EXPECT_EQ(JsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");  // UTF-8 passes through
  // The explicit length keeps the leading zero byte; built from the literal alone the string would
  // be empty.
  EXPECT_EQ(JsonString(std::string("\0x", 2)), "\"\\u0000x\"");
  EXPECT_EQ(JsonString(""), "\"\"");
}

TEST(JsonTextTest, Base64PadsTheLastGroup) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  // Four bytes with the high bit set: the first three fill a group, the last is padded with two
  // equals signs. The slashes show the standard alphabet, not the URL one.
  EXPECT_EQ(Base64("\xff\xfe\xfd\xfc"), "//79/A==");
}

TEST(JsonEmitterTest, ListsStructsAndMaps) {
  using namespace columnar;
  // Three kinds of nothing: a null element is the word null in the text, an empty list is [], and
  // a null row has no text at all and is reported through the indicator.
  auto ints = ArrayFromJSON(list(int32()), "[[1, null, 3], [], null]");
  EXPECT_EQ(CharCell(ints, 0), "[1,null,3]");
  EXPECT_EQ(CharCell(ints, 1), "[]");
  EXPECT_EQ(CharCell(ints, 2), "<NULL>");

  auto doubles = ArrayFromJSON(large_list(float64()), R"([[1.0, 0.001, 1e7, -0.0, "NaN", "Inf", "-Inf"]])");
  EXPECT_EQ(CharCell(doubles, 0), "[1.0,0.001,1.0E7,-0.0,NaN,Infinity,-Infinity]");

  // Field names are escaped once, when the renderer is built.
  auto structs = ArrayFromJSON(struct_({field("x\"y", int32()), field("t\tb", utf8()), field("", boolean())}),
                               R"([[1, null, true], null])");
  // A null field is kept with its name, and an empty field name still gives a pair of quotes.
  EXPECT_EQ(CharCell(structs, 0), R"({"x\"y":1,"t\tb":null,"":true})");
  EXPECT_EQ(CharCell(structs, 1), "<NULL>");
  auto empty_struct = ArrayFromJSON(struct_({}), "[{}]");
  EXPECT_EQ(CharCell(empty_struct, 0), "{}");

  // Keys are written by their own renderer: numbers and booleans bare, strings quoted.
  auto int_keys = ArrayFromJSON(map(int32(), utf8()), R"([[[1, "a"], [2, "b"]], []])");
  EXPECT_EQ(CharCell(int_keys, 0), R"({1:"a",2:"b"})");
  EXPECT_EQ(CharCell(int_keys, 1), "{}");
  auto string_keys = ArrayFromJSON(map(utf8(), int64()), R"([[["k\"1", 1], ["k2", null]]])");
  EXPECT_EQ(CharCell(string_keys, 0), R"({"k\"1":1,"k2":null})");
  // Boolean keys are bare here, while the scalar converter puts them in quotes.
  auto bool_keys = ArrayFromJSON(map(boolean(), int8()), "[[[true, 1], [false, -1]]]");
  EXPECT_EQ(CharCell(bool_keys, 0), "{true:1,false:-1}");

  // Lists inside structs inside maps inside lists.
  auto nested = ArrayFromJSON(list(map(utf8(), struct_({field("v", list(int16()))}))),
                              R"([[[["a", {"v": [1, 2]}], ["b", {"v": null}], ["c", null]]], [null, []]])");
  // Null is written in place at whatever level it occurs: as a field's value, as a map's value and
  // as a list element.
  EXPECT_EQ(CharCell(nested, 0), R"([{"a":{"v":[1,2]},"b":{"v":null},"c":null}])");
  EXPECT_EQ(CharCell(nested, 1), "[null,{}]");
}

TEST(JsonEmitterTest, EveryLeafType) {
  using namespace columnar;
  struct Case {
    std::shared_ptr<DataType> type;
    const char* values;
    const char* text;
  };
  // The values are chosen at the edges of their types. Fractions of a second lose their zeros at
  // the end, so 1500 ms reads "01.5". An instant before 1970 counts down from midnight: -1 ms is
  // 23:59:59.999 on the day before. The date64 value lies at 22:13:20 on its day, and just the day
  // is printed. Decimals are bare and keep their scale, dates and times are quoted, and binary is
  // Base64.
  const Case cases[] = {
      {boolean(), "[true, false]", "[true,false]"},
      {int8(), "[-128, 127]", "[-128,127]"},
      {int16(), "[-32768, 32767]", "[-32768,32767]"},
      {int32(), "[-2147483648]", "[-2147483648]"},
      {int64(), R"(["-9223372036854775808", "9223372036854775807"])", "[-9223372036854775808,9223372036854775807]"},
      {uint8(), "[255]", "[255]"},
      {uint16(), "[65535]", "[65535]"},
      {uint32(), "[4294967295]", "[4294967295]"},
      {uint64(), R"(["18446744073709551615"])", "[18446744073709551615]"},
      {float32(), "[0.1, 1e7]", "[0.10000000149011612,1.0E7]"},
      {float64(), "[12.5, 0.0001]", "[12.5,1.0E-4]"},
      {utf8(), R"(["a\u0001b", "caf\u00e9", "\t"])", "[\"a\\u0001b\",\"caf\xc3\xa9\",\"\\t\"]"},
      {large_utf8(), R"(["q\"q"])", R"(["q\"q"])"},
      {binary(), R"(["", "f", "foob"])", R"(["","Zg==","Zm9vYg=="])"},
      {large_binary(), R"(["fo"])", R"(["Zm8="])"},
      {fixed_size_binary(3), R"(["foo"])", R"(["Zm9v"])"},
      {date32(), "[19000]", R"(["2022-01-08"])"},
      {date64(), "[1700000000000]", R"(["2023-11-14"])"},
      {time32(TimeUnit::SECOND), "[3661]", R"(["01:01:01"])"},
      {time64(TimeUnit::MICRO), "[3661000001]", R"(["01:01:01.000001"])"},
      {decimal128(5, 2), R"(["123.45", "-0.05"])", "[123.45,-0.05]"},
      {decimal256(40, 2), R"(["1234567890123456789012345678901234567.89"])",
       "[1234567890123456789012345678901234567.89]"},
      {timestamp(TimeUnit::MILLI), "[1500, -1]", R"(["1970-01-01 00:00:01.5","1969-12-31 23:59:59.999"])"},
      {timestamp(TimeUnit::NANO), "[1000]", R"(["1970-01-01 00:00:00.000001"])"},
  };
  for (const auto& c : cases) {
    // The table holds one row's elements; the added brackets make them the only row of the column.
    auto column = ArrayFromJSON(list(c.type), std::string("[") + c.values + "]");
    ASSERT_NE(column, nullptr) << c.type->ToString();
    EXPECT_EQ(CharCell(column, 0), c.text) << c.type->ToString();
  }
}

TEST(JsonEmitterTest, TimestampsInsideShowTheZonesWallClock) {
  using namespace columnar;
  // Both instants share a row: one in winter, one in summer, so a zone with daylight saving shows
  // two different offsets.
  auto in_zone = [](const std::string& zone) {
    return ArrayFromJSON(list(timestamp(TimeUnit::SECOND, zone)), "[[0, 1719828000]]");
  };
  // The four UTC spellings print the stored instant unconverted.
  for (const char* zone : {"", "UTC", "GMT", "Etc/UTC", "Etc/GMT"}) {
    EXPECT_EQ(CharCell(in_zone(zone), 0), R"(["1970-01-01 00:00:00","2024-07-01 10:00:00"])") << zone;
  }
  // Paris is one hour ahead of UTC at the first instant and two at the second: 10:00 becomes
  // 12:00.
  EXPECT_EQ(CharCell(in_zone("Europe/Paris"), 0), R"(["1970-01-01 01:00:00","2024-07-01 12:00:00"])");
  auto in_struct = ArrayFromJSON(struct_({field("t", timestamp(TimeUnit::MICRO, "Asia/Kolkata"))}), "[[1500000]]");
  // 1500000 microseconds are 1.5 seconds, and the zone adds 5:30, which gives 05:30:01.5.
  EXPECT_EQ(CharCell(in_struct, 0), R"({"t":"1970-01-01 05:30:01.5"})");
  // Lower-case utc is an ordinary name, and no zone has it; a path is no zone name at all.
  for (const char* zone : {"utc", "Nowhere/Special", "../../../etc/passwd"}) {
    // The message repeats the zone name as it was given. The names are looked up with regard to
    // letter case, so "utc" does not pass for "UTC".
    ExpectDriverError([&] { CharCell(in_zone(zone), 0); }, "HY000", std::string("Unknown timezone: ") + zone);
  }
}

TEST(JsonEmitterTest, SlicedColumnsRenderTheirOwnRows) {
  using namespace columnar;
  // After the slice, row 0 is the second list. Its offsets still point into the child values of
  // the full column, so a renderer that ignored the slice would print "[1]".
  auto lists = ArrayFromJSON(list(int32()), "[[1], [2, 3], null, [4]]")->Slice(1, 3);
  EXPECT_EQ(CharCell(lists, 0), "[2,3]");
  EXPECT_EQ(CharCell(lists, 1), "<NULL>");
  EXPECT_EQ(CharCell(lists, 2), "[4]");
  // A sliced struct keeps whole children, so the slice's start must be applied to both the number
  // and the nested list.
  auto structs = ArrayFromJSON(struct_({field("a", int32()), field("b", list(utf8()))}),
                               R"([[1, ["x"]], [2, null], [null, ["y", "z"]]])")
                     ->Slice(1, 2);
  EXPECT_EQ(CharCell(structs, 0), R"({"a":2,"b":null})");
  EXPECT_EQ(CharCell(structs, 1), R"({"a":null,"b":["y","z"]})");
  // Row 0 is now the map with two entries; reading from the start of the entries would give key
  // "a".
  auto maps = ArrayFromJSON(map(utf8(), int32()), R"([[["a", 1]], [["b", 2], ["c", 3]]])")->Slice(1, 1);
  EXPECT_EQ(CharCell(maps, 0), R"({"b":2,"c":3})");
}

TEST(JsonEmitterTest, DeepNestingRendersEveryLevel) {
  // As deep as a result column can arrive through the C data interface.
  constexpr int kDepth = 63;
  std::shared_ptr<columnar::DataType> type = columnar::int32();
  std::string json = "7";
  std::string text = "7";
  // Wraps from the inside out, lists at even levels and structs at odd ones. Type, input and
  // expected text grow together and so stay in step; the last level, 62, makes the outermost value
  // a list.
  for (int level = 0; level < kDepth; ++level) {
    if (level % 2 == 0) {
      type = columnar::list(type);
      json = "[" + json + "]";
      text = "[" + text + "]";
    } else {
      type = columnar::struct_({columnar::field("f", type)});
      json = "{\"f\":" + json + "}";
      text = "{\"f\":" + text + "}";
    }
  }
  // The extra brackets are the column's rows, not a further level of nesting.
  auto column = ArrayFromJSON(type, "[" + json + "]");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(CharCell(column, 0), text);
}

TEST(JsonEmitterTest, TypesWithoutARendererFallBackToTheScalarConverter) {
  using namespace columnar;
  // A fixed-size list has no renderer: the scalar converter's number layout applies.
  auto fixed = ArrayFromJSON(fixed_size_list(float64(), 3), "[[1e7, 0.5, 1e21]]");
  // The same 1e7 that a variable-length list writes as 1.0E7 appears here as 10000000.0, which
  // shows which converter did the work.
  EXPECT_EQ(CharCell(fixed, 0), "[10000000.0,0.5,1e21]");
  // Neither converter has a form for half floats, so the error names the scalar type.
  ExpectDriverError([&] { CharCell(HalfFloatList(), 0); }, "HY000", "Cannot convert HalfFloatScalar to JSON.");
  auto dictionary = DictionaryArray::FromArrays(columnar::dictionary(int8(), utf8()),
                                                ArrayFromJSON(int8(), "[1, 0]"), ArrayFromJSON(utf8(), R"(["a", "b"])"));
  ASSERT_TRUE(dictionary.ok()) << dictionary.status().ToString();
  // Puts both dictionary values in one list row.
  auto offsets = ArrayFromJSON(int32(), "[0, 2]");
  auto list_of_dictionary = ListArray::FromArrays(*offsets, **dictionary);
  ASSERT_TRUE(list_of_dictionary.ok()) << list_of_dictionary.status().ToString();
  // An element type without a renderer sends the whole list to the scalar converter, which refuses
  // dictionary values even when the values they refer to are plain strings.
  ExpectDriverError([&] { CharCell(*list_of_dictionary, 0); }, "HY000", "Cannot convert DictionaryScalar to JSON.");
}

// What one call left behind: the text up to its terminator, the indicator and the row status.
struct Piece {
  std::string text;
  int64_t indicator;
  uint16_t status;
};

// One SQLGetData-style call on row 0 with the given buffer length and offset.
Piece ReadPiece(core::Accessor& accessor, size_t buffer_length, int64_t& offset, core::Diagnostics& diagnostics) {
  // The buffer is larger than the length passed in and is filled with '#', and the indicator and
  // status start at values that are not expected back, so an output the call did not write shows
  // up in the comparison.
  std::string buffer(16, '#');
  int64_t indicator = -99;
  uint16_t status = 99;
  core::ColumnBinding binding{buffer.data(), &indicator, buffer_length, core::CDataType_CHAR, 0, 0};
  EXPECT_EQ(accessor.GetColumnarData(&binding, 0, 1, offset, true, diagnostics, &status), 1u);
  // Text without a terminator is returned as an empty string.
  const size_t end = buffer.find('\0');
  return {end == std::string::npos ? std::string() : buffer.substr(0, end), indicator, status};
}

TEST(JsonEmitterTest, PiecewiseRetrievalAndTruncation) {
  auto column = ArrayFromJSON(columnar::list(columnar::int32()), "[[1, 2, 3, 44], null]");  // "[1,2,3,44]": 10 bytes
  auto accessor = CreateAccessor(column, SQL_C_CHAR);
  auto diagnostics = exttypes_fixture::MakeDiagnostics();
  int64_t offset = 0;
  // A length of 4 leaves room for three characters and the terminator. The indicator gives the
  // bytes that remained before the call: 10, 7, 4 and 1. Status 6 goes with a cut piece and 0 with
  // the last one.
  const Piece expected[] = {{"[1,", 10, 6}, {"2,3", 7, 6}, {",44", 4, 6}, {"]", 1, 0}};
  // The offset moves on by the characters delivered and becomes -1 once the value is complete. The
  // caller must pass the same variable back for the next piece.
  const int64_t offsets_after[] = {3, 6, 9, -1};
  for (size_t i = 0; i < std::size(expected); ++i) {
    Piece piece = ReadPiece(*accessor, 4, offset, diagnostics);
    EXPECT_EQ(piece.text, expected[i].text) << i;
    EXPECT_EQ(piece.indicator, expected[i].indicator) << i;
    EXPECT_EQ(piece.status, expected[i].status) << i;
    EXPECT_EQ(offset, offsets_after[i]) << i;
  }
  // One 01004 warning for each of the three cut pieces; the last piece adds none.
  EXPECT_EQ(diagnostics.GetWarningCount(), 3u);
  EXPECT_EQ(diagnostics.GetSqlState(0), "01004");
  // Past the end: an empty string.
  Piece after = ReadPiece(*accessor, 4, offset, diagnostics);
  EXPECT_EQ(after.text, "");
  EXPECT_EQ(after.indicator, 0);
  EXPECT_EQ(after.status, 0);

  // A zero-length buffer: nothing written, the full length reported, the offset left alone.
  auto zero_diagnostics = exttypes_fixture::MakeDiagnostics();
  std::string untouched(4, '#');
  int64_t indicator = 0;
  uint16_t status = 99;
  // The reads above left the offset at -1, so it is set back to start the value anew.
  offset = 0;
  core::ColumnBinding empty{untouched.data(), &indicator, 0, core::CDataType_CHAR, 0, 0};
  accessor->GetColumnarData(&empty, 0, 1, offset, true, zero_diagnostics, &status);
  // With no room even for a terminator the buffer stays as it was, but the call still counts as
  // truncated and adds a warning.
  EXPECT_EQ(untouched, "####");
  EXPECT_EQ(indicator, 10);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(zero_diagnostics.GetWarningCount(), 1u);

  // A null cell: SQL_NULL_DATA with an indicator, 22002 without one.
  int64_t null_indicator = 0;
  char cell[8] = "xxxxxxx";
  core::ColumnBinding with_indicator{cell, &null_indicator, sizeof(cell), core::CDataType_CHAR, 0, 0};
  accessor->GetColumnarData(&with_indicator, 1, 1, offset, false, diagnostics, nullptr);
  EXPECT_EQ(null_indicator, SQL_NULL_DATA);
  // The null is reported through the indicator alone; the cell keeps its earlier content.
  EXPECT_STREQ(cell, "xxxxxxx");
  core::ColumnBinding no_indicator{cell, nullptr, sizeof(cell), core::CDataType_CHAR, 0, 0};
  // Without an indicator there is nowhere to report the null, so the same row becomes an error.
  ExpectDriverError([&] { accessor->GetColumnarData(&no_indicator, 1, 1, offset, false, diagnostics, nullptr); },
                    "22002", "Indicator variable required but not supplied");
}

TEST(JsonEmitterTest, PreformattingAppendsTextWithoutTerminators) {
  auto column = ArrayFromJSON(columnar::map(columnar::utf8(), columnar::float64()), R"([[["a", 0.5]], [["b", 1e7]]])");
  auto accessor = CreateAccessor(column, SQL_C_CHAR);
  // The accessor is asked at run time whether it can also append bare cell text. A null result is
  // fatal because the pointer is used right after.
  auto* appender = dynamic_cast<CharAppender*>(accessor.get());
  ASSERT_NE(appender, nullptr);
  // The vector starts with one character so that the check can tell appending from overwriting.
  // The two rows then follow each other with no zero byte between them.
  std::vector<char> out = {'>'};
  appender->AppendCellText(0, out);
  appender->AppendCellText(1, out);
  EXPECT_EQ(std::string(out.begin(), out.end()), R"(>{"a":0.5}{"b":1.0E7})");
}

TEST(ScalarJsonTest, ScalarsInRapidJsonLayout) {
  using namespace columnar;
  EXPECT_EQ(core::ConvertToJson(NullScalar()), "null");
  // The smallest 64-bit value has no positive counterpart in its type, so a conversion that first
  // negated the number would overflow.
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(ArrayFromJSON(int64(), R"(["-9223372036854775808"])"), 0)),
            "-9223372036854775808");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(ArrayFromJSON(uint64(), R"(["18446744073709551615"])"), 0)),
            "18446744073709551615");
  // The scalar converter's own double layout differs from the nested-column renderer's.
  auto doubles = ArrayFromJSON(list(float64()), R"([[1.0, "NaN", 1e21, 1e7, 1e-6, 1e-7, 1.5e-7, 1.2345e25, -0.0], []])");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(doubles, 0)),
            "[1.0,NaN,1e21,10000000.0,0.000001,1e-7,1.5e-7,1.2345e25,-0.0]");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(doubles, 1)), "[]");
  auto structs = ArrayFromJSON(struct_({field("a", int32()), field("b", utf8())}), R"([[1, null]])");
  // A null field is kept with its name, as in the nested renderer.
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(structs, 0)), R"({"a":1,"b":null})");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(ArrayFromJSON(struct_({}), "[{}]"), 0)), "{}");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(ArrayFromJSON(decimal128(5, 2), R"(["123.45"])"), 0)), "123.45");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(ArrayFromJSON(date32(), "[19000]"), 0)), R"("2022-01-08")");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(ArrayFromJSON(binary(), R"(["fo"])"), 0)), R"("Zm8=")");
  EXPECT_EQ(core::ConvertToJson(*ScalarAt(ArrayFromJSON(utf8(), R"(["a\"\u0001"])"), 0)), R"("a\"\u0001")");
  ExpectDriverError([&] { core::ConvertToJson(*ScalarAt(HalfFloatList(), 0)); }, "HY000",
                    "Cannot convert HalfFloatScalar to JSON.");
}

TEST(ScalarJsonTest, ATimestampReadsAsOneTextOnEveryRoad) {
  using namespace columnar;
  struct Case {
    const char* zone;
    int64_t millis;
    const char* text;
  };
  // The zone's wall clock without a designator, as flat timestamp columns read: from the scalar
  // converter, and from nested lists and maps read as SQL_C_CHAR or SQL_C_WCHAR alike.
  const Case cases[] = {
      {"", 1500, "1970-01-01 00:00:01.5"},
      {"Etc/UTC", 0, "1970-01-01 00:00:00"},
      {"Europe/Berlin", 1719828000000, "2024-07-01 12:00:00"},
      {"Europe/Berlin", 1704067200000, "2024-01-01 01:00:00"},
      {"Asia/Kolkata", 1500, "1970-01-01 05:30:01.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    const std::string value = std::to_string(c.millis);
    const std::string quoted = std::string("\"") + c.text + "\"";
    // The null after the timestamp checks that a zone conversion leaves null elements alone.
    auto lists = ArrayFromJSON(list(timestamp(TimeUnit::MILLI, c.zone)), "[[" + value + ", null]]");
    const std::string list_text = "[" + quoted + ",null]";
    // The three reads of this list must agree, so that the text does not depend on the C type
    // asked for or on which converter was picked.
    EXPECT_EQ(core::ConvertToJson(*ScalarAt(lists, 0)), list_text);
    EXPECT_EQ(CharCell(lists, 0), list_text);
    EXPECT_EQ(exttypes_fixture::WideCell(lists, 0), list_text);
    auto maps = ArrayFromJSON(map(utf8(), timestamp(TimeUnit::MILLI, c.zone)), R"([[["k", )" + value + "]]]");
    EXPECT_EQ(CharCell(maps, 0), "{\"k\":" + quoted + "}");
    EXPECT_EQ(exttypes_fixture::WideCell(maps, 0), "{\"k\":" + quoted + "}");
  }
  // The wide-text road must fail on an unknown zone with the same error as the SQL_C_CHAR road.
  ExpectDriverError(
      [] { exttypes_fixture::WideCell(ArrayFromJSON(list(timestamp(TimeUnit::SECOND, "Nowhere/Special")), "[[0]]"), 0); },
      "HY000", "Unknown timezone: Nowhere/Special");
}

TEST(ScalarJsonTest, MapKeysAreBareNumbersOrQuotedText) {
  using namespace columnar;
  struct Case {
    std::shared_ptr<DataType> type;
    const char* values;
    const char* text;
  };
  // Integer and floating-point keys are bare, as in the nested renderer, but boolean keys are
  // quoted here. Code that reads both outputs has to accept both spellings.
  const Case cases[] = {
      {map(int32(), utf8()), R"([[1, "x"], [2, "y"]])", R"({1:"x",2:"y"})"},
      {map(utf8(), int32()), R"([["a\"b", 1], ["c", null]])", R"({"a\"b":1,"c":null})"},
      {map(boolean(), int32()), "[[true, 1], [false, 2]]", R"({"true":1,"false":2})"},
      {map(float64(), int32()), "[[1.5, 1]]", "{1.5:1}"},
      {map(utf8(), list(int32())), R"([["l", [1, null]]])", R"({"l":[1,null]})"},
      {map(utf8(), int32()), "[]", "{}"},
  };
  for (const auto& c : cases) {
    // The brackets around the values make the map the one row of the column.
    auto column = ArrayFromJSON(c.type, std::string("[") + c.values + "]");
    ASSERT_NE(column, nullptr) << c.type->ToString();
    EXPECT_EQ(core::ConvertToJson(*ScalarAt(column, 0)), c.text) << c.type->ToString();
  }
}

TEST(ScalarJsonTest, ArrayFormKeepsNullsAndRefusesDictionaries) {
  using namespace columnar;
  // This overload converts a whole column and returns a status along with the new array, unlike
  // the scalar form, which returns the text directly.
  auto converted = core::ConvertToJson(ArrayFromJSON(list(int32()), "[[1], null, []]"));
  ASSERT_TRUE(converted.ok()) << converted.status().ToString();
  // The cast does not check the type; it relies on the result being a string array.
  const auto& text = static_cast<const StringArray&>(**converted);
  ASSERT_EQ(text.length(), 3);
  EXPECT_EQ(text.GetString(0), "[1]");
  // A null row stays a null row and does not turn into the text "null".
  EXPECT_TRUE(text.IsNull(1));
  EXPECT_EQ(text.GetString(2), "[]");

  auto dictionary = DictionaryArray::FromArrays(columnar::dictionary(int8(), utf8()),
                                                ArrayFromJSON(int8(), "[null, 0]"), ArrayFromJSON(utf8(), R"(["a"])"));
  ASSERT_TRUE(dictionary.ok()) << dictionary.status().ToString();
  // The column is refused although its first row is null. The refusal arrives as an exception, not
  // through the returned status, so a caller has to be ready for both.
  ExpectDriverError([&] { (void)core::ConvertToJson(std::shared_ptr<Array>(*dictionary)); }, "HY000",
                    "Cannot convert DictionaryScalar to JSON.");
}

TEST(ScalarJsonTest, ThreadsKeepTheirOwnText) {
  auto numbers = ArrayFromJSON(columnar::list(columnar::int64()), "[[1, 2, 3]]");
  auto words = ArrayFromJSON(columnar::struct_({columnar::field("w", columnar::utf8())}), R"([["word"]])");
  // Counts wrong results in an int that belongs to one thread, so the counting itself needs no
  // lock. The scalar is held by shared pointer and stays alive while the thread runs.
  auto run = [](std::shared_ptr<columnar::Scalar> scalar, std::string expected, int* mismatches) {
    for (int i = 0; i < 2000; ++i) {
      if (core::ConvertToJson(*scalar) != expected) ++*mismatches;
    }
  };
  int first = 0, second = 0;
  // The two threads convert values of different shapes and lengths at the same time; text shared
  // between them would soon show up as a mismatch in one of the counts.
  std::thread a(run, ScalarAt(numbers, 0), "[1,2,3]", &first);
  std::thread b(run, ScalarAt(words, 0), R"({"w":"word"})", &second);
  // The counts may be read only after both joins, which also make the threads' writes visible
  // here.
  a.join();
  b.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

}  // namespace
}  // namespace quorvantel::odbc
