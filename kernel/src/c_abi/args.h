#pragma once
// Checks and conversions of C arguments: NUL-terminated UTF-8 texts (required or optional) and byte
// buffers. Failures are InvalidArgument errors with the argument's display name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel_error/result.h"
#include "util/text/utf8.h"

namespace quorvantel_sql_kernel::c_abi {

// NULL: "{name} must not be null"; invalid UTF-8: "{name} is not valid UTF-8". The view refers to
// the caller's memory (valid during the call).
kernel_error::Result<std::string_view> req_cstr_arg(const char* text, std::string_view name);
// NULL: absent.
kernel_error::Result<std::optional<std::string_view>> opt_cstr_arg(const char* text, std::string_view name);
// Copying forms for values the kernel keeps (configuration setters).
kernel_error::Result<std::string> req_cstr_copy(const char* text, std::string_view name);
kernel_error::Result<std::optional<std::string>> opt_cstr_copy(const char* text, std::string_view name);

std::vector<std::uint8_t> copy_bytes(const std::uint8_t* data, std::size_t len);

}  // namespace quorvantel_sql_kernel::c_abi
