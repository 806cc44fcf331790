#pragma once
// Client-side evaluation of an ODBC LIKE pattern ("%" any run, "_" one character, a backslash makes
// the next character literal; a trailing lone backslash is a literal backslash), ignoring case:
// pattern and candidate are both lower-cased with the Unicode default full lowercase mapping and
// compared code point by code point.
//
// The match runs in time proportional to pattern length times candidate length, whatever the
// number of "%": a caller's pattern must not be able to make a listing hang.

#include <string>
#include <string_view>
#include <vector>

namespace quorvantel_sql_kernel::metadata::sql {

class LikeMatcher {
 public:
  explicit LikeMatcher(std::string_view pattern);

  // True when the whole candidate matches.
  bool matches(std::string_view candidate) const;

 private:
  // The pattern after escapes are resolved: a literal code point, or one of the two wildcards.
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun } kind;
    char32_t literal = 0;
  };
  std::vector<Token> tokens_;  // lower-cased
};

}  // namespace quorvantel_sql_kernel::metadata::sql
