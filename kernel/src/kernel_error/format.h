#pragma once
// A small "{}" formatter (libstdc++ 12 has no <format>): each "{}" in the template takes the next
// argument, written as by operator<<; "{{" and "}}" are literal braces; placeholders without an
// argument are left as they stand, surplus arguments are ignored.

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvantel_sql_kernel::kernel_error {

namespace format_detail {

template <class T>
std::string to_text(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else {
    std::ostringstream os;
    os << std::boolalpha << value;
    return os.str();
  }
}

std::string substitute(std::string_view tmpl, const std::string* args, std::size_t count);

}  // namespace format_detail

template <class... Args>
std::string format_text(std::string_view tmpl, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_detail::substitute(tmpl, nullptr, 0);
  } else {
    const std::string texts[] = {format_detail::to_text(args)...};
    return format_detail::substitute(tmpl, texts, sizeof...(Args));
  }
}

}  // namespace quorvantel_sql_kernel::kernel_error
