/*
 * Runs a table of SQL texts through the marker counter and the replacer, which must agree on which
 * question marks are parameters. Those inside string literals, quoted identifiers and comments
 * stay as they are; the others become '?' in quotes.
 */
#include "statement/params/parameter_markers.h"

#include <gtest/gtest.h>

namespace quorvantel_sql_kernel::statement::params {
namespace {

struct MarkerCase {
  const char* sql;
  std::size_t count;
  const char* replaced;
};

class MarkerTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTest, CountsAndReplaces) {
  const MarkerCase& c = GetParam();
  EXPECT_EQ(count_parameter_markers(c.sql), c.count) << c.sql;
  const std::string replaced = replace_parameter_markers_with_literals(c.sql);
  EXPECT_EQ(replaced, c.replaced) << c.sql;
  // Each marker grows by its two quotes and nothing else changes length: "SELECT ?, ?" has 11
  // characters and becomes 15.
  EXPECT_EQ(replaced.size(), std::string(c.sql).size() + 2 * c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Lexer, MarkerTest,
    ::testing::Values(
        MarkerCase{"SELECT ?, ?", 2, "SELECT '?', '?'"},
        MarkerCase{"", 0, ""},
        MarkerCase{"SELECT 'a?b', ?", 1, "SELECT 'a?b', '?'"},
        MarkerCase{"SELECT \"?\" FROM t WHERE x = ?", 1, "SELECT \"?\" FROM t WHERE x = '?'"},
        MarkerCase{"SELECT `c?l` FROM t", 0, "SELECT `c?l` FROM t"},
        MarkerCase{"SELECT /* ? */ ?", 1, "SELECT /* ? */ '?'"},
        MarkerCase{"SELECT 1 -- ?\n, ?", 1, "SELECT 1 -- ?\n, '?'"},
        MarkerCase{"SELECT 1 -- ?\r ?", 0, "SELECT 1 -- ?\r ?"},
        MarkerCase{"SELECT 'it''s ?', ?", 1, "SELECT 'it''s ?', '?'"},
        MarkerCase{"SELECT \"a\"\"?\", ?", 1, "SELECT \"a\"\"?\", '?'"},
        MarkerCase{"SELECT 'a\\' ?", 1, "SELECT 'a\\' '?'"},
        MarkerCase{"SELECT 1 -?", 1, "SELECT 1 -'?'"},
        MarkerCase{"??", 2, "'?''?'"},
        MarkerCase{"SELECT /* ?", 0, "SELECT /* ?"},
        MarkerCase{"/*/ ?", 0, "/*/ ?"},
        MarkerCase{"SELECT 'open ?", 0, "SELECT 'open ?"},
        MarkerCase{"SELECT '\xC3\xA9?' , ?", 1, "SELECT '\xC3\xA9?' , '?'"},
        MarkerCase{"SELECT ? /", 1, "SELECT '?' /"},
        MarkerCase{"SELECT `a``?` , ?", 1, "SELECT `a``?` , '?'"}));

}  // namespace
}  // namespace quorvantel_sql_kernel::statement::params
