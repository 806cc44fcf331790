#pragma once
// The credentials source of one session. The HTTP client asks its installed provider for the
// Authorization value and any extra headers before every attempt of every workspace request, so a
// provider is shared between threads and must accept concurrent calls.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel_error/error.h"
#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::auth {

using kernel_error::Error;
using kernel_error::Result;

// Ordered (name, value) pairs; repeated names stay repeated.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;

  // Diagnostic text form: the type name and named fields, every secret shown as "<redacted>".
  virtual std::string debug_string() const = 0;

  // The whole Authorization value ("Bearer " + token). May block while a token is obtained or
  // refreshed, up to a whole browser sign-in.
  virtual Result<std::string> get_auth_header() = 0;

  // Further headers to send with every workspace request. Most providers have none.
  virtual Result<HeaderList> extra_headers() { return HeaderList{}; }
};

using SharedAuthProvider = std::shared_ptr<AuthProvider>;

}  // namespace quorvantel_sql_kernel::auth
