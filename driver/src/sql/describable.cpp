#include <cctype>
#include <limits>
#include <vector>

#include "sql/parameter_marker_scanner_internal.h"
#include "sql/sql_text.h"

namespace quorvantel::odbc {
namespace {

constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A UTF-8 byte-order mark, which some editors put before a statement's first keyword.
bool IsByteOrderMarkAt(const std::string& text, size_t pos) { return text.compare(pos, 3, "\xEF\xBB\xBF") == 0; }

// White space (a byte-order mark counts as white space), "--" comments to the next line feed and
// nesting "/* */" comments.
size_t SkipWhitespaceAndComments(const std::string& text, size_t start) {
  const size_t n = text.size();
  size_t pos = start;
  if (pos >= n) return pos;
  while (true) {
    while (pos < n && (IsSpace(text[pos]) || IsByteOrderMarkAt(text, pos))) pos += IsSpace(text[pos]) ? 1 : 3;
    if (n - pos < 2) return pos;
    if (text[pos] == '-' && text[pos + 1] == '-') {
      const size_t lf = text.find('\n', pos + 2);
      if (lf == std::string::npos) return n;
      pos = lf;
      continue;
    }
    if (text[pos] == '/' && text[pos + 1] == '*') {
      pos += 2;
      int depth = 1;
      while (depth > 0 && n - pos >= 2) {
        if (text[pos] == '/' && text[pos + 1] == '*') {
          ++depth;
          pos += 2;
        } else if (text[pos] == '*' && text[pos + 1] == '/') {
          --depth;
          pos += 2;
        } else {
          ++pos;
        }
      }
      if (depth > 0) return n;
      continue;
    }
    return pos;
  }
}

bool MatchLetters(const std::string& text, size_t pos, std::string_view keyword) {
  if (pos > text.size() || text.size() - pos < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (Upper(text[pos + i]) != keyword[i]) return false;
  }
  return true;
}

bool MatchKeyword(const std::string& text, size_t pos, std::string_view keyword) {
  if (!MatchLetters(text, pos, keyword)) return false;
  const size_t end = pos + keyword.size();
  return end == text.size() || !IsWordByte(text[end]);
}

// White space, comments and opening parentheses before the first keyword.
size_t SkipLeadingRun(const std::string& text, size_t pos) {
  while (true) {
    pos = SkipWhitespaceAndComments(text, pos);
    if (pos >= text.size() || text[pos] != '(') return pos;
    ++pos;
  }
}

// Position just after the ")" matching the "(" at pos, or kNotFound. The positions of the commas
// directly inside these parentheses go to top_level_commas when it is given.
size_t FindClosingParen(const std::string& text, size_t pos, std::vector<size_t>* top_level_commas = nullptr) {
  const size_t n = text.size();
  if (pos == kNotFound || pos >= n || text[pos] != '(') return kNotFound;
  enum class State { kNormal, kQuoted, kLineComment, kBlockComment };
  State state = State::kNormal;
  char quote = 0;
  int depth = 0;
  int comment_depth = 0;
  for (size_t i = pos; i < n; ++i) {
    const char c = text[i];
    const char next = i + 1 < n ? text[i + 1] : '\0';
    switch (state) {
      case State::kNormal:
        if (c == '`' || c == '\'' || c == '"') {
          state = State::kQuoted;
          quote = c;
        } else if (c == '-' && next == '-') {
          state = State::kLineComment;
          ++i;
        } else if (c == '/' && next == '*') {
          state = State::kBlockComment;
          comment_depth = 1;
          ++i;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (--depth == 0) return i + 1;
        } else if (c == ',' && depth == 1 && top_level_commas != nullptr) {
          top_level_commas->push_back(i);
        }
        break;
      case State::kQuoted:
        if (c == '\\' && next != '\0') {
          ++i;
        } else if (c == quote) {
          if (next == quote) {
            ++i;
          } else {
            state = State::kNormal;
          }
        }
        break;
      case State::kLineComment:
        if (c == '\n') state = State::kNormal;
        break;
      case State::kBlockComment:
        if (c == '/' && next == '*') {
          ++comment_depth;
          ++i;
        } else if (c == '*' && next == '/') {
          ++i;
          if (--comment_depth == 0) state = State::kNormal;
        }
        break;
    }
  }
  return kNotFound;
}

bool IsDmlKeywordAt(const std::string& text, size_t pos) {
  return MatchKeyword(text, pos, "INSERT") || MatchKeyword(text, pos, "UPDATE") ||
         MatchKeyword(text, pos, "DELETE") || MatchKeyword(text, pos, "MERGE");
}

// Position after a common table expression's name, or kNotFound.
size_t SkipCteName(const std::string& text, size_t pos) {
  const size_t n = text.size();
  const char first = text[pos];
  if (first == '"' || first == '`') {
    size_t j = pos + 1;
    while (j < n) {
      if (text[j] == first) {
        if (j + 1 < n && text[j + 1] == first) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return kNotFound;
  }
  size_t j = pos;
  while (j < n && !IsSpace(text[j]) && text[j] != '(' && text[j] != ')' && text[j] != ',') ++j;
  return j == pos ? kNotFound : j;
}

// After "AS" at p: an optional "[NOT] MATERIALIZED", then the parenthesised body; returns the
// position after it, or kNotFound.
size_t SkipCteBody(const std::string& text, size_t p) {
  size_t q = SkipWhitespaceAndComments(text, p + 2);
  if (MatchKeyword(text, q, "NOT")) {
    q = SkipWhitespaceAndComments(text, q + 3);
    if (!MatchKeyword(text, q, "MATERIALIZED")) return kNotFound;
  }
  if (MatchKeyword(text, q, "MATERIALIZED")) q = SkipWhitespaceAndComments(text, q + 12);
  if (q >= text.size() || text[q] != '(') return kNotFound;
  const size_t close = FindClosingParen(text, q);
  return close == kNotFound ? kNotFound : SkipWhitespaceAndComments(text, close);
}

// Position after the quoted text opening at pos (apostrophes, double quotes or backticks; a doubled
// quote character stays inside and a backslash escapes the next byte, as FindClosingParen reads
// them), or the end of the text when it does not close.
size_t SkipQuoted(const std::string& text, size_t pos) {
  const char quote = text[pos];
  for (size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return text.size();
}

// Whether the FROM-first text whose FROM is at pos inserts what it reads ("FROM src INSERT INTO t
// SELECT ..."). Its FROM clause (relations, joins and their conditions) ends at its first body: a
// query's SELECT, or INSERT followed by INTO or OVERWRITE. Quoted names, literals, comments and
// parenthesised parts are stepped over, and a word that merely spells "insert" (a table, an alias,
// a column) is no body.
bool FromClauseFeedsInsert(const std::string& text, size_t pos) {
  const size_t n = text.size();
  pos += 4;
  while ((pos = SkipWhitespaceAndComments(text, pos)) < n) {
    const char c = text[pos];
    if (c == '\'' || c == '"' || c == '`') {
      pos = SkipQuoted(text, pos);
    } else if (c == '(') {
      pos = FindClosingParen(text, pos);
      if (pos == kNotFound) return false;
    } else if (IsWordByte(c)) {
      if (MatchKeyword(text, pos, "SELECT")) return false;
      if (MatchKeyword(text, pos, "INSERT")) {
        const size_t next = SkipWhitespaceAndComments(text, pos + 6);
        if (MatchKeyword(text, next, "INTO") || MatchKeyword(text, next, "OVERWRITE")) return true;
      }
      while (pos < n && IsWordByte(text[pos])) ++pos;
    } else {
      ++pos;
    }
  }
  return false;
}

// DML by its first keyword at pos.
bool StartsDml(const std::string& text, size_t pos) {
  if (IsDmlKeywordAt(text, pos)) return true;
  return MatchKeyword(text, pos, "FROM") && FromClauseFeedsInsert(text, pos);
}

bool IsDmlAt(const std::string& text, size_t start) {
  const size_t n = text.size();
  size_t pos = start;
  if (pos < n) pos = SkipLeadingRun(text, pos);
  if (StartsDml(text, pos)) return true;
  if (!MatchKeyword(text, pos, "WITH")) return false;
  pos = SkipWhitespaceAndComments(text, pos + 4);
  if (MatchKeyword(text, pos, "RECURSIVE")) pos = SkipWhitespaceAndComments(text, pos + 9);
  while (true) {
    if (pos >= n) return false;
    const size_t name_end = SkipCteName(text, pos);
    if (name_end == kNotFound) return false;
    size_t p = SkipWhitespaceAndComments(text, name_end);
    if (MatchKeyword(text, p, "AS")) {
      p = SkipCteBody(text, p);
      if (p == kNotFound) return false;
    } else {
      if (p >= n || text[p] != '(') return false;
      const size_t close = FindClosingParen(text, p);
      if (close == kNotFound) return false;
      p = SkipWhitespaceAndComments(text, close);
      if (MatchKeyword(text, p, "AS")) {
        p = SkipCteBody(text, p);
        if (p == kNotFound) return false;
      } else if (p < n && text[p] == '(') {
        const size_t body_close = FindClosingParen(text, p);
        if (body_close == kNotFound) return false;
        p = SkipWhitespaceAndComments(text, body_close);
      }
    }
    if (p < n && text[p] == ',') {
      pos = SkipWhitespaceAndComments(text, p + 1);
      if (pos >= n) return false;
      continue;
    }
    return StartsDml(text, SkipLeadingRun(text, p));
  }
}

size_t SkipSpaces(const std::string& text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

// Digits at pos into out; false when there is none or the value leaves the 32-bit range.
bool ParseDigits(const std::string& text, size_t& pos, int32_t& out) {
  const size_t start = pos;
  int64_t value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
    value = value * 10 + (text[pos] - '0');
    if (value > std::numeric_limits<int32_t>::max()) return false;
    ++pos;
  }
  out = static_cast<int32_t>(value);
  return pos > start;
}

// Position after one name part at pos (a word, or a backquoted or double-quoted name with doubled
// quotes inside), or kNotFound.
size_t SkipNamePart(const std::string& text, size_t pos) {
  const size_t n = text.size();
  if (pos >= n) return kNotFound;
  const char first = text[pos];
  if (first == '`' || first == '"') {
    for (size_t j = pos + 1; j < n; ++j) {
      if (text[j] != first) continue;
      if (j + 1 < n && text[j + 1] == first) {
        ++j;
        continue;
      }
      return j + 1;
    }
    return kNotFound;
  }
  size_t j = pos;
  while (j < n && IsWordByte(text[j])) ++j;
  return j == pos ? kNotFound : j;
}

// Position after a dotted name at pos, or kNotFound.
size_t SkipQualifiedName(const std::string& text, size_t pos) {
  size_t end = SkipNamePart(text, pos);
  while (end != kNotFound && end < text.size() && text[end] == '.') end = SkipNamePart(text, end + 1);
  return end;
}

// The [begin, end) ranges of the comma-separated items inside the parentheses opening at pos, and
// the position after the closing one; false when they do not close.
bool SplitParenthesised(const std::string& text, size_t pos, std::vector<std::pair<size_t, size_t>>& items,
                        size_t& after) {
  std::vector<size_t> commas;
  after = FindClosingParen(text, pos, &commas);
  if (after == kNotFound) return false;
  size_t begin = pos + 1;
  for (size_t comma : commas) {
    items.emplace_back(begin, comma);
    begin = comma + 1;
  }
  items.emplace_back(begin, after - 1);
  return true;
}

}  // namespace

namespace describable {

std::optional<InsertValuesTarget> ParseInsertValuesTarget(const std::string& text) {
  size_t pos = SkipWhitespaceAndComments(text, 0);
  if (!MatchKeyword(text, pos, "INSERT")) return std::nullopt;
  pos = SkipWhitespaceAndComments(text, pos + 6);
  if (MatchKeyword(text, pos, "INTO")) {
    pos = SkipWhitespaceAndComments(text, pos + 4);
  } else if (MatchKeyword(text, pos, "OVERWRITE")) {
    pos = SkipWhitespaceAndComments(text, pos + 9);
  } else {
    return std::nullopt;
  }
  if (MatchKeyword(text, pos, "TABLE")) pos = SkipWhitespaceAndComments(text, pos + 5);
  const size_t name_end = SkipQualifiedName(text, pos);
  if (name_end == kNotFound) return std::nullopt;
  InsertValuesTarget target;
  target.table = text.substr(pos, name_end - pos);
  pos = SkipWhitespaceAndComments(text, name_end);

  if (pos < text.size() && text[pos] == '(') {
    std::vector<std::pair<size_t, size_t>> items;
    if (!SplitParenthesised(text, pos, items, pos)) return std::nullopt;
    for (const auto& [begin, end] : items) {
      const size_t start = SkipWhitespaceAndComments(text, begin);
      const size_t stop = SkipQualifiedName(text, start);
      if (stop == kNotFound || stop > end || SkipWhitespaceAndComments(text, stop) < end) return std::nullopt;
      target.columns.push_back(text.substr(start, stop - start));
    }
    pos = SkipWhitespaceAndComments(text, pos);
  }
  if (!MatchKeyword(text, pos, "VALUES")) return std::nullopt;
  pos = SkipWhitespaceAndComments(text, pos + 6);

  // The marker that stands alone as each value of each row, with its column.
  std::vector<std::pair<size_t, size_t>> lone_markers;  // (marker position, column index)
  while (pos < text.size() && text[pos] == '(') {
    std::vector<std::pair<size_t, size_t>> items;
    if (!SplitParenthesised(text, pos, items, pos)) return std::nullopt;
    for (size_t column = 0; column < items.size(); ++column) {
      const auto [begin, end] = items[column];
      const size_t start = SkipWhitespaceAndComments(text, begin);
      if (start < end && text[start] == '?' && SkipWhitespaceAndComments(text, start + 1) >= end) {
        lone_markers.emplace_back(start, column);
      }
    }
    pos = SkipWhitespaceAndComments(text, pos);
    if (pos >= text.size() || text[pos] != ',') break;
    pos = SkipWhitespaceAndComments(text, pos + 1);
  }
  if (lone_markers.empty()) return std::nullopt;

  size_t next_lone = 0;
  sql_internal::ScanParameterMarkers(text, [&](size_t marker) {
    std::optional<size_t> column;
    if (next_lone < lone_markers.size() && lone_markers[next_lone].first == marker) {
      column = lone_markers[next_lone++].second;
      if (!target.columns.empty() && *column >= target.columns.size()) column.reset();
    }
    target.marker_columns.push_back(column);
  });
  return target;
}

std::string StripLeadingCommentsAndWhitespace(const std::string& text) {
  const size_t pos = SkipWhitespaceAndComments(text, 0);
  return pos >= text.size() ? std::string() : text.substr(pos);
}

bool IsDescribableQuery(const std::string& text) {
  const std::string s = StripLeadingCommentsAndWhitespace(text);
  size_t pos = 0;
  if (!s.empty()) pos = SkipLeadingRun(s, pos);
  if (MatchLetters(s, pos, "SELECT")) return true;
  if (MatchKeyword(s, pos, "WITH")) return !IsDmlAt(s, pos);
  if (MatchLetters(s, pos, "VALUES")) return true;
  if (MatchLetters(s, pos, "FROM")) {
    const size_t p = SkipSpaces(s, pos + 4);
    return p < s.size() && s[p] == '(' && !IsDmlAt(s, pos);
  }
  return false;
}

bool IsQueryStatement(const std::string& text) {
  if (IsDescribableQuery(text)) return true;
  const std::string s = StripLeadingCommentsAndWhitespace(text);
  const size_t pos = s.empty() ? 0 : SkipLeadingRun(s, 0);
  for (std::string_view keyword : {"EXPLAIN", "DESCRIBE", "DESC", "SHOW", "SUMMARIZE", "TABLE"}) {
    if (MatchKeyword(s, pos, keyword)) return true;
  }
  return MatchKeyword(s, pos, "FROM") && !IsDmlAt(s, pos);
}

bool IsDmlStatement(const std::string& text) { return IsDmlAt(StripLeadingCommentsAndWhitespace(text), 0); }

std::string SurroundPlaceholdersWithQuotes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t copied = 0;
  sql_internal::ScanParameterMarkers(text, [&](size_t marker) {
    out.append(text, copied, marker - copied);
    out.append("'?'");
    copied = marker + 1;
  });
  out.append(text, copied, std::string::npos);
  return out;
}

std::optional<std::pair<int32_t, int32_t>> ParseDecimalPrecisionScale(const std::string& type_text) {
  size_t pos = SkipSpaces(type_text, 0);
  if (!MatchLetters(type_text, pos, "DECIMAL")) return std::nullopt;
  pos = SkipSpaces(type_text, pos + 7);
  if (pos >= type_text.size() || type_text[pos] != '(') return std::nullopt;
  pos = SkipSpaces(type_text, pos + 1);
  int32_t precision = 0;
  if (!ParseDigits(type_text, pos, precision)) return std::nullopt;
  pos = SkipSpaces(type_text, pos);
  if (pos >= type_text.size() || type_text[pos] != ',') return std::nullopt;
  pos = SkipSpaces(type_text, pos + 1);
  int32_t scale = 0;
  if (!ParseDigits(type_text, pos, scale)) return std::nullopt;
  pos = SkipSpaces(type_text, pos);
  if (pos >= type_text.size() || type_text[pos] != ')') return std::nullopt;
  pos = SkipSpaces(type_text, pos + 1);
  if (pos != type_text.size()) return std::nullopt;
  return std::make_pair(precision, scale);
}

}  // namespace describable

uint64_t CountParameterMarkers(const std::string& sql) {
  uint64_t count = 0;
  sql_internal::ScanParameterMarkers(sql, [&](size_t) { ++count; });
  return count;
}

}  // namespace quorvantel::odbc
