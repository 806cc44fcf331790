#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Stateless scanners over SQL text. None of them parses SQL: each looks only at leading tokens, quotes,
// comments and parentheses, and text of an unexpected shape gets the neutral answer. A byte-order
// mark before the first keyword is skipped as white space.
namespace quorvantel::odbc {

// The text between the braces of a text that is exactly one ODBC call escape ("{call p(...)}"),
// with "()" added after a bare procedure name; any other text comes back unchanged.
std::string TranslateCallEscape(const std::string& sql);

// Number of "?" parameter markers outside quotes and comments.
uint64_t CountParameterMarkers(const std::string& sql);

namespace describable {

std::string StripLeadingCommentsAndWhitespace(const std::string& text);

// Whether the text is a query that "DESCRIBE QUERY" can describe before execution.
bool IsDescribableQuery(const std::string& text);

// Whether the text is a query, one that answers with rows, by its leading keywords: what
// IsDescribableQuery takes, and EXPLAIN, DESCRIBE (DESC), SHOW, SUMMARIZE, TABLE and FROM-first
// texts. DML never is one. A statement that answers with rows only by what follows its first
// keywords (INSERT ... RETURNING, a procedure call) is not seen here.
bool IsQueryStatement(const std::string& text);

// Whether the text is INSERT, UPDATE, DELETE or MERGE, also behind a WITH clause, or a FROM-first
// text whose FROM clause is followed by INSERT INTO|OVERWRITE. Keywords count only where the
// statement's shape puts them, never as a name, an alias or quoted text elsewhere.
bool IsDmlStatement(const std::string& text);

// Every parameter marker outside quotes and comments becomes the literal '?'.
std::string SurroundPlaceholdersWithQuotes(const std::string& text);

// The target of an INSERT ... VALUES text, so that its parameter markers can be described by the
// columns they fill.
struct InsertValuesTarget {
  std::string table;                 // the table name as written, qualified and quoted as it is
  std::vector<std::string> columns;  // the column list as written; empty: every column in table order
  // One entry per parameter marker of the text, in order: the index of the target column (into
  // `columns`, or into the table's columns without a list) when the marker is a row's whole value;
  // empty for a marker inside an expression or outside the rows.
  std::vector<std::optional<size_t>> marker_columns;
};

// The target of "INSERT INTO|OVERWRITE [TABLE] name [(columns)] VALUES (...)[, (...)]" with at
// least one marker standing alone as a value; no value for any other text.
std::optional<InsertValuesTarget> ParseInsertValuesTarget(const std::string& text);

// (precision, scale) of a "DECIMAL(p,s)" type text; no value for any other text or on overflow.
std::optional<std::pair<int32_t, int32_t>> ParseDecimalPrecisionScale(const std::string& type_text);

}  // namespace describable
}  // namespace quorvantel::odbc
