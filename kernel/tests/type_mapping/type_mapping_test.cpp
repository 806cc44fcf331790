/*
 * Pins how type names become columnar types and XDBC codes, and how columnar types become names
 * again. Most cases run through expect_type, which calls the parser and compares the result,
 * metadata included. The parser has two ways to decline: an unknown name becomes text, while blank
 * or malformed input gives null. The entry functions tested near the end turn null into text as
 * well, so their callers get a type either way.
 */
#include "types/type_mapping.h"

#include <gtest/gtest.h>

#include "columnar/type.h"

namespace quorvantel_sql_kernel::metadata::type_mapping {
namespace {

using namespace columnar;

// Geospatial types are on by default here, whereas quorvantel_type_to_arrow reads GEOMETRY(4326)
// as text.
std::shared_ptr<DataType> parse(std::string_view text, std::optional<std::string_view> qualifier = std::nullopt,
                                bool geospatial = true) {
  return parse_type_text(text, qualifier, geospatial, 0);
}

// The ASSERT leaves only this helper, so a null result is not dereferenced and the calling test
// goes on with its next case. Metadata must be compared because geospatial types carry their kind
// and SRID there.
void expect_type(std::string_view text, const std::shared_ptr<DataType>& expected,
                 std::optional<std::string_view> qualifier = std::nullopt, bool geospatial = true) {
  auto actual = parse(text, qualifier, geospatial);
  ASSERT_TRUE(actual) << text;
  EXPECT_TRUE(actual->Equals(*expected, /*check_metadata=*/true))
      << text << ": got " << actual->ToString() << ", want " << expected->ToString();
}

TEST(ParseTypeText, ScalarTypes) {
  expect_type("INT", int32());
  expect_type("  integer ", int32());
  expect_type("tinyint", int8());
  expect_type("BYTE", int8());
  expect_type("SHORT", int16());
  expect_type("long", int64());
  expect_type("BOOL", boolean());
  expect_type("REAL", float32());
  expect_type("DOUBLE", float64());
  expect_type("DATE", date32());
  expect_type("VARBINARY", binary());
  // A plain TIMESTAMP means the same as TIMESTAMP_LTZ and carries a zone; only the NTZ form has
  // none.
  expect_type("timestamp", timestamp(TimeUnit::MICRO, "Etc/UTC"));
  expect_type("TIMESTAMP_LTZ", timestamp(TimeUnit::MICRO, "Etc/UTC"));
  expect_type("TIMESTAMP_NTZ", timestamp(TimeUnit::MICRO));
  // Declared lengths are dropped, and a name the parser does not know, such as FOO, falls back to
  // text instead of failing.
  for (const char* text : {"STRING", "CHAR(10)", "VARCHAR(20)", "VOID", "VARIANT", "TEXT", "FOO"}) {
    expect_type(text, utf8());
  }
  EXPECT_EQ(parse(""), nullptr);
  EXPECT_EQ(parse("   "), nullptr);
}

TEST(ParseTypeText, DecimalParameters) {
  expect_type("decimal", decimal128(38, 18));
  expect_type("DECIMAL(10,2)", decimal128(10, 2));
  expect_type("NUMERIC( 10 , 2 )", decimal128(10, 2));
  // Precision is held within 1 to 38: 0 is raised to 1 here, and 50 is lowered to 38 in the next
  // case.
  expect_type("DEC(0, 0)", decimal128(1, 0));
  expect_type("DECIMAL(50,2)", decimal128(38, 2));
  // A scale of 200 ends as the default 18, like one that is missing or not a number, whereas -50
  // further down is held at -38.
  expect_type("DECIMAL(10,200)", decimal128(10, 18));
  expect_type("DECIMAL(10, x)", decimal128(10, 18));
  expect_type("DECIMAL(10)", decimal128(10, 18));
  expect_type("DECIMAL(x,2)", decimal128(38, 2));
  expect_type("DECIMAL(10,-50)", decimal128(10, -38));
  // The brackets are in the wrong order, so the parameters are ignored and both defaults apply;
  // the unclosed bracket in the last case does the same.
  expect_type("DECIMAL )(10,2)", decimal128(38, 18));
  expect_type("DECIMAL)(10,2)", utf8());  // the base name is "DECIMAL)"
  expect_type("DECIMAL(10,2", decimal128(38, 18));
}

// A qualifier that names a unit wins over the text, so YEAR TO MONTH with DAY TO SECOND is a
// day-time interval. If it names none, the text decides, and a bare INTERVAL is day-time.
TEST(ParseTypeText, IntervalUnits) {
  expect_type("INTERVAL YEAR TO MONTH", day_time_interval(), "DAY TO SECOND");
  expect_type("INTERVAL YEAR", day_time_interval(), "DAY TO SECOND");
  expect_type("INTERVAL YEAR TO MONTH", month_interval());
  expect_type("INTERVAL", day_time_interval());
  expect_type("INTERVAL", month_interval(), "month");
  expect_type("INTERVAL YEAR", month_interval(), "nothing useful");
  expect_type("INTERVAL DAY", day_time_interval(), "");
}

TEST(ParseTypeText, NestedTypes) {
  expect_type("ARRAY<INT>", list(field("element", int32(), true)));
  expect_type("ARRAY<FOO>", list(field("element", utf8(), true)));
  expect_type("MAP<STRING, ARRAY<INT>>", map(utf8(), field("value", list(field("element", int32())), true)));
  expect_type("STRUCT<>", struct_({}));
  // The comma inside DECIMAL(10,2) must not split the fields, nor may the one inside the inner
  // STRUCT. NOT NULL clears the nullable flag; without it a field is nullable.
  expect_type("STRUCT<a: INT NOT NULL, b: STRUCT<c: STRING, d: DECIMAL(10,2)>>",
              struct_({field("a", int32(), false),
                       field("b", struct_({field("c", utf8()), field("d", decimal128(10, 2))}), true)}));
  // Backquotes let a name contain a space, and they stay part of the field name.
  expect_type("struct<`A b`: int not null, c: INT NULL>",
              struct_({field("`A b`", int32(), false), field("c", int32(), true)}));
  // A fault at any depth rejects the whole type: the empty ARRAY<> inside a STRUCT gives null, not
  // a struct with a text field.
  for (const char* bad : {"ARRAY", "ARRAY<>", "MAP<STRING>", "MAP<A,B,C>", "STRUCT<a INT>", "STRUCT<: INT>",
                          "STRUCT<a: INT,>", "ARRAY<MAP<INT>>", "STRUCT<a: ARRAY<>>"}) {
    EXPECT_EQ(parse(bad), nullptr) << bad;
    EXPECT_TRUE(quorvantel_type_to_arrow(bad)->Equals(*utf8())) << bad;
  }
}

// Counting the innermost INT, 64 nested types are accepted and 65 are not. The 5000 levels must
// also end in a plain null.
TEST(ParseTypeText, NestingDepthLimit) {
  auto wrap = [](int levels) {
    std::string text = "INT";
    for (int i = 0; i < levels; ++i) text = "ARRAY<" + text + ">";
    return text;
  };
  EXPECT_NE(parse(wrap(63)), nullptr);
  EXPECT_EQ(parse(wrap(64)), nullptr);
  EXPECT_EQ(parse(wrap(5000)), nullptr);
}

// Both fields are required. The SRID value is known from the type text, so it sits as a string in
// the metadata of wkb, next to the kind tag.
std::shared_ptr<DataType> geo(const std::string& tag, const std::string& srid) {
  return struct_({field("srid", int32(), false),
                  field("wkb", binary(), false, key_value_metadata({tag, "srid"}, {"true", srid}))});
}

TEST(ParseTypeText, Geospatial) {
  expect_type("GEOMETRY", geo("geometry", "0"));
  expect_type("GEOGRAPHY", geo("geography", "4326"));
  // ANY is recorded as -1; with no brackets the SRID is 0 for GEOMETRY and 4326 for GEOGRAPHY.
  expect_type("GEOGRAPHY(ANY)", geo("geography", "-1"));
  expect_type("geometry ( 3857 )", geo("geometry", "3857"));
  expect_type("ARRAY<GEOMETRY(4326)>", list(field("element", geo("geometry", "4326"))));
  expect_type("GEOMETRY(+3857)", geo("geometry", "3857"));
  // This is the smallest 32-bit value and is accepted; 2147483648 in the list below is one above
  // the largest and is refused.
  expect_type("GEOMETRY(-2147483648)", geo("geometry", "-2147483648"));
  for (const char* bad : {"GEOMETRY(abc)", "GEOMETRY()", "GEOMETRY( )", "GEOMETRY(-+5)", "GEOMETRY(+-5)",
                          "GEOMETRY(2147483648)", "GEOMETRY(4326", "GEOGRAPHY 4326"}) {
    EXPECT_EQ(parse(bad), nullptr) << bad;
  }
  // Square brackets do not introduce an SRID, so this counts as an unknown name and becomes text
  // rather than null.
  expect_type("GEOMETRY[4326]", utf8());
  for (const char* text : {"GEOMETRY", "GEOGRAPHY(ANY)", "GEOMETRY(4326)"}) {
    expect_type(text, utf8(), std::nullopt, /*geospatial=*/false);
  }
}

TEST(TypeToArrow, EntryFunctionsPassTheirOptionsOnAndNeverFail) {
  EXPECT_TRUE(quorvantel_type_to_arrow("INTERVAL")->Equals(*day_time_interval()));
  EXPECT_TRUE(quorvantel_type_to_arrow("GEOMETRY(4326)")->Equals(*utf8()));
  // The qualifier decides the unit; geospatial types stay text.
  EXPECT_TRUE(quorvantel_type_to_arrow_with_interval("INTERVAL", "YEAR TO MONTH")->Equals(*month_interval()));
  EXPECT_TRUE(quorvantel_type_to_arrow_with_interval("INTERVAL YEAR", "DAY TO SECOND")->Equals(*day_time_interval()));
  EXPECT_TRUE(quorvantel_type_to_arrow_with_interval("GEOGRAPHY", std::nullopt)->Equals(*utf8()));
  EXPECT_TRUE(quorvantel_type_to_arrow_with_interval("MAP<STRING>", "DAY")->Equals(*utf8()));
  EXPECT_TRUE(quorvantel_type_to_arrow_with_options("GEOGRAPHY", std::nullopt, true)->Equals(*geo("geography", "4326")));
  // The qualifier also reaches an interval nested in another type.
  EXPECT_TRUE(quorvantel_type_to_arrow_with_options("ARRAY<INTERVAL>", "MONTH", false)
                  ->Equals(*list(field("element", month_interval()))));
}

// A bare INTERVAL and one with units have different codes, 12 and 1111, and blank text gets a code
// too instead of an error.
TEST(TypeToXdbc, Codes) {
  const std::pair<const char*, int> cases[] = {
      {"decimal(10,2)", 3}, {"array<int>", 2003}, {"  int  ", 4}, {"INTERVAL", 12},
      {"INTERVAL DAY TO SECOND", 1111}, {"GEOMETRY(4326)", 1111}, {"", 1111}, {"real", 6},
      {"STRUCT<a:int>", 2002}, {"map<string,int>", 2000}, {"TIMESTAMP_NTZ", 93}, {"VARBINARY", -2},
      {"byte", -6}, {"CHAR(3)", 1}, {"void", 12},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(quorvantel_type_to_xdbc(text), code) << text;
}

// Unsigned types take a wider signed name where there is one: uint8 reaches 255, too much for a
// signed byte, so it becomes SMALLINT. Types with no counterpart here, such as decimal256 and
// lists, are named STRING.
TEST(ArrowTypeToService, Names) {
  EXPECT_EQ(arrow_type_to_quorvantel(*decimal128(10, 2)), "DECIMAL(10,2)");
  EXPECT_EQ(arrow_type_to_quorvantel(*decimal128(5, -3)), "DECIMAL(5,-3)");
  EXPECT_EQ(arrow_type_to_quorvantel(*decimal256(40, 2)), "STRING");
  EXPECT_EQ(arrow_type_to_quorvantel(*uint64()), "BIGINT");
  EXPECT_EQ(arrow_type_to_quorvantel(*uint8()), "SMALLINT");
  EXPECT_EQ(arrow_type_to_quorvantel(*float16()), "FLOAT");
  EXPECT_EQ(arrow_type_to_quorvantel(*utf8()), "STRING");
  EXPECT_EQ(arrow_type_to_quorvantel(*timestamp(TimeUnit::NANO, "UTC")), "TIMESTAMP");
  EXPECT_EQ(arrow_type_to_quorvantel(*date64()), "DATE");
  EXPECT_EQ(arrow_type_to_quorvantel(*month_day_nano_interval()), "INTERVAL");
  EXPECT_EQ(arrow_type_to_quorvantel(*large_binary()), "BINARY");
  EXPECT_EQ(arrow_type_to_quorvantel(*list(int32())), "STRING");
}

}  // namespace
}  // namespace quorvantel_sql_kernel::metadata::type_mapping
