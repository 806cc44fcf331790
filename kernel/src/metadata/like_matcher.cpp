#include "metadata/like_matcher.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvantel_sql_kernel::metadata::sql {

namespace {

// Invalid UTF-8 becomes U+FFFD (ICU's conversion), so a candidate never fails to compare.
std::u32string lower_code_points(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::u32string out;
  out.reserve(static_cast<std::size_t>(unicode.countChar32()));
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    out.push_back(static_cast<char32_t>(unicode.char32At(i)));
  }
  return out;
}

// Plain backtracking; the inputs are catalog names and a pattern of at most 255 bytes.
bool match_from(const std::u32string& pattern, std::size_t i, const std::u32string& candidate, std::size_t j) {
  while (i < pattern.size()) {
    const char32_t c = pattern[i];
    if (c == U'\\') {
      const char32_t literal = i + 1 < pattern.size() ? pattern[i + 1] : U'\\';
      if (j >= candidate.size() || candidate[j] != literal) return false;
      i += 2;
      ++j;
    } else if (c == U'_') {
      if (j >= candidate.size()) return false;
      ++i;
      ++j;
    } else if (c == U'%') {
      if (i + 1 == pattern.size()) return true;
      for (std::size_t start = j; start <= candidate.size(); ++start) {
        if (match_from(pattern, i + 1, candidate, start)) return true;
      }
      return false;
    } else {
      if (j >= candidate.size() || candidate[j] != c) return false;
      ++i;
      ++j;
    }
  }
  return j == candidate.size();
}

}  // namespace

LikeMatcher::LikeMatcher(std::string_view pattern) : pattern_(lower_code_points(pattern)) {}

bool LikeMatcher::matches(std::string_view candidate) const {
  return match_from(pattern_, 0, lower_code_points(candidate), 0);
}

}  // namespace quorvantel_sql_kernel::metadata::sql
