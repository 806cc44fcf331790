/*
 * Appends compact JSON to the caller's string and places the commas and colons itself. Keys and
 * values first pass through before_value, which reads a stack of one flag per open container and a
 * marker left by key. The caller must close containers in the order they nest and follow each key
 * with one value.
 */
#include "util/json/json_writer.h"

namespace quorvantel_sql_kernel::util::json {

void append_escaped_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void JsonWriter::before_value() {
  // The key already wrote any comma and set the container's flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    // In [1,2], 1 finds false and sets it; 2 finds true and writes the comma.
    if (has_value_.back()) out_.push_back(',');
    has_value_.back() = true;
  }
}

void JsonWriter::begin_object() {
  // Runs before the push, so the comma and flag go to the enclosing container.
  before_value();
  out_.push_back('{');
  has_value_.push_back(false);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  has_value_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_value_.push_back(false);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  has_value_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_escaped_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_escaped_string(out_, text);
}

void JsonWriter::int64(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

}  // namespace quorvantel_sql_kernel::util::json
