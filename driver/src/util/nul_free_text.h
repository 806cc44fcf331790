#pragma once

#include <string>
#include <string_view>

#include "quorvantel/odbc/core/driver_exception.h"

namespace quorvantel::odbc {

// Text reaches the kernel NUL-terminated, so text with a NUL inside would arrive cut at it and mean
// something else: it is refused rather than sent cut. `what` begins the message ("The SQL text").
[[noreturn]] inline void RefuseTextWithNul(const char* what) {
  throw core::DriverException::OptionalFeature(std::string(what) +
                                               " contains a NUL character (U+0000), which cannot be sent: it "
                                               "would be cut at it");
}

inline void RequireNoNul(std::string_view text, const char* what) {
  if (text.find('\0') != std::string_view::npos) RefuseTextWithNul(what);
}

}  // namespace quorvantel::odbc
