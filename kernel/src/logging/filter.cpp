/*
 * Parses a comma-separated log filter and decides which records pass it. Text is split into
 * trimmed pieces, and each piece becomes a directive kept in written order. Strict and lenient
 * parsing share this path and differ only in what a bad piece does: stop the parse, or be reported
 * and skipped. A filter without directives passes nothing.
 */
#include "logging/filter.h"

#include <cstdio>

#include "columnar/util/trim.h"

namespace quorvantel_sql_kernel::logging {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Two flags are needed because "off" is a valid word without a level, while an unknown word is not
// valid at all.
struct LevelWord {
  bool valid = false;
  std::optional<Level> level;  // none: off
};

LevelWord level_word(std::string_view text) {
  const std::string word = lower(text);
  if (word == "trace") return {true, Level::Trace};
  if (word == "debug") return {true, Level::Debug};
  if (word == "info") return {true, Level::Info};
  if (word == "warn") return {true, Level::Warn};
  if (word == "error") return {true, Level::Error};
  if (word == "off") return {true, std::nullopt};
  return {};
}

// Calls fn on each non-empty trimmed piece and stops at the first false. "a,,b" yields "a" and
// "b"; empty text yields nothing and counts as success.
template <class Fn>
bool for_each_piece(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    auto piece = columnar::util::Trim(text.substr(start, comma - start), columnar::util::kSpaceAndTab);
    if (!piece.empty() && !fn(piece)) return false;
    start = comma + 1;
  }
  return true;
}

}  // namespace

std::optional<Filter::Directive> parse_directive(std::string_view text, std::string* error) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    // A bare word is tried as a level first, so "info" sets a level for every target, while "net"
    // becomes a target at Trace.
    if (auto word = level_word(text); word.valid) return Filter::Directive{std::nullopt, word.level};
    if (text.find_first_of(" [{") != std::string_view::npos) {
      if (error) *error = "invalid target";
      return std::nullopt;
    }
    return Filter::Directive{std::string(text), Level::Trace};
  }
  // Only the first '=' splits, so "a=b=info" fails with the level text "b=info". The target keeps
  // its letter case.
  const auto target = columnar::util::Trim(text.substr(0, eq), columnar::util::kSpaceAndTab);
  const auto level_text = columnar::util::Trim(text.substr(eq + 1), columnar::util::kSpaceAndTab);
  if (target.empty()) {
    if (error) *error = "missing target";
    return std::nullopt;
  }
  const auto word = level_word(level_text);
  if (!word.valid) {
    if (error) *error = "invalid level '" + std::string(level_text) + "'";
    return std::nullopt;
  }
  return Filter::Directive{std::string(target), word.level};
}

std::optional<Filter> Filter::parse_strict(std::string_view text) {
  Filter filter;
  const bool ok = for_each_piece(text, [&](std::string_view piece) {
    auto directive = parse_directive(piece, nullptr);
    if (!directive) return false;
    filter.directives_.push_back(std::move(*directive));
    return true;
  });
  if (!ok) return std::nullopt;
  return filter;
}

Filter Filter::parse_lenient(std::string_view text) {
  Filter filter;
  for_each_piece(text, [&](std::string_view piece) {
    std::string error;
    if (auto directive = parse_directive(piece, &error)) {
      filter.directives_.push_back(std::move(*directive));
    } else {
      std::fprintf(stderr, "ignoring invalid log filter directive '%.*s': %s\n", static_cast<int>(piece.size()),
                   piece.data(), error.c_str());
    }
    return true;
  });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& d : directives_) {
    if (!d.target) {
      if (best == nullptr) best = &d;
      continue;
    }
    // Targets match by plain prefix; the longest wins, and the later of two equally long. With
    // "info,net=debug,net::tls=off", "net::tls::x" matches lengths 3 and 8 and is off, "net::dns"
    // passes from Debug, and "db" from Info.
    if (target.substr(0, d.target->size()) == *d.target && (best == nullptr || !best->target || d.target->size() >= best_len)) {
      best = &d;
      best_len = d.target->size();
    }
  }
  if (best == nullptr || !best->level) return false;
  // Relies on level numbers rising with severity.
  return static_cast<int>(level) >= static_cast<int>(*best->level);
}

// Ignores targets, so it is an upper bound: "info,net=debug" gives Debug although other targets
// stop at Info.
int Filter::max_level_hint() const {
  int most_verbose = detail::kOff;
  for (const auto& d : directives_) {
    if (d.level && static_cast<int>(*d.level) < most_verbose) most_verbose = static_cast<int>(*d.level);
  }
  return most_verbose;
}

}  // namespace quorvantel_sql_kernel::logging
