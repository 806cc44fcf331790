// The catalog SQL texts and their three quoting forms: every name and pattern reaches the SQL only
// as a backtick-quoted identifier, a SHOW pattern or a LIKE literal.
#include "client/sea/sql_command_builder.h"

#include <gtest/gtest.h>

#include "metadata/like_matcher.h"

namespace quorvantel_sql_kernel::metadata::sql {
namespace {

using B = SqlCommandBuilder;

// Checks text conversions that need no server: names into identifiers, patterns into SHOW and LIKE
// form, and the complete statements built from them. The builder gathers optional parts through
// chained with_ calls, while its static functions take them as arguments. The last tests cover
// LikeMatcher, which applies the same wildcards and escapes to names directly. Most tests are
// tables of inputs with exact expected results, so changing one character of a statement fails
// them.
TEST(CatalogSql, QuotedIdentifierNamesExactlyTheName) {
  EXPECT_EQ(B::quote_identifier("main"), "`main`");
  EXPECT_EQ(B::quote_identifier("a`b"), "`a``b`");
  // Each of the two backticks is doubled, and the enclosing pair makes six.
  EXPECT_EQ(B::quote_identifier("``"), "``````");
  // Only the backtick is special inside an identifier; quotes, backslashes and percent signs pass
  // through unchanged.
  EXPECT_EQ(B::quote_identifier("it's \"x\" \\ 50%."), "`it's \"x\" \\ 50%.`");
  EXPECT_EQ(B::quote_identifier(""), "``");
}

TEST(CatalogSql, ShowPatternForm) {
  const struct {
    const char* pattern;
    const char* show;
  } cases[] = {
      {"sales%", "sales*"},   {"a_b", "a.b"},        {R"(a\%b)", "a%b"},   {R"(a\_b)", "a_b"},
      {R"(a\\b)", R"(a\\b)"}, {R"(ab\)", "ab"},      {"it's", "it''s"},    {R"(it\'s)", "it''s"},
      {"*", "*"},             {"|", "|"},            {"%", "*"},           {"", ""},
      {"é_%", "é.*"},         {R"(\\%)", R"(\\*)"},  {"''", "''''"},       {R"(x\\\')", R"(x\\'')"},
  };
  for (const auto& c : cases) EXPECT_EQ(B::like_to_show_pattern(c.pattern), c.show) << c.pattern;
}

TEST(CatalogSql, ShowPatternNeverEndsTheLiteralEarly) {
  // No lone quote and no lone backslash can survive, whatever the pattern.
  for (const char* pattern : {"'", R"(\')", R"(\)", R"(\\\)", R"(a'b\'c\\'d)", R"(''')"}) {
    const std::string show = B::like_to_show_pattern(pattern);
    // Walks the result in pairs: a quote or backslash must be followed by its twin. For the
    // pattern ' the result is '', so index 0 is checked against index 1 and the walk ends.
    for (std::size_t i = 0; i < show.size(); ++i) {
      if (show[i] == '\'' || show[i] == '\\') {
        // Has to stop the test here, because the next line reads the character at i + 1.
        ASSERT_LT(i + 1, show.size()) << pattern;
        EXPECT_EQ(show[i + 1], show[i]) << pattern;
        // Steps over the twin; otherwise it would be taken as the start of a new pair and compared
        // with an unrelated character.
        ++i;
      }
    }
  }
}

TEST(CatalogSql, LikeLiteralForm) {
  // Unlike the SHOW form, % and _ keep their meaning and escapes are kept. The backslash is
  // doubled for the SQL literal, so LIKE itself still sees \_ and \%.
  EXPECT_EQ(B::escape_like_literal(R"(it's\_50\%)"), R"(it''s\\_50\\%)");
  EXPECT_EQ(B::escape_like_literal("plain%"), "plain%");
  EXPECT_EQ(B::escape_like_literal(R"(\')"), R"(\\'')");
}

// Each pattern is converted to the SHOW form once: an escaped % stays a literal % and a quote is
// doubled once, not twice.
TEST(CatalogSql, PatternsAreConvertedOnce) {
  // After one conversion a\%b is a%b; a second pass would see a live % and give a*b, which matches
  // far more.
  EXPECT_EQ(B().with_schema_pattern(R"(a\%b)").show_schemas(), R"(SHOW SCHEMAS IN ALL CATALOGS LIKE 'a%b')");
  EXPECT_EQ(B().with_catalog("c").with_table_pattern("it's").show_tables(),
            "SHOW TABLES IN CATALOG `c` LIKE 'it''s'");
  EXPECT_EQ(B().with_column_pattern(R"(x\_y)").show_columns(std::nullopt),
            "SHOW COLUMNS IN ALL CATALOGS LIKE 'x_y'");
  EXPECT_EQ(B::show_functions("c", R"(s\%)", "f'n"), "SHOW FUNCTIONS IN CATALOG `c` SCHEMA LIKE 's%' LIKE 'f''n'");
}

TEST(CatalogSql, StatementTexts) {
  // Both rows with the catalog "ignored" show that show_columns uses its own argument and not the
  // builder's catalog. Missing parts leave out their clause, except in show_functions, which falls
  // back to legacy_metastore and '*'. Without a catalog the procedures query reads from system.
  const struct {
    std::string sql;
    const char* expected;
  } cases[] = {
      {B::show_catalogs(), "SHOW CATALOGS"},
      {B().show_schemas(), "SHOW SCHEMAS IN ALL CATALOGS"},
      {B().with_catalog("main").with_schema_pattern("%").show_schemas(), "SHOW SCHEMAS IN `main` LIKE '*'"},
      {B().with_table_pattern("t%").show_tables(), "SHOW TABLES IN ALL CATALOGS LIKE 't*'"},
      {B().with_catalog("c").with_schema_pattern("a_b").show_tables(), "SHOW TABLES IN CATALOG `c` SCHEMA LIKE 'a.b'"},
      {B().with_catalog("ignored").with_schema_pattern("s").with_table_pattern("t").with_column_pattern("c").show_columns(
           "a`b"),
       "SHOW COLUMNS IN CATALOG `a``b` SCHEMA LIKE 's' TABLE LIKE 't' LIKE 'c'"},
      {B().with_catalog("ignored").show_columns(std::nullopt), "SHOW COLUMNS IN ALL CATALOGS"},
      {B::show_functions(std::nullopt, std::nullopt, std::nullopt), "SHOW FUNCTIONS IN CATALOG `legacy_metastore` LIKE '*'"},
      {B::show_keys("c", "s", "t`"), "SHOW KEYS IN CATALOG `c` IN SCHEMA `s` IN TABLE `t```"},
      {B::show_foreign_keys("c", "s", "t"), "SHOW FOREIGN KEYS IN CATALOG `c` IN SCHEMA `s` IN TABLE `t`"},
      {B::procedures_query(std::nullopt, std::nullopt, std::nullopt),
       "SELECT routine_catalog, routine_schema, routine_name, comment, specific_name FROM "
       "system.information_schema.routines WHERE routine_type = 'PROCEDURE' ORDER BY routine_catalog, "
       "routine_schema, routine_name"},
      {B::procedures_query("c", "s%", R"(p'\_x)"),
       "SELECT routine_catalog, routine_schema, routine_name, comment, specific_name FROM "
       "`c`.information_schema.routines WHERE routine_type = 'PROCEDURE' AND routine_schema LIKE 's%' AND "
       "routine_name LIKE 'p''\\\\_x' ORDER BY routine_catalog, routine_schema, routine_name"},
      {B::procedure_columns_query("c", std::nullopt, std::nullopt, "x"),
       "SELECT p.specific_catalog, p.specific_schema, p.specific_name, p.parameter_name, p.parameter_mode, "
       "p.is_result, p.data_type, p.numeric_precision, p.numeric_scale, p.character_octet_length, "
       "p.ordinal_position, p.comment FROM `c`.information_schema.parameters p JOIN `c`.information_schema.routines "
       "r ON p.specific_catalog = r.specific_catalog AND p.specific_schema = r.specific_schema AND "
       "p.specific_name = r.specific_name WHERE r.routine_type = 'PROCEDURE' AND p.parameter_name LIKE 'x' ORDER "
       "BY p.specific_catalog, p.specific_schema, p.specific_name, p.ordinal_position"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sql, c.expected);
}

TEST(CatalogSql, PatternUtilities) {
  EXPECT_EQ(B::strip_jdbc_escapes(R"(my\_cat)"), "my_cat");
  EXPECT_EQ(B::strip_jdbc_escapes(R"(a\\b)"), R"(a\b)");
  // A lone backslash at the end is kept here, whereas the SHOW form drops it.
  EXPECT_EQ(B::strip_jdbc_escapes(R"(ab\)"), R"(ab\)");
  // An empty pattern does not count as matching everything; it takes at least one % and nothing
  // else.
  for (auto [text, all] : {std::pair{"", false}, {"%", true}, {"%%", true}, {"%a", false}}) {
    EXPECT_EQ(B::pattern_matches_all(text), all) << text;
  }
  // Escapes are read from left to right: in ma\\_n the first backslash escapes the second, which
  // leaves the underscore a live wildcard.
  for (auto [text, wild] : {std::pair{"main", false}, {"ma_n", true}, {R"(ma\_n)", false}, {R"(ma\\_n)", true},
                           {R"(50\%)", false}, {"50%", true}}) {
    EXPECT_EQ(B::pattern_has_wildcards(text), wild) << text;
  }
}

TEST(LikeMatcher, MatchesWholeCandidateIgnoringCase) {
  // "_" stands for one character, not one byte, so it matches é, which takes two bytes in UTF-8.
  // Case folding reaches past ASCII: both Greek sigma forms match the capital. A lone backslash at
  // the end matches itself. "%a_c" on abcxabc succeeds only by trying a later a after the first
  // attempt falls short of the end.
  const struct {
    const char* pattern;
    const char* candidate;
    bool matches;
  } cases[] = {
      {"Sales%", "SALES_2024", true}, {"Sales%", "sales", true}, {"s_les", "sles", false}, {"%", "", true},
      {"", "", true},                 {"", "a", false},          {R"(\%)", "%", true},     {R"(\%)", "a", false},
      {R"(ab\)", R"(ab\)", true},     {"_", "é", true},          {"_", "ab", false},       {"a%b%c", "aXbYc", true},
      {"a%b%c", "aXbY", false},       {"ΟΔΟΣ", "οδος", true},    {"%s", "main", false},    {"m%", "Main", true},
      {"%a_c", "abcxac", false},      {"%a_c", "abcxabc", true}, {"a%%c", "ac", true},     {R"(a\%)", R"(a\)", false},
      {"%_", "", false},              {"x%y%", "xay", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LikeMatcher(c.pattern).matches(c.candidate), c.matches) << c.pattern << " ~ " << c.candidate;
  }
}

// Many "%" against a long name that almost matches: a backtracking matcher would try every way to
// split the name among them and never finish.
TEST(LikeMatcher, ManyWildcardsStayLinear) {
  const std::string pattern = std::string(120, '%') + "a%b%a%b%a%b%a%b%a%b%a%b%a%b%a%b%z";
  // Holds no b and no z, so the pattern can't match however its wildcards are stretched.
  const std::string name(255, 'a');
  EXPECT_FALSE(LikeMatcher(pattern).matches(name));
  // The added tail supplies the alternating letters and the final z, so the refusal above came
  // from the text and not from the pattern's size.
  EXPECT_TRUE(LikeMatcher(pattern).matches(name + "bababababababababz"));
}

}  // namespace
}  // namespace quorvantel_sql_kernel::metadata::sql
