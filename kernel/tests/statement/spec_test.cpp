/*
 * Checks how a statement specification collects positional values and query tags, and how both
 * turn into wire form. Binding writes into a list that grows on demand, while tags are folded into
 * one escaped string in statement_conf. The last two tests parse that string back into tags.
 */
#include "statement/statement_spec.h"

#include <gtest/gtest.h>

namespace quorvantel_sql_kernel::statement {
namespace {

TEST(StatementSpec, PositionalBindPadsAndReplaces) {
  StatementSpec spec;
  // Ordinal 5 is index 4, so indexes 0 to 3 are filled with nulls.
  ASSERT_TRUE(spec.param(5, TypedValue::int64(7)));
  ASSERT_EQ(spec.positional.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(spec.positional[i], TypedValue::null());
  EXPECT_EQ(spec.positional[4], TypedValue::int64(7));
  ASSERT_TRUE(spec.param(2, TypedValue::string("b")));
  EXPECT_EQ(spec.positional[1], TypedValue::string("b"));
  EXPECT_EQ(spec.positional.size(), 5u);

  auto zero = spec.param(0, TypedValue::int64(1));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "positional parameter ordinal must be >= 1 (1-based)");
  EXPECT_EQ(spec.positional.size(), 5u);
}

TEST(StatementSpec, WireParameters) {
  auto positional = positional_parameter(3, TypedValue::null());
  ASSERT_TRUE(positional);
  // An untyped null still needs a type name on the wire and gets STRING.
  EXPECT_EQ(*positional, (StatementParameter{std::nullopt, 3, "STRING", std::nullopt}));
  auto named = named_parameter("p", TypedValue::uint8(255));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (StatementParameter{"p", std::nullopt, "SMALLINT", "255"}));
  EXPECT_FALSE(positional_parameter(1, TypedValue::binary({1})));
}

TEST(StatementSpec, QueryTagsBuilder) {
  StatementSpec spec;
  // Empty tags leave no entry behind; otherwise the next call would be refused as a second source.
  ASSERT_TRUE(spec.query_tags({}));
  EXPECT_TRUE(spec.statement_conf.empty());
  ASSERT_TRUE(spec.query_tags({{"team", "data,eng"}, {"adhoc", std::nullopt}}));
  // Tags come out in key order, and the comma inside a value is escaped because a bare one
  // separates tags.
  EXPECT_EQ(spec.statement_conf["query_tags"], "adhoc,team:data\\,eng");
  auto again = spec.query_tags({{"x", "y"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "cannot supply both `queryTags` and `statementConf[\"query_tags\"]` \xE2\x80\x94 pick one");
}

TEST(QueryTagText, Parsing) {
  using Tags = std::vector<QueryTag>;
  EXPECT_EQ(parse_query_tags(""), Tags{});
  EXPECT_EQ(parse_query_tags("team:data\\,eng,adhoc"),
            (Tags{{"team", "data,eng"}, {"adhoc", std::nullopt}}));
  // Empty items are skipped, and "a:" has an empty value, not an absent one.
  EXPECT_EQ(parse_query_tags(",,a:"), (Tags{{"a", ""}}));
  // Only the first unescaped colon splits key from value.
  EXPECT_EQ(parse_query_tags("k\\:1:v:2"), (Tags{{"k:1", "v:2"}}));
  EXPECT_EQ(parse_query_tags("a\\\\:b"), (Tags{{"a\\", "b"}}));
  EXPECT_EQ(parse_query_tags("trail\\"), (Tags{{"trail", std::nullopt}}));
}

TEST(QueryTagText, KeysWithSeparatorsSurviveARoundTrip) {
  const std::map<std::string, std::optional<std::string>> tags = {
      {"a:b", "c,d"}, {"e,f", std::nullopt}, {"back\\slash", "x\\y:z"}, {"", ""}};
  const auto parsed = parse_query_tags(format_query_tags(tags));
  std::map<std::string, std::optional<std::string>> round_trip;
  for (const auto& tag : parsed) round_trip[tag.key] = tag.value;
  // The empty key with an empty value formats as ":" and comes back; nothing is lost.
  EXPECT_EQ(round_trip, tags);
}

}  // namespace
}  // namespace quorvantel_sql_kernel::statement
