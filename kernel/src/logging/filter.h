#pragma once
// Filter directives: a comma-separated list of "target=level", "level" or "target" (level words
// trace, debug, info, warn, error, off; any letter case). The most specific matching target wins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace quorvantel_sql_kernel::logging {

inline constexpr const char* kFilterEnv = "QUORVANTEL_KERNEL_LOG";

class Filter {
 public:
  struct Directive {
    std::optional<std::string> target;  // none: every target
    std::optional<Level> level;         // none: off
  };

  // Every directive must parse; none otherwise.
  static std::optional<Filter> parse_strict(std::string_view text);
  // Directives that do not parse are reported on standard error and left out.
  static Filter parse_lenient(std::string_view text);

  bool enabled(Level level, std::string_view target) const;
  // Most verbose level any directive passes; logging::detail::kOff when none passes anything.
  int max_level_hint() const;

 private:
  std::vector<Directive> directives_;
};

// One directive; error text on failure.
std::optional<Filter::Directive> parse_directive(std::string_view text, std::string* error);

}  // namespace quorvantel_sql_kernel::logging
