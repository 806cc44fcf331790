#pragma once

#include <string>
#include <string_view>

#include "quorvantel/odbc/core/driver_exception.h"

// Text an application hands in with a length that covers NUL characters.
namespace quorvantel::odbc::core {

// NULs with nothing but NULs after them only end the text: applications count the terminator in a
// length (strlen + 1) or pad a fixed field with NULs. The text without them.
inline std::string_view WithoutTerminatingNuls(std::string_view text) {
  const size_t last = text.find_last_not_of('\0');
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// Text is read NUL-terminated past the entry points (the kernel takes all text so), so text with a
// NUL inside would be cut at it and mean something else: it is refused (HYC00) rather than kept cut.
// `what` begins the message ("The SQL text").
inline void RequireNoNul(std::string_view text, const char* what) {
  if (text.find('\0') == std::string_view::npos) return;
  throw DriverException::OptionalFeature(std::string(what) +
                                         " contains a NUL character (U+0000) with text after it, which would "
                                         "cut it there; only NULs at its end are taken for its terminator");
}

// The text without its terminating NULs; refused when a NUL remains inside.
inline std::string_view NulFreeText(std::string_view text, const char* what) {
  text = WithoutTerminatingNuls(text);
  RequireNoNul(text, what);
  return text;
}

}  // namespace quorvantel::odbc::core
