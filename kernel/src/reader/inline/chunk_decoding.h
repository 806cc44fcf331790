#pragma once
// One fetched inline chunk whose Arrow bytes are decoded (LZ4 frames, IPC messages) on the blocking
// pool, so that decoding it, fetching the next chunk and consuming the previous one go on at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "reader/arrow_parser.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader::inline_ {

// The decodes one result started. The result waits for them when it goes: a decode left running
// would outlive it, and at process exit the library's static objects that batches refer to.
class DecodeTracker {
 public:
  // False once closed: no decode may start any more.
  bool enter();
  void leave();
  // Refuses new decodes and waits for the running ones (each a few milliseconds of work).
  void close_and_wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool closed_ = false;
};

class ChunkDecoding {
 public:
  // Starts decoding `attachment` (decoded here, at once, if the pool cannot take the job); null
  // when `tracker` is closed.
  static std::shared_ptr<ChunkDecoding> start(const std::shared_ptr<DecodeTracker>& tracker,
                                              std::shared_ptr<const Bytes> attachment, bool lz4_compressed,
                                              std::int64_t chunk_index);

  std::int64_t chunk_index() const { return chunk_index_; }
  bool ready() const noexcept { return done_.is_cancelled(); }
  // Completes once the batches (or the decoder's error) are there.
  util::runtime::Awaitable<void> wait() const { return done_.wait(); }
  // The outcome, once ready(); taken once.
  Result<std::vector<RecordBatchPtr>> take();

 private:
  explicit ChunkDecoding(std::int64_t chunk_index) : chunk_index_(chunk_index) {}
  void decode(const std::shared_ptr<const Bytes>& attachment, bool lz4_compressed) noexcept;

  std::int64_t chunk_index_;
  std::mutex mutex_;
  std::optional<Result<std::vector<RecordBatchPtr>>> outcome_;
  util::runtime::CancelSignal done_;
};

}  // namespace quorvantel_sql_kernel::reader::inline_
