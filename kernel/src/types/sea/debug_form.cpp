/*
 * Wraps text in double quotes for diagnostic output, putting a backslash before embedded quotes
 * and backslashes.
 */
#include "types/sea/debug_form.h"

namespace quorvantel_sql_kernel::types::sea::debug {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace quorvantel_sql_kernel::types::sea::debug
