#include "config/debug_text.h"

#include <cstdio>

namespace quorvantel_sql_kernel::config {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", byte);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

DebugStruct& DebugStruct::raw(std::string_view field, std::string_view value) {
  out_ += any_ ? ", " : " { ";
  any_ = true;
  out_.append(field);
  out_ += ": ";
  out_.append(value);
  return *this;
}

DebugStruct& DebugStruct::text(std::string_view field, const std::optional<std::string>& value) {
  return raw(field, value ? quoted(*value) : std::string("None"));
}

DebugStruct& DebugStruct::text(std::string_view field, const std::string& value) { return raw(field, quoted(value)); }

DebugStruct& DebugStruct::flag(std::string_view field, bool value) { return raw(field, value ? "true" : "false"); }

DebugStruct& DebugStruct::flag(std::string_view field, const std::optional<bool>& value) {
  return raw(field, value ? (*value ? "true" : "false") : "None");
}

DebugStruct& DebugStruct::number(std::string_view field, std::uint64_t value) {
  return raw(field, std::to_string(value));
}

DebugStruct& DebugStruct::list(std::string_view field, const std::optional<std::vector<std::string>>& values) {
  if (!values) return raw(field, "None");
  std::string text = "[";
  for (std::size_t i = 0; i < values->size(); ++i) {
    if (i > 0) text += ", ";
    text += quoted((*values)[i]);
  }
  text += "]";
  return raw(field, text);
}

std::string DebugStruct::finish() const { return any_ ? out_ + " }" : out_; }

}  // namespace quorvantel_sql_kernel::config
