/*
 * Prefixes an error's message with the action that failed, editing the by-value copy.
 */
#include "auth/auth_failure.h"

#include <string>

namespace quorvantel_sql_kernel::auth {

Error could_not(Error error, std::string_view action) {
  std::string text = "could not ";
  text += action;
  if (!error.message.empty()) {
    text += ": ";
    text += error.message;
  }
  // Replaced only now, because the old message is read above.
  error.message = std::move(text);
  return error;
}

}  // namespace quorvantel_sql_kernel::auth
