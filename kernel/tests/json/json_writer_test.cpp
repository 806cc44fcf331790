/*
 * Compares the JSON writer's output, byte for byte, with expected text: first the escaping of
 * single strings, then the commas and nesting of a document built call by call.
 */
#include "util/json/json_writer.h"

#include <gtest/gtest.h>

namespace json = quorvantel_sql_kernel::util::json;

namespace {

TEST(JsonWriter, EscapesLikeTheWireFormat) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The inputs with control bytes carry an explicit length: from the bare literal "\0" the string
  // would end before its NUL and be empty.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x0b", 3), R"("\u0001\u001f\u000b")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x7f/", "\"\x7f/\""},
      {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
  };
  for (const Case& c : cases) {
    std::string out;
    json::append_escaped_string(out, c.input);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(JsonWriter, CompactWithMembersInWrittenOrder) {
  std::string out;
  json::JsonWriter w(out);
  w.begin_object();
  w.member("z", "1");
  w.member("a", std::int64_t{-1});
  w.key("list");
  w.begin_array();
  w.begin_object();
  w.key("v");
  w.null();
  w.end_object();
  w.boolean(true);
  w.end_array();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(out, R"({"z":"1","a":-1,"list":[{"v":null},true],"empty":{}})");
}

}  // namespace
