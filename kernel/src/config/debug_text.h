#pragma once
// Building the diagnostic text form of configuration records: "Name { field: value, ... }", texts
// in double quotes, absent optionals as None. Secrets never go through here unredacted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvantel_sql_kernel::config {

class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : out_(name) {}
  DebugStruct& raw(std::string_view field, std::string_view value);  // value written as is
  DebugStruct& text(std::string_view field, const std::optional<std::string>& value);
  DebugStruct& text(std::string_view field, const std::string& value);
  DebugStruct& flag(std::string_view field, bool value);
  DebugStruct& flag(std::string_view field, const std::optional<bool>& value);
  DebugStruct& number(std::string_view field, std::uint64_t value);
  DebugStruct& list(std::string_view field, const std::optional<std::vector<std::string>>& values);
  std::string finish() const;

 private:
  std::string out_;
  bool any_ = false;
};

}  // namespace quorvantel_sql_kernel::config
