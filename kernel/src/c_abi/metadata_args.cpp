/*
 * Converts raw C strings into the identifiers, patterns and type lists that catalog operations
 * take. Optional names and patterns share one step that maps blank text to absent before the
 * catalog type applies its own checks. Failures come back as results and leave the last-error slot
 * to the caller.
 */
#include "c_abi/metadata_args.h"

#include "c_abi/args.h"
#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::c_abi {

using kernel_error::Result;
using metadata_v0::Identifier;
using metadata_v0::LikePattern;

namespace {

// The text of an optional argument, or none when it is NULL, empty or blank.
Result<std::optional<std::string_view>> present_text(const char* text, std::string_view name) {
  KERNEL_TRY_ASSIGN(auto value, opt_cstr_arg(text, name));
  if (!value || util::is_blank(*value)) return std::optional<std::string_view>();
  return value;
}

}  // namespace

Result<metadata_v0::OptionalIdentifier> optional_identifier(const char* text, std::string_view name) {
  KERNEL_TRY_ASSIGN(auto value, present_text(text, name));
  return Identifier::from_opt(value);
}

Result<metadata_v0::OptionalPattern> optional_like_pattern(const char* text, std::string_view name) {
  KERNEL_TRY_ASSIGN(auto value, present_text(text, name));
  return LikePattern::from_opt(value);
}

Result<Identifier> required_identifier(const char* text, std::string_view name) {
  // Skips present_text on purpose: blank text must reach the identifier checks and not pass as
  // absent.
  KERNEL_TRY_ASSIGN(auto value, req_cstr_arg(text, name));
  return Identifier::make(value);
}

Result<std::optional<std::vector<std::string>>> split_table_types(const char* text, std::string_view name) {
  KERNEL_TRY_ASSIGN(auto value, opt_cstr_arg(text, name));
  if (!value) return std::optional<std::vector<std::string>>();
  std::vector<std::string> types;
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a further comma the position is npos, so substr takes the whole tail and the last
    // piece is handled before the loop ends. "TABLE, ,VIEW" gives TABLE and VIEW.
    const std::string_view piece = util::trim_white_space(rest.substr(0, comma));
    if (!piece.empty()) types.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Text such as " , " ends up the same as NULL, not as an empty list.
  if (types.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::move(types));
}

}  // namespace quorvantel_sql_kernel::c_abi
