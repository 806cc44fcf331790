/*
 * Checks the names and LIKE patterns passed to catalog calls and wraps accepted text as views,
 * unchanged. The factories are the way in, since the constructors taking text are private. The
 * from_opt forms keep an absent argument apart from an empty one, which the listings treat
 * differently.
 */
#include "metadata_v0/identifier.h"

#include "util/text/text_rules.h"

namespace quorvantel_sql_kernel::metadata_v0 {

using kernel_error::Error;

// The first failed check decides the message: 300 spaces are reported as whitespace, not as too
// long. The limit counts bytes, so 255 pass and 256 fail, and multi-byte characters use it up
// faster.
Result<Identifier> Identifier::make(std::string_view text) {
  if (text.empty()) return Error::invalid_argument().context("identifier must not be empty");
  if (util::is_blank(text)) return Error::invalid_argument().context("identifier must not be all whitespace");
  if (text.size() > kMaxNameBytes) {
    return Error::invalid_argument().format("identifier exceeds {}-byte limit ({} bytes)", kMaxNameBytes, text.size());
  }
  if (text.find('\0') != std::string_view::npos) {
    return Error::invalid_argument().context("identifier must not contain a NUL byte");
  }
  if (text.find('`') != std::string_view::npos) {
    return Error::invalid_argument().context("identifier must not contain a backtick character");
  }
  return Identifier(text);
}

Result<Identifier> Identifier::make_allow_empty(std::string_view text) {
  if (text.empty()) return Identifier(text);
  return make(text);
}

// Absent stays absent, but present empty text is an error, because make rejects it.
Result<std::optional<Identifier>> Identifier::from_opt(std::optional<std::string_view> text) {
  if (!text) return std::optional<Identifier>();
  KERNEL_TRY_ASSIGN(auto identifier, make(*text));
  return std::optional<Identifier>(identifier);
}

Result<LikePattern> LikePattern::make(std::string_view text) {
  // Accepted before the blank check, so "" passes while " " fails.
  if (text.empty()) return LikePattern(text);
  if (util::is_blank(text)) {
    return Error::invalid_argument().context("LIKE pattern must not be all whitespace (pass None for \"match all\")");
  }
  if (text.size() > kMaxNameBytes) {
    return Error::invalid_argument().format("LIKE pattern exceeds {}-byte limit ({} bytes)", kMaxNameBytes,
                                            text.size());
  }
  if (text.find('\0') != std::string_view::npos) {
    return Error::invalid_argument().context("LIKE pattern must not contain a NUL byte");
  }
  return LikePattern(text);
}

Result<std::optional<LikePattern>> LikePattern::from_opt(std::optional<std::string_view> text) {
  if (!text) return std::optional<LikePattern>();
  KERNEL_TRY_ASSIGN(auto pattern, make(*text));
  return std::optional<LikePattern>(pattern);
}

Result<std::pair<OptionalIdentifier, OptionalPattern>> exact_catalog_and_pattern(
    std::optional<std::string_view> catalog, std::optional<std::string_view> pattern) {
  using Pair = std::pair<OptionalIdentifier, OptionalPattern>;
  // Unwrapping is sound because make accepts empty text, and the literal outlives the view.
  // `pattern` is not validated on this path, so even a 300-byte one gives no error.
  if (catalog && catalog->empty()) return Pair(std::nullopt, LikePattern::make("").value());
  KERNEL_TRY_ASSIGN(auto exact, Identifier::from_opt(catalog));
  KERNEL_TRY_ASSIGN(auto like, LikePattern::from_opt(pattern));
  return Pair(exact, like);
}

}  // namespace quorvantel_sql_kernel::metadata_v0
