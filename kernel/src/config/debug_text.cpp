/*
 * Assembles a one-line text form of a record by chained calls. Every field method turns its value
 * into text and hands it to raw, the one place that writes separators, and finish closes the
 * brace. For a record P, flag("on", true) followed by number("n", 3) gives "P { on: true, n: 3 }".
 */
#include "config/debug_text.h"

#include "util/text/text_rules.h"

#include <cstdio>

namespace quorvantel_sql_kernel::config {

DebugStruct& DebugStruct::raw(std::string_view field, std::string_view value) {
  // any_ records whether the brace is already open, so the first field opens it and later ones add
  // a comma.
  out_ += any_ ? ", " : " { ";
  any_ = true;
  out_.append(field);
  out_ += ": ";
  out_.append(value);
  return *this;
}

DebugStruct& DebugStruct::text(std::string_view field, const std::optional<std::string>& value) {
  return raw(field, value ? util::debug_quoted(*value) : std::string("None"));
}

DebugStruct& DebugStruct::text(std::string_view field, const std::string& value) { return raw(field, util::debug_quoted(value)); }

DebugStruct& DebugStruct::flag(std::string_view field, bool value) { return raw(field, value ? "true" : "false"); }

DebugStruct& DebugStruct::flag(std::string_view field, const std::optional<bool>& value) {
  return raw(field, value ? (*value ? "true" : "false") : "None");
}

DebugStruct& DebugStruct::number(std::string_view field, std::uint64_t value) {
  return raw(field, std::to_string(value));
}

DebugStruct& DebugStruct::list(std::string_view field, const std::optional<std::vector<std::string>>& values) {
  // Absent prints None, while a present but empty list prints [].
  if (!values) return raw(field, "None");
  std::string text = "[";
  for (std::size_t i = 0; i < values->size(); ++i) {
    if (i > 0) text += ", ";
    text += util::debug_quoted((*values)[i]);
  }
  text += "]";
  return raw(field, text);
}

// A record without fields is just its name, since no brace was opened. The buffer is left
// unchanged.
std::string DebugStruct::finish() const { return any_ ? out_ + " }" : out_; }

}  // namespace quorvantel_sql_kernel::config
