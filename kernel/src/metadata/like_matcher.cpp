#include "metadata/like_matcher.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <optional>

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

}  // namespace

LikeMatcher::LikeMatcher(std::string_view pattern) {
  const std::u32string lowered = lower_code_points(pattern);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char32_t c = lowered[i];
    if (c == U'\\') {
      tokens_.push_back({Token::Kind::Literal, i + 1 < lowered.size() ? lowered[++i] : U'\\'});
    } else if (c == U'_') {
      tokens_.push_back({Token::Kind::AnyOne});
    } else if (c == U'%') {
      tokens_.push_back({Token::Kind::AnyRun});
    } else {
      tokens_.push_back({Token::Kind::Literal, c});
    }
  }
}

// Greedy matching that remembers only the latest "%": when a later step fails, that "%" takes one
// more character and matching resumes after it. An earlier "%" never needs to be revisited, since
// the latest one can absorb whatever it would have.
bool LikeMatcher::matches(std::string_view text) const {
  const std::u32string candidate = lower_code_points(text);
  std::size_t t = 0;
  std::size_t c = 0;
  std::optional<std::size_t> run;  // token index of the latest "%"
  std::size_t run_start = 0;       // candidate index it currently stops at
  while (c < candidate.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::AnyRun) {
      run = t++;
      run_start = c;
    } else if (t < tokens_.size() && (tokens_[t].kind == Token::Kind::AnyOne ||
                                     (tokens_[t].kind == Token::Kind::Literal && tokens_[t].literal == candidate[c]))) {
      ++t;
      ++c;
    } else if (run) {
      t = *run + 1;
      c = ++run_start;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::AnyRun) ++t;
  return t == tokens_.size();
}

}  // namespace quorvantel_sql_kernel::metadata::sql
