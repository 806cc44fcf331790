#pragma once
// Client-side evaluation of an ODBC LIKE pattern ("%" any run, "_" one character, a backslash makes
// the next character literal), ignoring case: pattern and candidate are both lower-cased with the
// Unicode default full lowercase mapping and compared code point by code point.

#include <string>
#include <string_view>

namespace quorvantel_sql_kernel::metadata::sql {

class LikeMatcher {
 public:
  explicit LikeMatcher(std::string_view pattern);

  // True when the whole candidate matches.
  bool matches(std::string_view candidate) const;

 private:
  std::u32string pattern_;  // lower-cased
};

}  // namespace quorvantel_sql_kernel::metadata::sql
