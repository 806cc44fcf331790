/*
 * Checks the SQL text helpers that classify a statement by its leading keywords and rewrite or
 * take apart its text without a full parser. Most tests run tables of texts through one helper,
 * with a list it must accept and another it must refuse. The texts sit close to the borders:
 * keywords inside literals, quoted names, aliases and comments, words that merely begin with a
 * keyword, and constructs left open. The expectations differ between helpers, so a change to
 * shared scanning has to satisfy all the tables together.
 */
#include <gtest/gtest.h>

#include "sql/sql_text.h"

namespace quorvantel::odbc {
namespace {

using describable::IsDescribableQuery;
using describable::IsDmlStatement;
using describable::IsQueryStatement;
using describable::ParseDecimalPrecisionScale;
using describable::ParseInsertValuesTarget;
using describable::StripLeadingCommentsAndWhitespace;
using describable::SurroundPlaceholdersWithQuotes;

TEST(SqlTextTest, StripLeadingComments) {
  // Block comments nest here: the first closing mark ends only the inner comment, so the strip
  // goes on past the c to the second one.
  EXPECT_EQ(StripLeadingCommentsAndWhitespace("  -- note\n /* a /* b */ c */ SELECT 1"), "SELECT 1");
  // A comment that never closes takes the rest of the text with it, leaving an empty result
  // instead of the original.
  EXPECT_EQ(StripLeadingCommentsAndWhitespace("/* open SELECT 1"), "");
  EXPECT_EQ(StripLeadingCommentsAndWhitespace("-- no line feed"), "");
  // A single hyphen or slash opens no comment and has to survive, also where the text ends right
  // after it.
  EXPECT_EQ(StripLeadingCommentsAndWhitespace("-"), "-");
  EXPECT_EQ(StripLeadingCommentsAndWhitespace("/"), "/");
  EXPECT_EQ(StripLeadingCommentsAndWhitespace("\xEF\xBB\xBF /* c */ SELECT 1"), "SELECT 1");  // a byte-order mark
  // Two of the three bytes of a byte-order mark are not a mark, so they stay.
  EXPECT_EQ(StripLeadingCommentsAndWhitespace("\xEF\xBB"), "\xEF\xBB");
}

TEST(SqlTextTest, DescribableQueries) {
  // SELECT matches as a mere prefix, which lets SELECTED through, while WITH has to be a whole
  // word, as WITHIN in the next list shows. FROM counts only with a parenthesis behind it, with or
  // without a space.
  for (const char* text : {"((select 1))", "/* c */ SELECT 1", "SELECTED", "values (1)", "FROM (SELECT 1)",
                           "FROM(x)", "WITH a AS (SELECT 1) SELECT * FROM a", "WITH", "\xEF\xBB\xBFSELECT 1",
                           "WITH a AS MATERIALIZED (SELECT 1) SELECT * FROM a"}) {
    EXPECT_TRUE(IsDescribableQuery(text)) << text;
  }
  // A common table expression or a leading FROM does not settle the matter: the INSERT that
  // follows makes the statement undescribable.
  for (const char* text : {"", "SHOW TABLES", "DESCRIBE t", "FROM t SELECT *", "WITHIN", "INSERT INTO t VALUES (1)",
                           "WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a",
                           "WITH a AS MATERIALIZED (SELECT 1) INSERT INTO t SELECT * FROM a",
                           "FROM (SELECT 1) s INSERT INTO t SELECT *"}) {
    EXPECT_FALSE(IsDescribableQuery(text)) << text;
  }
}

TEST(SqlTextTest, DmlStatements) {
  // The deciding keyword may stand behind parentheses, comments, a WITH list or a FROM clause.
  // Getting there means skipping whole literals and quoted names: the ')' inside a string must not
  // close its expression, and a doubled backtick stays within the name. The word insert used as an
  // alias, a column after a dot or the name of an expression is passed over, and the real INSERT
  // after it is found.
  for (const char* text : {"insert into t values (1)", "(UPDATE t SET a = 1)", "-- c\nMERGE INTO t USING s ON x",
                           "WITH RECURSIVE r(n) AS (SELECT 1) DELETE FROM t",
                           "WITH `a``b` AS (SELECT ')') UPDATE t SET x = 1",
                           "WITH a AS (SELECT 1), b AS (SELECT 2) INSERT INTO t SELECT 1",
                           "WITH a (x) (SELECT 1) INSERT INTO t SELECT 1",
                           "WITH a AS MATERIALIZED (SELECT 1) INSERT INTO t SELECT * FROM a",
                           "with a as not materialized (select 1) delete from t",
                           "\xEF\xBB\xBFINSERT INTO t VALUES (1)", "FROM src INSERT INTO t SELECT *",
                           "FROM src /* c */ INSERT INTO a SELECT x INSERT INTO b SELECT y",
                           "WITH s AS (SELECT 1) FROM s INSERT INTO t SELECT *",
                           "FROM t AS insert INSERT INTO x SELECT *", "FROM `insert` INSERT OVERWRITE x SELECT *",
                           "FROM t JOIN u ON t.a = u.insert INSERT INTO x SELECT *",
                           "FROM (SELECT 'SELECT') s -- SELECT\nINSERT /* c */ INTO t SELECT *",
                           "WITH insert AS (SELECT 1) INSERT INTO t SELECT * FROM insert"}) {
    EXPECT_TRUE(IsDmlStatement(text)) << text;
  }
  // These hold the keyword only as part of a longer word, inside a literal or comment, or as a
  // name, or they are malformed before it. In the text with "a\" INSERT" the backslash escapes the
  // quote, so INSERT is still inside the literal. An INSERT INTO after the SELECT with no target
  // behind it does not count either.
  for (const char* text : {"INSERTS", "INSERT_LOG", "SELECT 1", "WITH a AS SELECT 1", "WITH a AS (SELECT 1),",
                           "WITH a AS (SELECT 1) SELECT 1", "WITH \"open AS (SELECT 1) DELETE FROM t",
                           "WITH a AS NOT (SELECT 1) INSERT INTO t SELECT 1", "FROM t SELECT 'INSERT'",
                           "FROM t SELECT `insert`, insert_count -- INSERT", "FROM t SELECT \"a\\\" INSERT\"",
                           "FROM (SELECT ? AS x) t SELECT t.x AS insert", "FROM insert SELECT *",
                           "WITH insert AS (SELECT 1) FROM insert SELECT *", "FROM t SELECT a INSERT INTO",
                           "FROM t JOIN u ON t.insert = u.insert SELECT *", "FROM (SELECT 1"}) {
    EXPECT_FALSE(IsDmlStatement(text)) << text;
  }
}

// What a parameter array refuses before anything runs: every text whose leading keywords show a
// query, and no DML.
TEST(SqlTextTest, QueryStatements) {
  // EXPLAIN decides for itself, so even an explained insert is a query. A bare FROM t is one too,
  // although IsDescribableQuery refuses a FROM without a parenthesis.
  for (const char* text : {"SELECT ?", "((select 1))", "VALUES (?)", "WITH a AS (SELECT ?) SELECT * FROM a",
                           "EXPLAIN SELECT ?", "explain insert into t values (?)", "DESCRIBE t", "DESC TABLE t",
                           "SHOW TABLES LIKE ?", "(SHOW TABLES)", "SUMMARIZE t", "TABLE t",
                           "FROM t SELECT * WHERE a = ?",
                           "FROM t", "FROM t SELECT 'INSERT'", "\xEF\xBB\xBFSELECT ?", "\xEF\xBB\xBF -- c\nSHOW TABLES",
                           "/* c */ EXPLAIN SELECT 1", "WITH a AS MATERIALIZED (SELECT 1) SELECT * FROM a",
                           "FROM (SELECT ? AS x) t SELECT t.x AS insert",
                           "FROM (SELECT ? AS x) t SELECT t.x AS \"insert\"", "FROM insert_log SELECT ?",
                           "FROM t AS insert SELECT ?", "WITH insert AS (SELECT ? AS x) FROM insert SELECT x",
                           "WITH insert AS (SELECT ? AS x) SELECT x FROM insert"}) {
    EXPECT_TRUE(IsQueryStatement(text)) << text;
  }
  // RETURNING does not turn an INSERT into a query. SHOWCASE, TABLES, EXPLAINED and DESCRIPTION
  // show that the keywords must match as whole words.
  for (const char* text : {"", "INSERT INTO t VALUES (?)", "UPDATE t SET a = ?", "CALL p(?)",
                           "INSERT INTO t VALUES (?) RETURNING a", "FROM src INSERT INTO t SELECT * WHERE a = ?",
                           "FROM (SELECT 1) s INSERT INTO t SELECT *",
                           "WITH a AS MATERIALIZED (SELECT ?) INSERT INTO t SELECT * FROM a",
                           "\xEF\xBB\xBFINSERT INTO t VALUES (?)", "SHOWCASE", "TABLES", "EXPLAINED x", "DESCRIPTION",
                           "USE CATALOG c", "SET a = 1"}) {
    EXPECT_FALSE(IsQueryStatement(text)) << text;
  }
}

TEST(SqlTextTest, PlaceholdersAreQuotedOutsideLiteralsAndComments) {
  // Of the six question marks only the first and the last are placeholders; the four between them
  // sit in a literal, a quoted name and two comments and stay as they are.
  EXPECT_EQ(SurroundPlaceholdersWithQuotes("a = ? AND b = '?' AND c = `?` -- ?\n /* ? */ AND e = ?"),
            "a = '?' AND b = '?' AND c = `?` -- ?\n /* ? */ AND e = '?'");
  EXPECT_EQ(SurroundPlaceholdersWithQuotes("x = \"?\""), "x = \"?\"");
  // The doubled quote continues the literal, and in the next case the backslash does the same, so
  // both question marks are still inside.
  EXPECT_EQ(SurroundPlaceholdersWithQuotes("'it''s ?'"), "'it''s ?'");
  EXPECT_EQ(SurroundPlaceholdersWithQuotes("'a\\'?'"), "'a\\'?'");
  // Unlike in StripLeadingCommentsAndWhitespace, comments do not nest here: the first closing mark
  // ends the comment and the question mark behind it is a placeholder.
  EXPECT_EQ(SurroundPlaceholdersWithQuotes("/* /* */ ?"), "/* /* */ '?'");
}

// The counter and the quoting share one scanner: every marker counted is a marker quoted.
TEST(SqlTextTest, MarkerCountAgreesWithQuoting) {
  struct Case {
    const char* sql;
    uint64_t markers;
  };
  // A backslash escapes a quote in a string but not a backtick: `x\` is a complete name, so the
  // marker after it counts. An open literal hides everything up to the end.
  for (const Case& c : std::initializer_list<Case>{{"", 0},
                                                   {"? 'it''s ?'", 1},
                                                   {"/* ? */ ?", 1},
                                                   {"-- ?", 0},
                                                   {"-- x\n?", 1},
                                                   {"??", 2},
                                                   {"-?", 1},
                                                   {"'a\\'?' = ?", 1},
                                                   {"`x\\` = ?", 1},
                                                   {"'open ?", 0}}) {
    EXPECT_EQ(CountParameterMarkers(c.sql), c.markers) << c.sql;
    const std::string quoted = SurroundPlaceholdersWithQuotes(c.sql);
    EXPECT_EQ(quoted.size(), std::string(c.sql).size() + 2 * c.markers) << c.sql;
  }
}

TEST(SqlTextTest, DecimalPrecisionScale) {
  using Result = std::optional<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(ParseDecimalPrecisionScale("DECIMAL(10,2)"), Result({10, 2}));
  EXPECT_EQ(ParseDecimalPrecisionScale(" decimal ( 38 , 0 ) "), Result({38, 0}));
  // The numbers are only read, not checked against each other, so a scale above the precision
  // passes.
  EXPECT_EQ(ParseDecimalPrecisionScale("DECIMAL(0,5)"), Result({0, 5}));
  // Both numbers are required, and neither a sign nor text after the closing parenthesis is
  // accepted. 2147483648 is one more than int32_t can hold and has to give no result instead of
  // wrapping around.
  for (const char* text : {"DECIMAL", "DECIMAL(10)", "NUMERIC(10,2)", "DECIMAL(10,2) NOT NULL", "DECIMAL(,2)",
                           "DECIMAL(10,)", "DECIMAL(-1,2)", "DECIMAL(99999999999,2)", "DECIMAL(2147483648,0)"}) {
    EXPECT_EQ(ParseDecimalPrecisionScale(text), std::nullopt) << text;
  }
  EXPECT_EQ(ParseDecimalPrecisionScale("DECIMAL(2147483647,0)"), Result({2147483647, 0}));
}

TEST(SqlTextTest, InsertValuesTargets) {
  using Columns = std::vector<std::string>;
  using Markers = std::vector<std::optional<size_t>>;
  struct Case {
    const char* text;
    const char* table;
    Columns columns;
    // One entry per marker in text order, holding the zero-based position of its value within the
    // row, or nothing if the marker is not a whole value of its own. In the two-row case below,
    // the marker in CAST gives nothing, counting restarts at 0 for the second row, and its third
    // value gives 2.
    Markers markers;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (?, ?)", "t", {}, {0, 1}},
      {"insert into main.s.`my t` (a, `b c`) values (?,?)", "main.s.`my t`", {"a", "`b c`"}, {0, 1}},
      // Several rows, a literal, a marker inside an expression and one outside the rows.
      {"INSERT INTO t VALUES (?, 'x?', CAST(? AS INT)), ( ? /* c */ , 2, ?) RETURNING ?",
       "t",
       {},
       {0, std::nullopt, 0, 2, std::nullopt}},
      {"/* c */ INSERT OVERWRITE TABLE \"q\"\"t\" VALUES (?)", "\"q\"\"t\"", {}, {0}},
      // More values than listed columns: the extra one has no column.
      {"INSERT INTO t (a) VALUES (?, ?)", "t", {"a"}, {0, std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto target = ParseInsertValuesTarget(c.text);
    // The checks below dereference the target, so a missing one has to end the test here.
    ASSERT_TRUE(target.has_value()) << c.text;
    // Table and column names are compared as written, with their quotes and qualifiers kept.
    EXPECT_EQ(target->table, c.table) << c.text;
    EXPECT_EQ(target->columns, c.columns) << c.text;
    EXPECT_EQ(target->marker_columns, c.markers) << c.text;
  }
  // A target needs INSERT with INTO or OVERWRITE, plain column names, closed rows and at least one
  // marker; VALUES (1, 2) fails on the last point alone.
  for (const char* text : {"INSERT INTO t SELECT ?, ?", "INSERT INTO t VALUES (1, 2)", "UPDATE t SET a = ?",
                           "INSERT t VALUES (?)", "INSERT INTO t (a + 1) VALUES (?)", "INSERT INTO t VALUES (?",
                           "INSERT INTO t PARTITION (p = 1) VALUES (?)", "SELECT ?", ""}) {
    EXPECT_EQ(ParseInsertValuesTarget(text), std::nullopt) << text;
  }
}

TEST(SqlTextTest, CallEscapeTranslation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A call without an argument list gets empty parentheses right behind the name, ahead of any
  // space or comment. Comments outside the braces and one semicolon are dropped. A brace inside a
  // literal does not end the escape, and in r'\' the backslash does not escape the quote, so the
  // literal closes there.
  for (const Case& c : std::initializer_list<Case>{{"{call p(?, ?)}", "call p(?, ?)"},
                                                   {"{CALL sch.p}", "CALL sch.p()"},
                                                   {"  { call p }  ;  ", " call p() "},
                                                   {"-- c\n{call p};", "call p()"},
                                                   {"{call p /* x */}", "call p() /* x */"},
                                                   {"{call p('}')}", "call p('}')"},
                                                   {"{call p(r'\\')}", "call p(r'\\')"},
                                                   {"{call p} -- c", "call p()"}}) {
    EXPECT_EQ(TranslateCallEscape(c.in), c.out) << c.in;
  }
  // What is not a complete call escape comes back unchanged: other escapes, a missing name, a
  // second semicolon, further text after the brace, or a brace or comment left open.
  for (const char* text : {"{?= call f(?)}", "{fn ucase(x)}", "SELECT 1", "{callp}", "{call(1)}", "{call p(1)} x",
                           "{call p(1)};;", "{call p(1)", "/* open {call p}", "{call p} /* open", ""}) {
    EXPECT_EQ(TranslateCallEscape(text), text) << text;
  }
}

}  // namespace
}  // namespace quorvantel::odbc
