/*
 * Checks the JSON reader by parsing short texts into a two-field record or a bare integer and
 * comparing the value or the error text. Most tests go through parse_pair, which hands read_pair
 * to json::read_whole and gets back either a value or an error message. A table of bad inputs
 * covers the refusals, and separate tests cover key order, nesting depth, integer limits and the
 * reported position.
 */
#include "util/json/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace json = quorvantel_sql_kernel::util::json;

namespace {

struct Pair {
  std::int64_t id = 0;
  std::string name;
};

// A small two-member record read by the same rules as the wire records.
Pair read_pair(json::ValueReader& r) {
  Pair out;
  // The name passed here ends up in the error text, as in "expected struct Pair" for an array
  // input.
  r.begin_object("struct Pair");
  // Each field has a number that must be the same in mark and require. Marking comes before the
  // value is read, so a second "id" is reported as a duplicate whatever its value is.
  json::FieldTracker seen(r);
  while (auto key = r.next_key()) {
    if (*key == "id") {
      seen.mark(0, "id");
      out.id = r.read_i64();
    } else if (*key == "name") {
      seen.mark(1, "name");
      out.name = r.read_string();
    } else {
      // The value of an unknown key must still be consumed, or the next next_key would start in
      // front of it.
      r.skip_value();
    }
  }
  // Checked after the loop because keys may come in any order. With both missing, "id" is the one
  // reported.
  seen.require(0, "id");
  seen.require(1, "name");
  return out;
}

json::Parsed<Pair> parse_pair(std::string_view text) { return json::read_whole<Pair>(text, read_pair); }

// message_start is compared as a prefix. An empty one fits any message, so such a row checks just
// the refusal and the " at line " part.
struct BadCase {
  const char* label;
  std::string input;
  const char* message_start;
};

class ReaderRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(ReaderRefuses, WithMessage) {
  auto parsed = parse_pair(GetParam().input);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().rfind(GetParam().message_start, 0), 0u) << parsed.error();
  EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
}

// Arrays inside each other: nested(2) gives "[[]]".
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The overflow row is one above the largest 64-bit value, 9223372036854775807. The too_deep row
// has the record object plus 127 arrays, 128 levels, one more than the reader accepts. Labels
// become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRefuses,
    testing::Values(
        BadCase{"empty", "", "EOF while parsing a value"},
        BadCase{"blank", "  \n ", "EOF while parsing a value"},
        BadCase{"missing", R"({"id":1})", "missing field `name`"},
        BadCase{"missing_first", R"({"name":"a"})", "missing field `id`"},
        BadCase{"duplicate", R"({"id":1,"id":1,"name":"a"})", "duplicate field `id`"},
        BadCase{"float", R"({"id":3.0,"name":"a"})", "invalid type: floating point `3.0`, expected i64"},
        BadCase{"exponent", R"({"id":3e2,"name":"a"})", "invalid type: floating point `3e2`, expected i64"},
        BadCase{"quoted", R"({"id":"3","name":"a"})", "invalid type: string \"3\", expected i64"},
        BadCase{"overflow", R"({"id":9223372036854775808,"name":"a"})",
                "invalid value: integer `9223372036854775808`, expected i64"},
        BadCase{"huge", R"({"id":123456789012345678901234567890,"name":"a"})", "invalid value: integer"},
        BadCase{"null_required", R"({"id":1,"name":null})", "invalid type: null, expected a string"},
        BadCase{"not_object", R"([1,"a"])", "invalid type: sequence, expected struct Pair"},
        BadCase{"bool_for_string", R"({"id":1,"name":true})", "invalid type: boolean `true`, expected a string"},
        BadCase{"trailing_object", R"({"id":1,"name":"a"}{})", "trailing characters"},
        BadCase{"trailing_text", R"({"id":1,"name":"a"} x)", "trailing characters"},
        BadCase{"syntax", R"({"id":1,"name":"a",})", ""},
        BadCase{"bad_utf8", "{\"id\":1,\"name\":\"\xff\"}", ""},
        BadCase{"too_deep", R"({"id":1,"name":"a","x":)" + nested(127) + "}", "recursion limit exceeded"}),
    [](const testing::TestParamInfo<BadCase>& param_info) { return param_info.param.label; });

TEST(JsonReader, ReadsAnyOrderSkipsUnknownAndAcceptsTrailingBlanks) {
  auto parsed = parse_pair("{\"x\":{\"a\":[1,{\"b\":null}]},\"name\":\"\\u00e9\\n\",\"id\":-5}  \r\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed.value().id, -5);
  EXPECT_EQ(parsed.value().name, "\xc3\xa9\n");
}

TEST(JsonReader, NestingJustUnderTheLimitReads) {
  // The record object is level 1, so 126 more levels make 127 in all.
  auto parsed = parse_pair(R"({"id":1,"name":"a","x":)" + nested(126) + "}");
  EXPECT_TRUE(parsed.ok()) << parsed.error();
}

TEST(JsonReader, IntegerWidths) {
  auto read_i32 = [](std::string_view text) {
    return json::read_whole<std::int32_t>(text, [](json::ValueReader& r) { return r.read_i32(); });
  };
  EXPECT_EQ(read_i32("2147483647").value(), 2147483647);
  // The minus applies to 2147483648, which does not fit 32 bits, so the literal is given a 64-bit
  // type.
  EXPECT_EQ(read_i32("-2147483648").value(), -2147483648LL);
  EXPECT_EQ(read_i32("2147483648").error().rfind("invalid value: integer `2147483648`, expected i32", 0), 0u);
  auto read_i64 = [](std::string_view text) {
    return json::read_whole<std::int64_t>(text, [](json::ValueReader& r) { return r.read_i64(); });
  };
  EXPECT_EQ(read_i64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(read_i64("0").value(), 0);
}

TEST(JsonReader, ErrorCarriesLineAndColumn) {
  auto parsed = parse_pair("{\n  \"id\": \"x\",\n  \"name\": \"a\"}");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "invalid type: string \"x\", expected i64 at line 2 column 11");
}

// Plain ASCII is parsed in place, other text through a checking copy: both place a fault just past
// the value, escaped quotes and numbers included.
TEST(JsonReader, ErrorPositionIsTheSameOnBothParsingRoutes) {
  for (const char* ascii : {"{\"id\": \"a\\\"b\\\\\", \"name\": \"n\"}", "{\"id\": 1.5e3, \"name\": \"n\"}"}) {
    // The last n is the value of "name", after the faulty "id", so swapping in a two-byte
    // character changes the parsing route without moving the fault.
    const std::string other = std::string(ascii).replace(std::string(ascii).rfind('n'), 1, "\xc3\xa9");
    const auto plain = parse_pair(ascii);
    const auto checked = parse_pair(other);
    ASSERT_FALSE(plain.ok());
    ASSERT_FALSE(checked.ok());
    // Compares from " at line " on, so the position alone must agree.
    EXPECT_EQ(plain.error().substr(plain.error().find(" at line ")), checked.error().substr(checked.error().find(" at line ")));
  }
}

}  // namespace
