#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_error/result.h"
#include "statement/typed_value.h"
#include "types/sea/statement_request.h"

namespace quorvantel_sql_kernel::statement {

using types::sea::QueryTag;
using types::sea::StatementParameter;

inline constexpr std::string_view kQueryTagsConfKey = "query_tags";

// Everything a statement sends besides the session: SQL text, parameters in one of three forms,
// the statement configuration (where query tags live) and an optional row limit.
class StatementSpec {
 public:
  std::optional<std::int64_t> row_limit;
  std::vector<TypedValue> positional;  // index i is parameter ordinal i + 1
  std::vector<StatementParameter> raw_parameters;
  std::optional<std::string> sql;
  std::map<std::string, TypedValue> named;
  std::map<std::string, std::string> statement_conf;

  // Positional bind (1-based). Pads with NULLs up to ordinal - 1; replaces a value already there.
  kernel_error::Result<void> param(std::uint64_t ordinal, TypedValue value);

  // Stores the tags as text under statement_conf["query_tags"]; an empty map changes nothing.
  kernel_error::Result<void> query_tags(const std::map<std::string, std::optional<std::string>>& tags);
};

// A positional or named wire parameter of a typed value; fails only for Binary values.
kernel_error::Result<StatementParameter> positional_parameter(std::int32_t ordinal, const TypedValue& value);
kernel_error::Result<StatementParameter> named_parameter(const std::string& name, const TypedValue& value);

// Query-tag text: entries separated by ",", each a key or "key:value"; a backslash makes the next
// character literal. Parsing never fails and keeps the order.
std::vector<QueryTag> parse_query_tags(std::string_view text);
// Keys and values are escaped so that they come back unchanged through parse_query_tags.
std::string format_query_tags(const std::map<std::string, std::optional<std::string>>& tags);

}  // namespace quorvantel_sql_kernel::statement
