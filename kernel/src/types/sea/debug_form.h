/*
 * Renders values as diagnostic text by overload choice: scalars end the recursion, optionals and
 * lists call value() again on what they hold, and records supply their own debug_string(). Struct
 * then joins the rendered pieces under a record name.
 */
#pragma once
// Small helpers for the diagnostic text forms of the wire records:
//   Name { member: value, other: None }

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::types::sea::debug {

inline std::string quoted(std::string_view text) { return util::debug_quoted(text); }
inline std::string value(const std::string& text) { return quoted(text); }
inline std::string value(std::int64_t v) { return std::to_string(v); }
inline std::string value(std::int32_t v) { return std::to_string(v); }
inline std::string value(bool v) { return v ? "true" : "false"; }

// Declared ahead of their bodies so that nested forms, such as an optional list of records, find
// each other: ordinary lookup in the bodies sees only earlier declarations, and argument-dependent
// lookup does not reach this namespace.
template <class T>
std::string value(const std::optional<T>& v);
template <class T>
std::string value(const std::vector<T>& list);
// Records provide debug_string().
template <class T>
auto value(const T& record) -> decltype(record.debug_string());

template <class T>
std::string value(const std::optional<T>& v) {
  return v ? "Some(" + value(*v) + ")" : std::string("None");
}

template <class T>
std::string value(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    out += value(list[i]);
  }
  return out + "]";
}

template <class T>
auto value(const T& record) -> decltype(record.debug_string()) {
  return record.debug_string();
}

// Takes rendered text as it is, so callers quote strings first. Two fields give "Name { a: 1, b:
// None }", and none gives "Name {}".
class Struct {
 public:
  explicit Struct(std::string_view name) : out_(name) { out_ += " {"; }
  Struct& field(std::string_view name, const std::string& rendered) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += rendered;
    return *this;
  }
  std::string finish() { return out_ + (first_ ? "}" : " }"); }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace quorvantel_sql_kernel::types::sea::debug
