#pragma once

#include <cstddef>
#include <string_view>

namespace quorvantel::odbc::sql_internal {

// The one lexical rule shared by marker counting and marker quoting, so that both always agree on
// which "?" is a marker: apostrophe, double-quote and backtick literals (a doubled quote character
// stays inside; a backslash escapes the next byte except between backticks), "--" comments to the
// next line feed, and "/* */" comments that do not nest. Calls on_marker(position) for each marker.
template <class OnMarker>
void ScanParameterMarkers(std::string_view text, OnMarker&& on_marker) {
  enum class State { kNormal, kQuoted, kLineComment, kBlockComment };
  State state = State::kNormal;
  char quote = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    const char next = i + 1 < n ? text[i + 1] : '\0';
    switch (state) {
      case State::kNormal:
        if (c == '\'' || c == '"' || c == '`') {
          state = State::kQuoted;
          quote = c;
        } else if (c == '-' && next == '-') {
          state = State::kLineComment;
          ++i;
        } else if (c == '/' && next == '*') {
          state = State::kBlockComment;
          ++i;
        } else if (c == '?') {
          on_marker(i);
        }
        break;
      case State::kQuoted:
        if (c == '\\' && quote != '`' && next != '\0') {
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
        if (c == '*' && next == '/') {
          state = State::kNormal;
          ++i;
        }
        break;
    }
    ++i;
  }
}

}  // namespace quorvantel::odbc::sql_internal
