/*
 * Parses client-side result settings from text and stores them in a ClientResultConfig. A constant
 * table ties each key to a function made from a target field and a parser; apply_client_conf finds
 * the row, and its function parses first and assigns only on success. Adding a setting means
 * adding a field and a table row, and the key test, the setter and the unknown-key message then
 * all follow from the table.
 */
#include "config/client_result.h"

#include <limits>

#include "config/debug_text.h"
#include "util/text/text_rules.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::config {

using kernel_error::Error;

namespace {

// Case and outer white space are ignored, so " TRUE " is true, but "1" and "yes" are refused. The
// message quotes the value as received, before trimming, so stray characters can be seen.
kernel_error::Result<bool> parse_conf_bool(std::string_view name, std::string_view value) {
  const std::string folded = util::to_ascii_lower(util::trim_white_space(value));
  if (folded == "true") return true;
  if (folded == "false") return false;
  return Error::invalid_argument().format("client conf '{}' expects \"true\" or \"false\", got {}", name,
                                          util::debug_quoted(value));
}

kernel_error::Result<std::uint64_t> parse_conf_positive(std::string_view name, std::string_view value) {
  auto fail = [&] {
    return Error::invalid_argument().format("client conf '{}' expects a positive integer, got {}", name,
                                            util::debug_quoted(value));
  };
  std::string_view text = util::trim_white_space(value);
  // One leading plus is allowed: "+5" gives 5. A lone "+" is empty after this and fails, while
  // "++5" and "-5" fail at the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return fail();
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap unnoticed. With
    // result 1844674407370955161, the digit 5 still fits and gives the 64-bit maximum, while 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail();
    result = result * 10 + digit;
  }
  // Zero is tested on the finished number, so "000" is refused as well as "0", while "007" gives
  // 7.
  if (result == 0) return fail();
  return result;
}

// The chunk cap is clamped, not refused: peak memory scales with it.
kernel_error::Result<std::uint64_t> parse_chunk_cap(std::string_view name, std::string_view value) {
  KERNEL_TRY_ASSIGN(std::uint64_t parsed, parse_conf_positive(name, value));
  // A request of 300 is logged and stored as 256; exactly 256 passes without a warning.
  if (parsed > kMaxChunksInMemoryCeiling) {
    logging::warn("clamping larvoni_max_chunks_in_memory to the ceiling (peak RSS scales with this knob)",
                  {logging::field("requested", parsed), logging::field("ceiling", kMaxChunksInMemoryCeiling)});
    parsed = kMaxChunksInMemoryCeiling;
  }
  return parsed;
}

// One table row. The plain function pointer lets rows with different field types share one array.
struct Knob {
  std::string_view name;
  kernel_error::Result<void> (*apply)(ClientResultConfig&, std::string_view name, std::string_view value);
};

// Each pair of field and parser yields its own function with the signature Knob expects. A parse
// error returns before the assignment, so the old value survives.
template <auto Field, auto Parse>
kernel_error::Result<void> set_knob(ClientResultConfig& config, std::string_view name, std::string_view value) {
  KERNEL_TRY_ASSIGN(auto parsed, Parse(name, value));
  config.*Field = parsed;
  return {};
}

// The order is the one the unknown-key message lists.
constexpr Knob kKnobs[] = {
    {"larvoni_enabled", set_knob<&ClientResultConfig::larvoni_enabled, parse_conf_bool>},
    {"larvoni_link_prefetch_window", set_knob<&ClientResultConfig::larvoni_link_prefetch_window, parse_conf_positive>},
    {"larvoni_max_chunks_in_memory", set_knob<&ClientResultConfig::larvoni_max_chunks_in_memory, parse_chunk_cap>},
    {"inline_max_chunks_in_memory", set_knob<&ClientResultConfig::inline_max_chunks_in_memory, parse_conf_positive>},
    {"complex_types_as_json", set_knob<&ClientResultConfig::complex_types_as_json, parse_conf_bool>},
    {"intervals_as_string", set_knob<&ClientResultConfig::intervals_as_string, parse_conf_bool>},
};

// The pointer refers into the constant table and stays valid; null means that the key names no
// setting.
const Knob* find_knob(std::string_view key) {
  for (const Knob& knob : kKnobs) {
    if (util::equals_ignore_ascii_case(key, knob.name)) return &knob;
  }
  return nullptr;
}

}  // namespace

bool is_client_conf_key(std::string_view key) { return find_knob(key) != nullptr; }

kernel_error::Result<void> apply_client_conf(ClientResultConfig& config, std::string_view key, std::string_view value) {
  const Knob* knob = find_knob(key);
  if (knob == nullptr) {
    std::string known = "[";
    for (const Knob& each : kKnobs) {
      // The text starts as "[", of size 1, so only the first name goes without a separator.
      if (known.size() > 1) known += ", ";
      known += util::debug_quoted(each.name);
    }
    known += "]";
    return Error::invalid_argument().format(
        "unknown client conf key {}; recognised client-side result knobs are {}. (Server session confs like "
        "ANSI_MODE / TIMEZONE go through session_conf, not here.)",
        util::debug_quoted(key), known);
  }
  // Passes the table's spelling of the name, so a bad value is reported under the canonical key
  // even if the caller wrote it in capitals.
  return knob->apply(config, knob->name, value);
}

}  // namespace quorvantel_sql_kernel::config
