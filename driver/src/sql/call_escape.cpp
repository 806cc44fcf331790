/*
 * Unwraps a text that consists of one ODBC call escape and returns what stands between its braces.
 * TranslateCallEscape finds the opening brace, the CALL keyword and the name, then scans quotes,
 * comments and nested braces up to the matching close. SkipInsignificantText moves it between
 * these tokens and past embedded comments. A mismatch on the way returns the input unchanged.
 */
#include <cctype>
#include <limits>

#include "sql/sql_text.h"

namespace quorvantel::odbc {
namespace {

constexpr size_t kNotFound = std::numeric_limits<size_t>::max();

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// White space and comments ("--" to the next CR or LF, continued by a backslash before the LF;
// nesting "/* */"). kNotFound when a block comment is left open.
size_t SkipInsignificantText(const std::string& text, size_t start) {
  const size_t n = text.size();
  size_t pos = start;
  while (true) {
    while (pos < n && IsSpace(text[pos])) ++pos;
    if (pos >= n) return pos;
    if (pos + 1 < n && text[pos] == '-' && text[pos + 1] == '-') {
      pos += 2;
      while (pos < n && text[pos] != '\r' && text[pos] != '\n') {
        if (text[pos] == '\\' && pos + 1 < n && text[pos + 1] == '\n') {
          pos += 2;
        } else {
          ++pos;
        }
      }
      continue;
    }
    if (pos + 1 < n && text[pos] == '/' && text[pos + 1] == '*') {
      pos += 2;
      int depth = 1;
      while (pos < n && depth > 0) {
        if (pos + 1 < n && text[pos] == '/' && text[pos + 1] == '*') {
          ++depth;
          pos += 2;
        } else if (pos + 1 < n && text[pos] == '*' && text[pos + 1] == '/') {
          --depth;
          pos += 2;
        } else {
          ++pos;
        }
      }
      if (depth > 0) return kNotFound;
      continue;
    }
    return pos;
  }
}

bool MatchCall(const std::string& text, size_t pos) {
  static constexpr char kCall[] = "CALL";
  // pos must not exceed the text's size, or this unsigned subtraction wraps.
  if (text.size() - pos < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[pos + i])) != kCall[i]) return false;
  }
  return true;
}

bool IsRawPrefix(const std::string& text, size_t quote_pos) {
  if (quote_pos == 0) return false;
  const char r = text[quote_pos - 1];
  if (r != 'r' && r != 'R') return false;
  // An r that opens the text is a prefix; otherwise the byte before it must not belong to a word,
  // so the quote in bar'x' is not raw.
  if (quote_pos < 2) return true;
  const char before = text[quote_pos - 2];
  return !(std::isalnum(static_cast<unsigned char>(before)) != 0 || before == '_');
}

}  // namespace

std::string TranslateCallEscape(const std::string& sql) {
  const size_t len = sql.size();
  const size_t open = SkipInsignificantText(sql, 0);
  if (open == kNotFound || open >= len || sql[open] != '{') return sql;
  const size_t keyword = SkipInsignificantText(sql, open + 1);
  if (keyword == kNotFound || keyword >= len || !MatchCall(sql, keyword)) return sql;
  const size_t name = SkipInsignificantText(sql, keyword + 4);
  // White space or a comment must separate the keyword from the name, so {callp()} comes back
  // unchanged.
  if (name == kNotFound || name == keyword + 4 || name >= len) return sql;

  char quote = 0;
  bool raw = false;
  int depth = 0;
  bool paren_seen = false;
  // End of the last non-space byte outside comments, so that added parentheses directly follow a
  // bare name instead of trailing white space or a comment.
  size_t end_marker = name;
  size_t close = kNotFound;
  size_t i = name;
  while (i < len) {
    const char c = sql[i];
    const char next = i + 1 < len ? sql[i + 1] : '\0';
    if (quote != 0) {
      if (c == '\\' && next != '\0' && quote != '`' && !raw) {
        i += 2;
        end_marker = i;
        continue;
      }
      if (c == quote) quote = 0;
      if (!IsSpace(c)) end_marker = i + 1;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      raw = IsRawPrefix(sql, i);
      end_marker = i + 1;
      ++i;
      continue;
    }
    if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
      const size_t after = SkipInsignificantText(sql, i);
      if (after == kNotFound || after >= len) return sql;
      i = after;
      continue;
    }
    if (c == '(') {
      paren_seen = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Inner braces such as {d '...'} stay in the result; only a closing brace at depth 0 ends
      // the call.
      if (depth == 0) {
        close = i;
        break;
      }
      --depth;
    }
    if (!IsSpace(c)) end_marker = i + 1;
    ++i;
  }
  if (close == kNotFound) return sql;

  size_t tail = SkipInsignificantText(sql, close + 1);
  if (tail != kNotFound && tail < len && sql[tail] == ';') tail = SkipInsignificantText(sql, tail + 1);
  // An unclosed trailing comment gives kNotFound, which differs from len too, so it is rejected
  // like other trailing text.
  if (tail != len) return sql;

  std::string result = sql.substr(open + 1, close - open - 1);
  // For "{call p }" open is 0, end_marker 7 and close 8: the substring is "call p " and inserting
  // at 7 - 0 - 1 = 6 yields "call p() ".
  if (!paren_seen && end_marker > name) result.insert(end_marker - open - 1, "()");
  return result;
}

}  // namespace quorvantel::odbc
