#include "config/client_result.h"

#include <limits>

#include "config/debug_text.h"
#include "util/text/text_rules.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::config {

using kernel_error::Error;

std::optional<std::size_t> client_conf_key(std::string_view key) {
  for (std::size_t i = 0; i < kClientConfKeys.size(); ++i) {
    if (util::equals_ignore_ascii_case(key, kClientConfKeys[i])) return i;
  }
  return std::nullopt;
}

kernel_error::Result<bool> parse_conf_bool(std::size_t index, std::string_view value) {
  const std::string folded = util::to_ascii_lower(util::trim_white_space(value));
  if (folded == "true") return true;
  if (folded == "false") return false;
  return Error::invalid_argument().format("client conf '{}' expects \"true\" or \"false\", got {}",
                                          kClientConfKeys[index], util::debug_quoted(value));
}

kernel_error::Result<std::uint64_t> parse_conf_positive(std::size_t index, std::string_view value) {
  auto fail = [&] {
    return Error::invalid_argument().format("client conf '{}' expects a positive integer, got {}",
                                            kClientConfKeys[index], util::debug_quoted(value));
  };
  std::string_view text = util::trim_white_space(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail();
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail();
    result = result * 10 + digit;
  }
  if (result == 0) return fail();
  return result;
}

kernel_error::Result<void> apply_client_conf(ClientResultConfig& config, std::string_view key, std::string_view value) {
  const auto index = client_conf_key(key);
  if (!index) {
    std::string known = "[";
    for (std::size_t i = 0; i < kClientConfKeys.size(); ++i) {
      if (i > 0) known += ", ";
      known += util::debug_quoted(kClientConfKeys[i]);
    }
    known += "]";
    return Error::invalid_argument().format(
        "unknown client conf key {}; recognised client-side result knobs are {}. (Server session confs like "
        "ANSI_MODE / TIMEZONE go through session_conf, not here.)",
        util::debug_quoted(key), known);
  }
  switch (*index) {
    case 0:
    case 4:
    case 5: {
      KERNEL_TRY_ASSIGN(bool parsed, parse_conf_bool(*index, value));
      (*index == 0 ? config.larvoni_enabled : *index == 4 ? config.complex_types_as_json : config.intervals_as_string) =
          parsed;
      return {};
    }
    default: {
      KERNEL_TRY_ASSIGN(std::uint64_t parsed, parse_conf_positive(*index, value));
      if (*index == 1) {
        config.larvoni_link_prefetch_window = parsed;
      } else if (*index == 2) {
        if (parsed > kMaxChunksInMemoryCeiling) {
          logging::warn("clamping larvoni_max_chunks_in_memory to the ceiling (peak RSS scales with this knob)",
                        {logging::field("requested", parsed), logging::field("ceiling", kMaxChunksInMemoryCeiling)});
          parsed = kMaxChunksInMemoryCeiling;
        }
        config.larvoni_max_chunks_in_memory = parsed;
      } else {
        config.inline_max_chunks_in_memory = parsed;
      }
      return {};
    }
  }
}

}  // namespace quorvantel_sql_kernel::config
