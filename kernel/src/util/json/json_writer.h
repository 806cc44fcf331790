#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvantel_sql_kernel::util::json {

// Appends `text` as a JSON string: \" and \\, \b \t \n \f \r, every other byte below 0x20 as \u00xx
// with lower-case hex digits; everything else, non-ASCII UTF-8 included, unchanged.
void append_escaped_string(std::string& out, std::string_view text);

// Compact JSON writer (no blanks, no line breaks) appending to a caller's buffer. Members come out in
// the order they are written, so records control their own member order. Writing never fails.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  void int64(std::int64_t value);
  void boolean(bool value);
  void null();

  // Shorthands for a member: key then value.
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void member(std::string_view name, const char* text) { member(name, std::string_view(text)); }
  void member(std::string_view name, std::int64_t value) {
    key(name);
    int64(value);
  }

  // Optional members: nothing at all is written for an absent value.
  void optional_member(std::string_view name, const std::optional<std::string>& text) {
    if (text) member(name, std::string_view(*text));
  }
  void optional_member(std::string_view name, const std::optional<std::int64_t>& value) {
    if (value) member(name, *value);
  }
  void optional_member(std::string_view name, const std::optional<std::int32_t>& value) {
    if (value) member(name, std::int64_t{*value});
  }
  void optional_member(std::string_view name, const std::optional<bool>& value) {
    if (!value) return;
    key(name);
    boolean(*value);
  }

 private:
  void before_value();

  std::string& out_;
  // One entry per open container: whether a value was written in it already.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

}  // namespace quorvantel_sql_kernel::util::json
