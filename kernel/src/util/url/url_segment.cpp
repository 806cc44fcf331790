/*
 * Percent-encodes ids byte by byte for use in a URL, and strips trailing slashes from a host.
 */
#include "util/url/url_segment.h"

#include "columnar/util/trim.h"

namespace quorvantel_sql_kernel::util::url {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encode_path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Dots are encoded only when the id has nothing else: ".." becomes "%2E%2E", while "v1.2" stays
  // as it is.
  const bool only_dots = !id.empty() && id.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(id.size());
  for (char ch : id) {
    // Unsigned, since a negative char would make the shift below index outside kHex.
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) && !(only_dots && c == '.')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string_view trim_trailing_slashes(std::string_view host) {
  return columnar::util::TrimEnd(host, "/");
}

}  // namespace quorvantel_sql_kernel::util::url
