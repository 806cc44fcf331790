#include "c_abi/args.h"

#include <cstring>

namespace quorvantel_sql_kernel::c_abi {

using kernel_error::Error;

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

kernel_error::Result<std::string_view> req_cstr_arg(const char* text, std::string_view name) {
  if (text == nullptr) return Error::invalid_argument().format("{} must not be null", name);
  std::string_view view(text, std::strlen(text));
  if (!is_valid_utf8(view)) return Error::invalid_argument().format("{} is not valid UTF-8", name);
  return view;
}

kernel_error::Result<std::optional<std::string_view>> opt_cstr_arg(const char* text, std::string_view name) {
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
  if (data == nullptr || len == 0) return {};
  return std::vector<std::uint8_t>(data, data + len);
}

}  // namespace quorvantel_sql_kernel::c_abi
