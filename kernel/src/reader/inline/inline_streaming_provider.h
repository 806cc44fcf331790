#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/transport/transport.h"
#include "reader/arrow_parser.h"
#include "reader/inline/chunk_decoding.h"
#include "reader/inline/chunk_queue.h"
#include "types/result_reader.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader::inline_ {

// Where further inline chunks come from.
class InlineChunkSource {
 public:
  virtual ~InlineChunkSource() = default;
  virtual Task<client::transport::InlineChunkPage> get_inline_chunk(std::string statement_id, std::int64_t chunk_index,
                                                                    std::int64_t row_offset) = 0;
  virtual std::string debug_string() const = 0;
};

// Fetches chunks through the session's transport.
class AttributedInlineChunkSource final : public InlineChunkSource {
 public:
  AttributedInlineChunkSource(std::shared_ptr<client::transport::Transport> client, bool session_attribution)
      : client_(std::move(client)), session_attribution_(session_attribution) {}

  Task<client::transport::InlineChunkPage> get_inline_chunk(std::string statement_id, std::int64_t chunk_index,
                                                            std::int64_t row_offset) override;
  std::string debug_string() const override;

 private:
  std::shared_ptr<client::transport::Transport> client_;
  bool session_attribution_;
};

// A fetched chunk on its way to the consumer, already being decoded, or the error that ends the
// stream.
using ChunkItem = std::variant<std::shared_ptr<ChunkDecoding>, Error>;

// The consumer's side: the chunk being handed out, the one received and still decoding, and the
// first error received.
struct ConsumerState {
  std::optional<std::vector<RecordBatchPtr>> buffered;
  std::int64_t chunk_index = 0;
  std::shared_ptr<ChunkDecoding> pending;
  std::optional<Error> terminal_error;
  std::size_t position = 0;

  RecordBatchPtr take_buffered_batch();
  // true: a chunk is pending; false: the producer ended and everything was taken.
  Result<bool> accept_chunk(std::optional<ChunkItem> item);
  // Hands out the pending chunk, which must be decoded.
  Result<void> install_pending();
};

// Serialises the reads of one consumer: next_batch waits for it (also across its own waits for
// chunks), try_next_batch only tries it.
class ConsumerLock {
 public:
  bool try_lock();
  util::runtime::Awaitable<void> lock();
  void unlock();

 private:
  std::mutex mutex_;
  bool held_ = false;
  // Every waiter is woken on unlock and tries again, so a waiter that was abandoned meanwhile
  // cannot swallow the wake-up of another.
  std::vector<util::runtime::CancelSignal> waiters_;
};

// A result read chunk by chunk: the first chunk came with the execute response; a background task
// fetches the following ones and queues them while they are decoded, at most
// max(1, max_chunks_in_memory - 1) ahead.
class InlineStreamingProvider : public std::enable_shared_from_this<InlineStreamingProvider> {
 public:
  static Result<std::shared_ptr<InlineStreamingProvider>> create(
      std::shared_ptr<InlineChunkSource> source, std::string statement_id, std::shared_ptr<const Bytes> attachment,
      std::int64_t chunk_index, std::int64_t row_offset, std::int64_t row_count,
      std::optional<std::int64_t> next_chunk_index, bool lz4_compressed, std::size_t max_chunks_in_memory,
      SchemaPtr fallback_schema, const util::runtime::RuntimeHandle& runtime);

  ~InlineStreamingProvider();

  Task<RecordBatchPtr> next_batch();
  Result<BatchPoll> try_next_batch();
  const SchemaPtr& schema() const { return schema_; }
  std::size_t queue_capacity() const { return queue_->capacity(); }
  std::string debug_string() const;

  struct PrefetchTask {
    std::string statement_id;
    std::shared_ptr<InlineChunkSource> source;
    std::shared_ptr<ChunkQueue<ChunkItem>> sender;
    std::int64_t chunk_index = 0;
    std::int64_t row_offset = 0;
    bool lz4_compressed = false;
    std::shared_ptr<DecodeTracker> decodes;
    util::runtime::CancelSignal abort;

    // The task body; `self` keeps the task's state alive while it runs.
    static util::runtime::Awaitable<void> run(std::shared_ptr<PrefetchTask> self);
  };

 private:
  InlineStreamingProvider() = default;

  ConsumerLock consumer_lock_;
  ConsumerState consumer_;
  std::shared_ptr<ChunkQueue<ChunkItem>> queue_;
  std::optional<util::runtime::CancelSignal> prefetch_abort_;
  std::shared_ptr<DecodeTracker> decodes_ = std::make_shared<DecodeTracker>();
  SchemaPtr schema_;
};

class InlineStreamingReader final : public ResultReader {
 public:
  explicit InlineStreamingReader(std::shared_ptr<InlineStreamingProvider> provider)
      : provider_(std::move(provider)), schema_(provider_->schema()) {}

  Task<SchemaPtr> schema() override;
  Task<RecordBatchPtr> next_batch() override { return provider_->next_batch(); }
  Result<BatchPoll> try_next_batch() override { return provider_->try_next_batch(); }

 private:
  std::shared_ptr<InlineStreamingProvider> provider_;
  SchemaPtr schema_;
};

}  // namespace quorvantel_sql_kernel::reader::inline_
