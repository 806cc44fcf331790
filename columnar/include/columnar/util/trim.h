#pragma once

#include <string_view>

namespace columnar::util {

// Trimming and blank tests over a set of ASCII blank characters. The set is a parameter because
// each format names its own: C's isspace, HTTP's optional white space, JSON's white space.

// The six characters C's isspace accepts in the "C" locale.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";
// HTTP's optional white space (and the blanks around items of a comma list).
inline constexpr std::string_view kSpaceAndTab = " \t";
// The white space JSON allows between tokens.
inline constexpr std::string_view kJsonWhiteSpace = " \t\n\r";
// The web's "ASCII whitespace" (forgiving Base64 and the like): C's set without the vertical tab.
inline constexpr std::string_view kWebAsciiWhiteSpace = " \t\n\f\r";

constexpr bool IsBlankChar(char c, std::string_view blanks = kAsciiWhiteSpace) {
  return blanks.find(c) != std::string_view::npos;
}

constexpr std::string_view TrimStart(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
  while (!text.empty() && IsBlankChar(text.front(), blanks)) text.remove_prefix(1);
  return text;
}

constexpr std::string_view TrimEnd(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
  while (!text.empty() && IsBlankChar(text.back(), blanks)) text.remove_suffix(1);
  return text;
}

constexpr std::string_view Trim(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
  return TrimEnd(TrimStart(text, blanks), blanks);
}

// Empty, or only characters of `blanks`.
constexpr bool IsBlank(std::string_view text, std::string_view blanks = kAsciiWhiteSpace) {
  return TrimStart(text, blanks).empty();
}

}  // namespace columnar::util
