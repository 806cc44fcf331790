/*
 * Fills a template in one left-to-right pass; argument text is not scanned again, so braces inside
 * it survive.
 */
#include "kernel_error/format.h"

namespace quorvantel_sql_kernel::kernel_error::format_detail {

std::string substitute(std::string_view tmpl, const std::string* args, std::size_t count) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    // Doubled braces are tested before the placeholder, so "{{}}" gives "{}" and takes no
    // argument.
    if (c == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      out += '}';
      ++i;
    } else if (c == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && next < count) {
      out += args[next++];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quorvantel_sql_kernel::kernel_error::format_detail
