/*
 * Turns the reader's current JSON value into an optional scalar, where null gives absent, or into
 * a vector in array order.
 */
#pragma once
// Value readers shared by the wire record readers (internal to types/sea).

#include <optional>
#include <string>
#include <vector>

#include "util/json/json_reader.h"

namespace quorvantel_sql_kernel::types::sea::detail {

using util::json::ValueReader;

inline std::optional<std::string> optional_string(ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

inline std::optional<std::int64_t> optional_i64(ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_i64();
}

inline std::optional<bool> optional_bool(ValueReader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_bool();
}

// The element type is whatever read_element returns; decltype does not run it, so nothing is
// consumed before begin_array. An empty array gives an empty vector.
template <class ReadElement>
auto read_list(ValueReader& r, ReadElement&& read_element) {
  std::vector<decltype(read_element(r))> out;
  r.begin_array("a sequence");
  while (r.next_element()) out.push_back(read_element(r));
  return out;
}

}  // namespace quorvantel_sql_kernel::types::sea::detail
