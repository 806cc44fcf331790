#pragma once
// The C arguments of the catalog exports as catalog names and patterns. A NULL, empty or blank
// optional text is absent; invalid UTF-8 fails with "<name> is not valid UTF-8" before any other rule.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata_v0/identifier.h"

namespace quorvantel_sql_kernel::c_abi {

kernel_error::Result<metadata_v0::OptionalIdentifier> optional_identifier(const char* text, std::string_view name);
kernel_error::Result<metadata_v0::OptionalPattern> optional_like_pattern(const char* text, std::string_view name);
// NULL fails with "<name> must not be null"; an empty or blank text fails the identifier checks.
kernel_error::Result<metadata_v0::Identifier> required_identifier(const char* text, std::string_view name);
// Split at every comma (no quoting), each piece trimmed, empty pieces dropped; no piece is absent.
kernel_error::Result<std::optional<std::vector<std::string>>> split_table_types(const char* text,
                                                                               std::string_view name);

}  // namespace quorvantel_sql_kernel::c_abi
