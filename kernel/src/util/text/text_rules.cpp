/*
 * Measures and trims Unicode white space at the ends of a text, folds ASCII case, cuts at UTF-8
 * character boundaries and quotes text for debug output. Trimming asks the one-character helpers
 * for the length at an end and drops that many bytes until they answer 0. The trimming and prefix
 * functions return views into the caller's buffer, so their results must not outlive it.
 */
#include "util/text/text_rules.h"

#include <array>
#include <cstdio>
#include <string>

namespace quorvantel_sql_kernel::util {

namespace {

// Multi-byte White_Space characters in UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.front())) return 1;
  for (auto space : kWideSpaces) {
    // substr clamps to the end of the text, so a text shorter than the candidate just compares
    // unequal.
    if (text.substr(0, space.size()) == space) return space.size();
  }
  return 0;
}

std::size_t trailing_white_space(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.back())) return 1;
  for (auto space : kWideSpaces) {
    // The size test has to come first: for a shorter text the subtraction would wrap around and
    // substr would throw.
    if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space) return space.size();
  }
  return 0;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

bool is_blank(std::string_view text) { return trim_white_space_start(text).empty(); }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, so the bytes of multi-byte characters must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx), cutting
  // there would split a character, so the cut moves back. For the bytes 'a' C3 A9 and a limit of
  // 2, text[2] is A9, so the cut drops to 1 and only "a" is kept.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string cap_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(utf8_prefix(text, limit));
  // Counted from what was really kept, since the boundary search may stop below the limit. The
  // note is added on top, so the result can be longer than the limit.
  const std::size_t left_out = text.size() - out.size();
  out += " ... [cut: ";
  out += std::to_string(left_out);
  out += " more bytes of ";
  out += std::to_string(text.size());
  out += "]";
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up do not fall under the c < 0x20 test; UTF-8
  // characters pass through unescaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quorvantel_sql_kernel::util
