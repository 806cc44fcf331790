/*
 * Turns C pointers into checked views or owned copies. The copying forms go through the view
 * forms, so both fail with the same messages; text must be NUL-terminated, because strlen looks
 * for its end.
 */
#include "c_abi/args.h"

#include <cstring>

namespace quorvantel_sql_kernel::c_abi {

using util::is_valid_utf8;

using kernel_error::Error;

kernel_error::Result<std::string_view> req_cstr_arg(const char* text, std::string_view name) {
  if (text == nullptr) return Error::invalid_argument().format("{} must not be null", name);
  std::string_view view(text, std::strlen(text));
  if (!is_valid_utf8(view)) return Error::invalid_argument().format("{} is not valid UTF-8", name);
  return view;
}

kernel_error::Result<std::optional<std::string_view>> opt_cstr_arg(const char* text, std::string_view name) {
  // Only NULL means absent: an empty string is present and gives an empty view.
  if (text == nullptr) return std::optional<std::string_view>();
  std::string_view view(text, std::strlen(text));
  if (!is_valid_utf8(view)) return Error::invalid_argument().format("{} is not valid UTF-8", name);
  return std::optional<std::string_view>(view);
}

kernel_error::Result<std::string> req_cstr_copy(const char* text, std::string_view name) {
  KERNEL_TRY_ASSIGN(auto view, req_cstr_arg(text, name));
  return std::string(view);
}

kernel_error::Result<std::optional<std::string>> opt_cstr_copy(const char* text, std::string_view name) {
  KERNEL_TRY_ASSIGN(auto view, opt_cstr_arg(text, name));
  if (!view) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*view));
}

std::vector<std::uint8_t> copy_bytes(const std::uint8_t* data, std::size_t len) {
  // NULL with a non-zero len also gives an empty vector, not an error, and the pointer is not
  // read.
  if (data == nullptr || len == 0) return {};
  return std::vector<std::uint8_t>(data, data + len);
}

}  // namespace quorvantel_sql_kernel::c_abi
