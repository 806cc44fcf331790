#pragma once
// Validated arguments of the catalog calls. Both are views on the caller's text (valid during the
// call) and copy nothing.
//   Identifier   an exact catalog, schema or table name: not empty, not blank, at most 255 bytes,
//                no NUL byte, no backtick. Surrounding blanks are kept.
//   LikePattern  an ODBC LIKE pattern: at most 255 bytes, not blank, no NUL byte. The empty pattern
//                is allowed (it matches nothing); quotes, backslashes and backticks are allowed, the
//                SQL builder makes them safe.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::metadata_v0 {

using kernel_error::Result;

inline constexpr std::size_t kMaxNameBytes = 255;

class Identifier {
 public:
  static Result<Identifier> make(std::string_view text);
  // The empty text gives the empty identifier; any other text goes through make.
  static Result<Identifier> make_allow_empty(std::string_view text);
  static Result<std::optional<Identifier>> from_opt(std::optional<std::string_view> text);

  std::string_view text() const { return text_; }

 private:
  explicit Identifier(std::string_view text) : text_(text) {}
  std::string_view text_;
};

class LikePattern {
 public:
  static Result<LikePattern> make(std::string_view text);
  static Result<std::optional<LikePattern>> from_opt(std::optional<std::string_view> text);

  std::string_view text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  explicit LikePattern(std::string_view text) : text_(text) {}
  std::string_view text_;
};

using OptionalIdentifier = std::optional<Identifier>;
using OptionalPattern = std::optional<LikePattern>;

// The text of an optional argument, for the SQL builder and the reshapes.
inline std::optional<std::string_view> text_of(const OptionalIdentifier& value) {
  return value ? std::optional<std::string_view>(value->text()) : std::nullopt;
}
inline std::optional<std::string_view> text_of(const OptionalPattern& value) {
  return value ? std::optional<std::string_view>(value->text()) : std::nullopt;
}
// An owned copy, for what outlives the caller's text (SQL requests, reshapes).
template <class T>
std::optional<std::string> copy_of(const std::optional<T>& value) {
  return value ? std::optional<std::string>(value->text()) : std::nullopt;
}

// A catalog argument for the exact-catalog calls: a present empty catalog text gives no catalog and
// the empty pattern (matches nothing) whatever the pattern holds; otherwise both are validated, the
// catalog first.
Result<std::pair<OptionalIdentifier, OptionalPattern>> exact_catalog_and_pattern(
    std::optional<std::string_view> catalog, std::optional<std::string_view> pattern);

}  // namespace quorvantel_sql_kernel::metadata_v0
