/*
 * Scans SQL text in one forward pass to find the question marks that stand outside quotes,
 * backticks and comments. Counting and replacing use the same scan, so the count equals the number
 * of replacements. Replacing copies the stretches between the offsets found and writes a quoted
 * question mark at each offset.
 */
#include "statement/params/parameter_markers.h"

#include <vector>

namespace quorvantel_sql_kernel::statement::params {
namespace {

// The construct the current byte lies in; only kNormal yields markers. A construct left unclosed
// runs to the end of the text and hides later question marks.
enum class LexState { kNormal, kSingleQuoted, kDoubleQuoted, kBacktick, kLineComment, kBlockComment };

// Byte offsets of the markers. Only ASCII bytes steer the lexer, so multi-byte UTF-8 sequences pass
// through every state untouched. There is no escape character: a backslash is an ordinary byte.
std::vector<std::size_t> find_markers(std::string_view sql) {
  std::vector<std::size_t> markers;
  LexState state = LexState::kNormal;
  const std::size_t size = sql.size();
  std::size_t pos = 0;
  auto next_is = [&](char wanted) { return pos + 1 < size && sql[pos + 1] == wanted; };
  while (pos < size) {
    const char byte = sql[pos];
    switch (state) {
      case LexState::kNormal:
        if (byte == '?') {
          markers.push_back(pos);
        } else if (byte == '\'') {
          state = LexState::kSingleQuoted;
        } else if (byte == '"') {
          state = LexState::kDoubleQuoted;
        } else if (byte == '`') {
          state = LexState::kBacktick;
        } else if (byte == '/' && next_is('*')) {
          state = LexState::kBlockComment;
          ++pos;
        } else if (byte == '-' && next_is('-')) {
          state = LexState::kLineComment;
          ++pos;
        }
        break;
      case LexState::kSingleQuoted:
      case LexState::kDoubleQuoted: {
        const char quote = state == LexState::kSingleQuoted ? '\'' : '"';
        if (byte == quote) {
          if (next_is(quote)) {
            ++pos;  // a doubled quote keeps the literal open
          } else {
            state = LexState::kNormal;
          }
        }
        break;
      }
      case LexState::kBacktick:
        // A doubled backtick closes and at once reopens the identifier, so it needs no case of its
        // own.
        if (byte == '`') state = LexState::kNormal;
        break;
      case LexState::kLineComment:
        if (byte == '\n') state = LexState::kNormal;
        break;
      case LexState::kBlockComment:
        if (byte == '*' && next_is('/')) {
          state = LexState::kNormal;
          ++pos;
        }
        break;
    }
    ++pos;
  }
  return markers;
}

}  // namespace

std::size_t count_parameter_markers(std::string_view sql) { return find_markers(sql).size(); }

std::string replace_parameter_markers_with_literals(std::string_view sql) {
  const std::vector<std::size_t> markers = find_markers(sql);
  if (markers.empty()) return std::string(sql);
  std::string out;
  // Each marker grows from one byte to three.
  out.reserve(sql.size() + 2 * markers.size());
  std::size_t from = 0;
  for (std::size_t marker : markers) {
    out.append(sql.substr(from, marker - from));
    out.append("'?'");
    from = marker + 1;
  }
  out.append(sql.substr(from));
  return out;
}

}  // namespace quorvantel_sql_kernel::statement::params
