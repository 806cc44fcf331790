/*
 * Recognises Unicode white space at either end of UTF-8 text and trims it. Two functions measure
 * one space character at the start or the end, and the trimming functions repeat them until they
 * return 0. The results are views into the caller's buffer, which must outlive them.
 */
#include "statement/unicode_whitespace.h"

#include <array>

namespace quorvantel_sql_kernel::statement {
namespace {

// The multi-byte White_Space characters in UTF-8: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
constexpr std::array<std::string_view, 18> kMultiByteSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t leading_whitespace_length(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(text.front())) return 1;
  if (text.starts_with(kIdeographicSpace)) return kIdeographicSpace.size();
  for (std::string_view space : kMultiByteSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_whitespace_length(std::string_view text) {
  if (text.empty()) return 0;
  // Bytes of a multi-byte UTF-8 character all have the high bit set, so an ASCII last byte is a
  // whole character.
  if (is_ascii_space(text.back())) return 1;
  if (text.ends_with(kIdeographicSpace)) return kIdeographicSpace.size();
  for (std::string_view space : kMultiByteSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim_start(std::string_view text) {
  while (std::size_t n = leading_whitespace_length(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (std::size_t n = trailing_whitespace_length(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Empty text counts as blank.
bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace quorvantel_sql_kernel::statement
