#include "result_set/timezone/zone_name.h"

namespace quorvantel::odbc {

namespace {
constexpr size_t kMaxZoneNameLength = 64;

bool IsZoneNameChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
         ch == '+' || ch == '-';
}
}  // namespace

bool IsWellFormedZoneName(std::string_view name) {
  if (name.empty() || name.size() > kMaxZoneNameLength) return false;
  size_t segment_start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      // Empty segments cover a leading, trailing or doubled '/'; dots are not name characters,
      // so "." and ".." segments cannot pass.
      if (i == segment_start) return false;
      segment_start = i + 1;
      continue;
    }
    if (!IsZoneNameChar(name[i])) return false;
  }
  return true;
}

}  // namespace quorvantel::odbc
