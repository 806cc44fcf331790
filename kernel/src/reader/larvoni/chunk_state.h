#pragma once
// State shared by the parts of one link download: the per-chunk records, the chunk map, and the
// download metrics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "types/result_reader.h"
#include "types/larvoni/larvoni_link.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using types::larvoni::LarvoniLink;

enum class ChunkState : std::uint8_t {
  Pending = 0,
  LinkReady = 1,
  Scheduled = 2,
  Downloaded = 3,
  Failed = 4,
  Retrying = 5,
  TaskFailed = 6,
  Cancelled = 7,
};

struct ChunkEntry {
  std::optional<LarvoniLink> link;
  std::optional<std::vector<RecordBatchPtr>> batches;
  SchemaPtr schema;  // of the chunk's own Arrow stream, also when it holds no rows; none for an empty body
  std::optional<std::string> last_error;
  ChunkState state = ChunkState::LinkReady;
  std::optional<Error> error;                // with Failed
  std::optional<std::string> failure_text;  // with TaskFailed

  static ChunkEntry from_link(LarvoniLink link) {
    ChunkEntry entry;
    entry.link = std::move(link);
    return entry;
  }
  void set_state(ChunkState value) {
    state = value;
    error.reset();
    failure_text.reset();
  }
};

// The chunk map: chunk index to entry. Sharded, a reader-writer lock per shard; every access holds
// a lock for one lookup, insertion, change or removal and never across a wait.
//
// It also keeps the consumer's position: the chunks before it were released (handed to the
// consumer) and never get an entry again, so a link page or refresh that answers late cannot bring
// back a chunk already read. A release removes the entry and moves the position under the same
// lock, so whoever finds a released chunk's entry gone also finds the chunk released.
class ChunkMap {
 public:
  static constexpr std::size_t kShards = 16;

  // A copy of the entry, or none.
  std::optional<ChunkEntry> get(std::int64_t chunk_index) const;
  // Runs `read` on the entry under the shared lock; false when there is none.
  bool read(std::int64_t chunk_index, const std::function<void(const ChunkEntry&)>& read) const;
  // Runs `change` on the entry under the exclusive lock; false when there is none.
  bool update(std::int64_t chunk_index, const std::function<void(ChunkEntry&)>& change);
  // Inserts when absent and not released; true when inserted.
  bool insert_if_absent(std::int64_t chunk_index, ChunkEntry entry);
  // Runs `change` on the entry (inserting `make()` first when absent) under the exclusive lock;
  // nothing for a released chunk.
  void upsert(std::int64_t chunk_index, const std::function<ChunkEntry()>& make,
              const std::function<void(ChunkEntry&)>& change);
  // Hands the entry to the consumer: removes it and releases the chunk and every one before it.
  // None, and nothing released, when there is no entry.
  std::optional<ChunkEntry> release(std::int64_t chunk_index);
  bool contains(std::int64_t chunk_index) const;
  // True when the chunk has an entry or was already released.
  bool holds_or_released(std::int64_t chunk_index) const;
  bool released(std::int64_t chunk_index) const { return chunk_index < released_below_.load(); }
  // The consumer's position: the first chunk not yet released.
  std::int64_t released_below() const { return released_below_.load(); }
  std::size_t size() const;

  // Non-waiting access for the non-blocking consumer: runs `visit` with the entry (or null) under the
  // exclusive lock of its shard, when that lock can be taken at once; false otherwise. `visit`
  // returns true to release the entry, as `release` does.
  bool try_visit(std::int64_t chunk_index, const std::function<bool(ChunkEntry*)>& visit);
  // Nobody reads the result any more: every entry goes now, with its batches, and none is stored
  // afterwards, however long a task on its way out still holds the map.
  void close();

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::map<std::int64_t, ChunkEntry> entries;
  };
  Shard& shard(std::int64_t chunk_index) const {
    return shards_[static_cast<std::uint64_t>(chunk_index) % kShards];
  }
  // Called under the chunk's shard lock, before its entry goes.
  void mark_released(std::int64_t chunk_index);
  mutable Shard shards_[kShards];
  std::atomic<std::int64_t> released_below_{0};
  std::atomic<bool> closed_{false};
};

// Download metrics of one result; every counter is atomic.
struct LarvoniMetrics {
  std::optional<std::int32_t> total_chunks_present;
  std::atomic<std::int64_t> initial_chunk_latency_ms{-1};
  std::atomic<std::int64_t> slowest_chunk_latency_ms{0};
  std::atomic<std::int64_t> sum_chunks_download_time_ms{0};
  std::atomic<std::int32_t> total_chunks_iterated{0};
  std::atomic<std::int32_t> chunks_downloaded{0};
  // Largest number of chunks counted in memory at once (scheduled and not yet handed to the
  // consumer's buffer): the figure the cap on chunks in memory bounds.
  std::atomic<std::uint64_t> peak_chunks_in_memory{0};

  void record_chunk_download(std::int64_t chunk_index, std::chrono::nanoseconds elapsed);
  // The snapshot the reader reports; none when nothing was downloaded or consumed and the chunk
  // count is unknown.
  std::optional<ChunkMetrics> snapshot() const;
};

// Timeout, retryable: "Larvoni chunk {} download exceeded the {}s end-to-end deadline".
Error download_deadline_error(std::int64_t chunk_index, std::chrono::nanoseconds deadline);

}  // namespace quorvantel_sql_kernel::reader::larvoni
