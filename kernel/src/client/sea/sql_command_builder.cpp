/*
 * Turns catalog-browsing arguments into SQL text: SHOW commands for most listings, and SELECTs
 * over information_schema for procedures and their parameters. Caller text enters a statement in
 * one of three forms: names are quoted with backticks, patterns for SHOW are translated to its `*`
 * and `.` wildcards, and patterns for the SELECTs keep `%` and `_` and are escaped for a string
 * literal. The with_ methods store patterns already translated, so the show_ methods append them
 * unchanged. An absent argument drops its clause or falls back to a wider or default scope,
 * whereas an empty string counts as given.
 */
#include "client/sea/sql_command_builder.h"

namespace quorvantel_sql_kernel::metadata::sql {

namespace {

std::optional<std::string> show_form(OptionalText pattern) {
  if (!pattern) return std::nullopt;
  return SqlCommandBuilder::like_to_show_pattern(*pattern);
}

// Expects a pattern that like_to_show_pattern has already translated, since its quotes are not
// doubled again here. `clause` brings its own leading space: " SCHEMA" with `a*` appends " SCHEMA
// LIKE 'a*'", and an empty clause appends a bare LIKE.
void append_like(std::string& sql, std::string_view clause, const std::optional<std::string>& show_pattern) {
  if (!show_pattern) return;
  sql += clause;
  sql += " LIKE '";
  sql += *show_pattern;
  sql += '\'';
}

// Starts with AND, so the statement must already have a WHERE condition. `column` goes in unquoted
// and has to be fixed text from this code, never caller input.
void append_literal_like(std::string& sql, std::string_view column, OptionalText pattern) {
  if (!pattern) return;
  sql += " AND ";
  sql += column;
  sql += " LIKE '";
  sql += SqlCommandBuilder::escape_like_literal(*pattern);
  sql += '\'';
}

std::string in_catalog_or_all(std::string_view verb, OptionalText catalog) {
  std::string sql(verb);
  if (catalog) {
    sql += " IN CATALOG ";
    sql += SqlCommandBuilder::quote_identifier(*catalog);
  } else {
    sql += " IN ALL CATALOGS";
  }
  return sql;
}

// The three names are exact identifiers, not patterns, so a `%` in one of them is quoted like any
// other character.
std::string keys_statement(std::string_view verb, std::string_view catalog, std::string_view schema,
                           std::string_view table) {
  std::string sql(verb);
  sql += " IN CATALOG ";
  sql += SqlCommandBuilder::quote_identifier(catalog);
  sql += " IN SCHEMA ";
  sql += SqlCommandBuilder::quote_identifier(schema);
  sql += " IN TABLE ";
  sql += SqlCommandBuilder::quote_identifier(table);
  return sql;
}

}  // namespace

// The with_ methods need an expiring builder and pass it on by move, which lets them be chained on
// a temporary. The catalog is stored raw and quoted when a statement is written.
SqlCommandBuilder SqlCommandBuilder::with_catalog(OptionalText catalog) && {
  catalog_ = catalog ? std::optional<std::string>(*catalog) : std::nullopt;
  return std::move(*this);
}

SqlCommandBuilder SqlCommandBuilder::with_schema_pattern(OptionalText pattern) && {
  // Translated once, here. Translating the stored form again would change it, for instance by
  // doubling its quotes a second time.
  schema_pattern_ = show_form(pattern);
  return std::move(*this);
}

SqlCommandBuilder SqlCommandBuilder::with_table_pattern(OptionalText pattern) && {
  table_pattern_ = show_form(pattern);
  return std::move(*this);
}

SqlCommandBuilder SqlCommandBuilder::with_column_pattern(OptionalText pattern) && {
  column_pattern_ = show_form(pattern);
  return std::move(*this);
}

std::string SqlCommandBuilder::show_catalogs() { return "SHOW CATALOGS"; }

std::string SqlCommandBuilder::show_schemas() const {
  std::string sql = "SHOW SCHEMAS IN ";
  sql += catalog_ ? quote_identifier(*catalog_) : std::string("ALL CATALOGS");
  append_like(sql, "", schema_pattern_);
  return sql;
}

std::string SqlCommandBuilder::show_tables() const {
  std::string sql = in_catalog_or_all("SHOW TABLES", catalog_ ? OptionalText(*catalog_) : std::nullopt);
  append_like(sql, " SCHEMA", schema_pattern_);
  append_like(sql, "", table_pattern_);
  return sql;
}

// The catalog comes from the argument; one stored through with_catalog has no effect here, unlike
// in show_schemas and show_tables. The three patterns do come from the builder.
std::string SqlCommandBuilder::show_columns(OptionalText catalog) const {
  std::string sql = in_catalog_or_all("SHOW COLUMNS", catalog);
  append_like(sql, " SCHEMA", schema_pattern_);
  append_like(sql, " TABLE", table_pattern_);
  append_like(sql, "", column_pattern_);
  return sql;
}

std::string SqlCommandBuilder::show_functions(OptionalText catalog, OptionalText schema_pattern,
                                              OptionalText function_pattern) {
  std::string sql = "SHOW FUNCTIONS IN CATALOG ";
  // Without a catalog this falls back to one named catalog, where the other SHOW listings widen to
  // all catalogs.
  sql += quote_identifier(catalog.value_or("legacy_metastore"));
  append_like(sql, " SCHEMA", show_form(schema_pattern));
  // The LIKE clause is always written: an absent pattern becomes `%`, which translates to `*` and
  // matches every function.
  append_like(sql, "", like_to_show_pattern(function_pattern.value_or("%")));
  return sql;
}

std::string SqlCommandBuilder::show_keys(std::string_view catalog, std::string_view schema, std::string_view table) {
  return keys_statement("SHOW KEYS", catalog, schema, table);
}

std::string SqlCommandBuilder::show_foreign_keys(std::string_view catalog, std::string_view schema,
                                                 std::string_view table) {
  return keys_statement("SHOW FOREIGN KEYS", catalog, schema, table);
}

std::string SqlCommandBuilder::procedures_query(OptionalText catalog, OptionalText schema_pattern,
                                                OptionalText procedure_pattern) {
  std::string sql = "SELECT routine_catalog, routine_schema, routine_name, comment, specific_name FROM ";
  sql += information_schema_catalog(catalog);
  // This fixed condition also gives the optional AND clauses below something to attach to.
  sql += ".information_schema.routines WHERE routine_type = 'PROCEDURE'";
  append_literal_like(sql, "routine_schema", schema_pattern);
  append_literal_like(sql, "routine_name", procedure_pattern);
  sql += " ORDER BY routine_catalog, routine_schema, routine_name";
  return sql;
}

std::string SqlCommandBuilder::procedure_columns_query(OptionalText catalog, OptionalText schema_pattern,
                                                       OptionalText procedure_pattern, OptionalText column_pattern) {
  // Both views have to come from the same catalog, so the prefix is worked out once and used
  // twice.
  const std::string views = information_schema_catalog(catalog);
  std::string sql =
      "SELECT p.specific_catalog, p.specific_schema, p.specific_name, p.parameter_name, p.parameter_mode, "
      "p.is_result, p.data_type, p.numeric_precision, p.numeric_scale, p.character_octet_length, "
      "p.ordinal_position, p.comment FROM ";
  sql += views;
  sql += ".information_schema.parameters p JOIN ";
  sql += views;
  // The join supplies routine_type, which limits the rows to parameters of procedures. It compares
  // catalog, schema and specific name together, because the same name can occur in several
  // schemas.
  sql +=
      ".information_schema.routines r ON p.specific_catalog = r.specific_catalog AND p.specific_schema = "
      "r.specific_schema AND p.specific_name = r.specific_name WHERE r.routine_type = 'PROCEDURE'";
  // The `p.` prefix is needed because both joined views have specific_schema and specific_name
  // columns.
  append_literal_like(sql, "p.specific_schema", schema_pattern);
  append_literal_like(sql, "p.specific_name", procedure_pattern);
  append_literal_like(sql, "p.parameter_name", column_pattern);
  // Ordering by position last keeps the parameters of one procedure together and in sequence.
  sql += " ORDER BY p.specific_catalog, p.specific_schema, p.specific_name, p.ordinal_position";
  return sql;
}

std::string SqlCommandBuilder::information_schema_catalog(OptionalText catalog) {
  return catalog ? quote_identifier(*catalog) : std::string("system");
}

std::string SqlCommandBuilder::quote_identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '`';
  for (char c : name) {
    // A backtick inside the name is doubled so that it cannot end the identifier early: a`b
    // becomes `a``b`.
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

// Walks bytes: every character with a meaning here is ASCII, and no byte of a multi-byte UTF-8
// character is, so the walk treats each character as a whole.
std::string SqlCommandBuilder::like_to_show_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool escaped = false;
  for (char c : pattern) {
    // The previous character was a backslash, so this one is literal and loses its wildcard
    // meaning. `my\_tab%` becomes `my_tab*`: the escaped underscore stays as it is, while the bare
    // percent sign is translated. An escaped backslash stays doubled, and a quote is doubled
    // whether escaped or not, because the result is placed between single quotes.
    if (escaped) {
      escaped = false;
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\'') {
        out += "''";
      } else {
        out += c;
      }
      continue;
    }
    switch (c) {
      case '\\': escaped = true; break;
      case '%': out += '*'; break;
      case '_': out += '.'; break;
      case '\'': out += "''"; break;
      default: out += c;
    }
  }
  return out;  // a trailing lone backslash is dropped
}

