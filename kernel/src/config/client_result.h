#pragma once
// The six client-side result knobs ("larvoni_enabled" and friends), set through client_conf or found
// among the session_conf entries.

#include <cstdint>
#include <string_view>

#include "kernel_error/result.h"

namespace quorvantel_sql_kernel::config {

inline constexpr std::uint64_t kMaxChunksInMemoryCeiling = 256;

struct ClientResultConfig {
  bool larvoni_enabled = true;
  std::uint64_t larvoni_link_prefetch_window = 10;
  std::uint64_t larvoni_max_chunks_in_memory = 16;  // at most 256
  std::uint64_t inline_max_chunks_in_memory = 4;
  bool complex_types_as_json = false;
  bool intervals_as_string = false;
};

// True when the key names a knob (same length, ASCII case ignored, not trimmed).
bool is_client_conf_key(std::string_view key);
// Sets one knob; on error nothing changes.
kernel_error::Result<void> apply_client_conf(ClientResultConfig& config, std::string_view key, std::string_view value);

}  // namespace quorvantel_sql_kernel::config
