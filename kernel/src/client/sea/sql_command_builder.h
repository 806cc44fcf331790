#pragma once
// The SQL text of the catalog queries (SHOW commands and information_schema SELECTs) and the pattern
// utilities that go with them. Pure text work: nothing here talks to the warehouse or fails.
//
// Caller text reaches a statement only in one of three forms, so no name or pattern can end a
// quoted name or literal early or add SQL of its own:
//   quote_identifier   a name in backticks, inner backticks doubled;
//   like_to_show_pattern  an ODBC LIKE pattern in the SHOW syntax ("*" any run, "." one character),
//                      single quotes doubled, backslashes only in pairs;
//   escape_like_literal   an ODBC LIKE pattern for a LIKE literal: backslashes doubled, then quotes
//                      doubled, so the warehouse reads back exactly the pattern.

#include <optional>
#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::metadata::sql {

using OptionalText = std::optional<std::string_view>;

class SqlCommandBuilder {
 public:
  SqlCommandBuilder() = default;

  // The setters take raw ODBC LIKE patterns and store their SHOW form: each pattern is converted
  // exactly once, here (an absent pattern clears the field).
  SqlCommandBuilder with_catalog(OptionalText catalog) &&;
  SqlCommandBuilder with_schema_pattern(OptionalText pattern) &&;
  SqlCommandBuilder with_table_pattern(OptionalText pattern) &&;
  SqlCommandBuilder with_column_pattern(OptionalText pattern) &&;

  static std::string show_catalogs();
  std::string show_schemas() const;
  std::string show_tables() const;
  // Uses the catalog argument, never the builder's own catalog.
  std::string show_columns(OptionalText catalog) const;

  // The function patterns are raw ODBC patterns, converted here.
  static std::string show_functions(OptionalText catalog, OptionalText schema_pattern, OptionalText function_pattern);
  static std::string show_keys(std::string_view catalog, std::string_view schema, std::string_view table);
  static std::string show_foreign_keys(std::string_view catalog, std::string_view schema, std::string_view table);
  static std::string procedures_query(OptionalText catalog, OptionalText schema_pattern, OptionalText procedure_pattern);
  static std::string procedure_columns_query(OptionalText catalog, OptionalText schema_pattern,
                                             OptionalText procedure_pattern, OptionalText column_pattern);
  // The quoted catalog, or the bare word system (whose views span every catalog).
  static std::string information_schema_catalog(OptionalText catalog);

  static std::string quote_identifier(std::string_view name);
  static std::string like_to_show_pattern(std::string_view pattern);
  static std::string escape_like_literal(std::string_view pattern);

  // A backslash and the character after it become that character; a trailing lone backslash stays.
  static std::string strip_jdbc_escapes(std::string_view text);
  // Non-empty and made only of "%".
  static bool pattern_matches_all(std::string_view text);
  // Holds a "%" or "_" not escaped by a backslash.
  static bool pattern_has_wildcards(std::string_view text);

 private:
  std::optional<std::string> catalog_;
  std::optional<std::string> schema_pattern_;  // SHOW form
  std::optional<std::string> table_pattern_;   // SHOW form
  std::optional<std::string> column_pattern_;  // SHOW form
};

}  // namespace quorvantel_sql_kernel::metadata::sql
