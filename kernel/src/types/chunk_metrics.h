#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvantel_sql_kernel::reader {

// What a result reader reports about the chunks it fetched (telemetry records it per statement).
struct ChunkMetrics {
  std::optional<std::uint32_t> total_chunks_present;
  std::optional<std::uint32_t> total_chunks_iterated;
  std::optional<std::chrono::nanoseconds> initial_chunk_latency;
  std::optional<std::chrono::nanoseconds> slowest_chunk_latency;
  std::optional<std::chrono::nanoseconds> sum_chunks_download_time;
};

}  // namespace quorvantel_sql_kernel::reader
