/*
 * Keeps the chunks of one download between the tasks that fill them and the consumer that takes
 * them, and sums up the download times. Entries live in shards with a lock each, while the
 * consumer's position and the closed flag are atomics shared by all shards. Insertions test both
 * atomics under the shard lock; release and close change them before they remove entries, so a
 * late task cannot put back a chunk that was read or dropped. The metrics use atomics alone and
 * need no lock.
 */
#include "reader/larvoni/chunk_state.h"

#include <cstdio>
#include <limits>
#include <mutex>

namespace quorvantel_sql_kernel::reader::larvoni {

std::optional<ChunkEntry> ChunkMap::get(std::int64_t chunk_index) const {
  const Shard& s = shard(chunk_index);
  std::shared_lock lock(s.mutex);
  auto it = s.entries.find(chunk_index);
  if (it == s.entries.end()) return std::nullopt;
  return it->second;
}

// The callback runs with the shard locked, so it must not call back into the map: an index of the
// same shard, such as 1 and 17, would lock the same mutex twice on one thread.
bool ChunkMap::read(std::int64_t chunk_index, const std::function<void(const ChunkEntry&)>& read) const {
  const Shard& s = shard(chunk_index);
  std::shared_lock lock(s.mutex);
  auto it = s.entries.find(chunk_index);
  if (it == s.entries.end()) return false;
  read(it->second);
  return true;
}

bool ChunkMap::update(std::int64_t chunk_index, const std::function<void(ChunkEntry&)>& change) {
  Shard& s = shard(chunk_index);
  std::unique_lock lock(s.mutex);
  auto it = s.entries.find(chunk_index);
  if (it == s.entries.end()) return false;
  change(it->second);
  return true;
}

bool ChunkMap::insert_if_absent(std::int64_t chunk_index, ChunkEntry entry) {
  Shard& s = shard(chunk_index);
  std::unique_lock lock(s.mutex);
  // Tested under the shard lock to pair with close: an insertion that gets the lock first is swept
  // out by close, and one that gets it later sees the flag.
  if (closed_.load() || released(chunk_index)) return false;
  return s.entries.emplace(chunk_index, std::move(entry)).second;
}

void ChunkMap::upsert(std::int64_t chunk_index, const std::function<ChunkEntry()>& make,
                      const std::function<void(ChunkEntry&)>& change) {
  Shard& s = shard(chunk_index);
  std::unique_lock lock(s.mutex);
  auto it = s.entries.find(chunk_index);
  if (it == s.entries.end()) {
    // A new entry is stored just as make returns it; change runs only on an entry that was already
    // there. For a closed map or a released chunk, make is not even called.
    if (!closed_.load() && !released(chunk_index)) s.entries.emplace(chunk_index, make());
    return;
  }
  change(it->second);
}

// The position is one past the released chunk, capped at the largest integer so that the addition
// cannot overflow. It only moves forward: releasing chunk 7 sets it to 8, and a later release of
// chunk 3 leaves it at 8.
void ChunkMap::mark_released(std::int64_t chunk_index) {
  const std::int64_t below =
      chunk_index == std::numeric_limits<std::int64_t>::max() ? chunk_index : chunk_index + 1;
  std::int64_t current = released_below_.load();
  // Releases in different shards hold different locks, so they can race here. A failed exchange
  // reloads current, and the loop ends once another thread has moved the position at least as far.
  while (below > current && !released_below_.compare_exchange_weak(current, below)) {
  }
}

std::optional<ChunkEntry> ChunkMap::release(std::int64_t chunk_index) {
  Shard& s = shard(chunk_index);
  std::unique_lock lock(s.mutex);
  auto it = s.entries.find(chunk_index);
  if (it == s.entries.end()) return std::nullopt;
  mark_released(chunk_index);
  ChunkEntry entry = std::move(it->second);
  s.entries.erase(it);
  return entry;
}

bool ChunkMap::contains(std::int64_t chunk_index) const {
  const Shard& s = shard(chunk_index);
  std::shared_lock lock(s.mutex);
  return s.entries.count(chunk_index) != 0;
}

bool ChunkMap::holds_or_released(std::int64_t chunk_index) const {
  const Shard& s = shard(chunk_index);
  std::shared_lock lock(s.mutex);
  return s.entries.count(chunk_index) != 0 || released(chunk_index);
}

// Locks one shard after another, so under concurrent changes the sum need not match the map at any
// single moment.
std::size_t ChunkMap::size() const {
  std::size_t total = 0;
  for (const Shard& s : shards_) {
    std::shared_lock lock(s.mutex);
    total += s.entries.size();
  }
  return total;
}

// False means that the lock was busy, not that the chunk is absent; an absent chunk calls visit
// with null and returns true.
bool ChunkMap::try_visit(std::int64_t chunk_index, const std::function<bool(ChunkEntry*)>& visit) {
  Shard& s = shard(chunk_index);
  std::unique_lock lock(s.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  auto it = s.entries.find(chunk_index);
  if (visit(it == s.entries.end() ? nullptr : &it->second) && it != s.entries.end()) {
    mark_released(chunk_index);
    s.entries.erase(it);
  }
  return true;
}

void ChunkMap::close() {
  // Set before any shard is emptied: whoever takes a shard's lock afterwards finds the map closed.
  closed_.store(true);
  for (Shard& s : shards_) {
    // Declared outside the locked scope so that the entries and their batches are destroyed after
    // the lock is let go.
    std::map<std::int64_t, ChunkEntry> dropped;
    {
      std::unique_lock lock(s.mutex);
      dropped.swap(s.entries);
    }
  }
}

void LarvoniMetrics::record_chunk_download(std::int64_t chunk_index, std::chrono::nanoseconds elapsed) {
  const auto count = elapsed.count();
  const std::int64_t ms = count < 0 ? 0 : count / 1'000'000;  // whole milliseconds; never overflows
  if (chunk_index == 0) initial_chunk_latency_ms.store(ms);
  std::int64_t slowest = slowest_chunk_latency_ms.load();
  while (ms > slowest && !slowest_chunk_latency_ms.compare_exchange_weak(slowest, ms)) {
  }
  std::int64_t sum = sum_chunks_download_time_ms.load();
  std::int64_t next = 0;
  do {
    // Since ms is not negative, the subtraction cannot overflow, and the sum stops at the maximum
    // instead of wrapping.
    next = sum > std::numeric_limits<std::int64_t>::max() - ms ? std::numeric_limits<std::int64_t>::max() : sum + ms;
  } while (!sum_chunks_download_time_ms.compare_exchange_weak(sum, next));
  // Counted last: snapshot loads this counter before the slowest time and the sum, so a download
  // it counts is already in both.
  chunks_downloaded.fetch_add(1);
}

std::optional<ChunkMetrics> LarvoniMetrics::snapshot() const {
  const std::int32_t iterated = total_chunks_iterated.load();
  const std::int64_t initial = initial_chunk_latency_ms.load();
  const std::int32_t downloaded = chunks_downloaded.load();
  if (iterated <= 0 && !total_chunks_present && initial < 0 && downloaded <= 0) return std::nullopt;
  ChunkMetrics out;
  if (total_chunks_present) out.total_chunks_present = static_cast<std::uint32_t>(*total_chunks_present);
  out.total_chunks_iterated = static_cast<std::uint32_t>(iterated < 0 ? 0 : iterated);
  if (initial >= 0) out.initial_chunk_latency = std::chrono::milliseconds(initial);
  if (downloaded > 0) {
    out.slowest_chunk_latency = std::chrono::milliseconds(slowest_chunk_latency_ms.load());
    out.sum_chunks_download_time = std::chrono::milliseconds(sum_chunks_download_time_ms.load());
  }
  return out;
}

Error download_deadline_error(std::int64_t chunk_index, std::chrono::nanoseconds deadline) {
  char seconds[64];
  // One decimal, so a deadline of 1500 ms reads "1.5" and one of 90 s reads "90.0".
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(deadline).count());
  return Error::timeout()
      .format("Larvoni chunk {} download exceeded the {}s end-to-end deadline", chunk_index, std::string(seconds))
      .with_retryable(true);
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
