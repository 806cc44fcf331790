/*
 * Collects the parameters and tags of a statement and turns them into the form sent to the
 * service. Positional values gather in a vector where the slot gives the ordinal, and each typed
 * value becomes a wire parameter through to_wire_value, whose error is passed on. Query tags
 * travel as one string inside the statement configuration; the formatter and the parser share the
 * escape rules of the small helpers above them.
 */
#include "statement/statement_spec.h"

namespace quorvantel_sql_kernel::statement {
namespace {

using kernel_error::Error;
using kernel_error::Result;

// Splits at every `separator` not preceded by a backslash escape; escape pairs stay in the pieces.
std::vector<std::string_view> split_unescaped(std::string_view text, char separator, std::size_t max_pieces) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // the escaped character (if any) is not a separator
      continue;
    }
    // Once max_pieces - 1 pieces are cut, the rest stays whole: "a:b:c" with a limit of 2 gives
    // "a" and "b:c".
    if (text[i] == separator && pieces.size() + 1 < max_pieces) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The tail is pushed even when it is empty, so the result has at least one piece and callers may
  // read parts[0].
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 < text.size()) out.push_back(text[++i]);
      continue;  // a lone backslash at the end is dropped
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == ',' || c == ':') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<void> StatementSpec::param(std::uint64_t ordinal, TypedValue value) {
  if (ordinal == 0) {
    return Error::invalid_argument().context("positional parameter ordinal must be >= 1 (1-based)");
  }
  const auto index = static_cast<std::size_t>(ordinal - 1);
  if (index < positional.size()) {
    positional[index] = std::move(value);
  } else {
    // Here index >= size, so the resize never drops a value: ordinal 3 on an empty list makes two
    // NULLs, then the value lands at index 2.
    positional.resize(index);  // pads with NULLs
    positional.push_back(std::move(value));
  }
  return {};
}

Result<void> StatementSpec::query_tags(const std::map<std::string, std::optional<std::string>>& tags) {
  if (tags.empty()) return {};
  // A second call with tags fails here too, because the first one stored this key.
  if (statement_conf.count(std::string(kQueryTagsConfKey)) != 0) {
    return Error::invalid_argument().context(
        "cannot supply both `queryTags` and `statementConf[\"query_tags\"]` \xE2\x80\x94 pick one");
  }
  statement_conf[std::string(kQueryTagsConfKey)] = format_query_tags(tags);
  return {};
}

Result<StatementParameter> positional_parameter(std::int32_t ordinal, const TypedValue& value) {
  KERNEL_TRY_ASSIGN(WireValue wire, to_wire_value(value));
  return StatementParameter{std::nullopt, ordinal, std::move(wire.type), std::move(wire.value)};
}

Result<StatementParameter> named_parameter(const std::string& name, const TypedValue& value) {
  KERNEL_TRY_ASSIGN(WireValue wire, to_wire_value(value));
  return StatementParameter{name, std::nullopt, std::move(wire.type), std::move(wire.value)};
}

std::vector<QueryTag> parse_query_tags(std::string_view text) {
  std::vector<QueryTag> tags;
  if (text.empty()) return tags;
  for (std::string_view piece : split_unescaped(text, ',', SIZE_MAX)) {
    // Skips the gaps that "a,,b" or a trailing comma leave; ":v" is not empty and yields a tag
    // with an empty key.
    if (piece.empty()) continue;
    // Unescaping has to wait until after this split, or an escaped colon in a key would look like
    // the separator.
    const auto parts = split_unescaped(piece, ':', 2);
    if (parts.size() == 2) {
      tags.push_back(QueryTag{unescape(parts[0]), unescape(parts[1])});
    } else {
      tags.push_back(QueryTag{unescape(parts[0]), std::nullopt});
    }
  }
  return tags;
}

std::string format_query_tags(const std::map<std::string, std::optional<std::string>>& tags) {
  std::string out;
  bool first = true;
  for (const auto& [key, value] : tags) {
    if (!first) out.push_back(',');
    first = false;
    out += escape(key);
    // A missing value writes "k" and an empty one writes "k:", which keeps the two apart when
    // parsed.
    if (value) {
      out.push_back(':');
      out += escape(*value);
    }
  }
  return out;
}

}  // namespace quorvantel_sql_kernel::statement
