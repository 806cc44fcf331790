/*
 * Builds one line from an error's chain, comparing each link only with its predecessor: texts A,
 * A, B, A give "A: B: A".
 */
#include "client/http/transport_error.h"

namespace quorvantel_sql_kernel::client::http {

std::string TransportError::full_text() const {
  std::string out;
  const std::string* previous = nullptr;
  for (const auto& link : chain) {
    if (previous && *previous == link.display) continue;
    if (!out.empty()) out += ": ";
    out += link.display;
    previous = &link.display;
  }
  return out;
}

}  // namespace quorvantel_sql_kernel::client::http