// Doubles backslashes and quotes but leaves `%` and `_` alone, so they still work as wildcards in
// LIKE. `a\_b` becomes `a\\_b`, where the doubled backslash stands for a single one inside the
// literal and LIKE still sees an escaped underscore.
std::string SqlCommandBuilder::escape_like_literal(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 2);
  for (char c : pattern) {
    if (c == '\\' || c == '\'') out += c;
    out += c;
  }
  return out;
}

std::string SqlCommandBuilder::strip_jdbc_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the backslash and keeps whatever follows, even another backslash: `my\_t` gives
    // `my_t`, and two backslashes give one. A lone backslash at the end has nothing to escape and
    // is kept, unlike in like_to_show_pattern.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

bool SqlCommandBuilder::pattern_matches_all(std::string_view text) {
  // True for `%` and `%%`, false for `_%`. Empty text is false as well: as a pattern it matches
  // just the empty string.
  return !text.empty() && text.find_first_not_of('%') == std::string_view::npos;
}

// Looks for a wildcard that is not escaped: `a_b` is true and `a\_b` is false. In `\\%` the first
// backslash escapes the second, so the percent sign counts and the answer is true.
bool SqlCommandBuilder::pattern_has_wildcards(std::string_view text) {
  bool escaped = false;
  for (char c : text) {
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '%' || c == '_') {
      return true;
    }
  }
  return false;
}

}  // namespace quorvantel_sql_kernel::metadata::sql
