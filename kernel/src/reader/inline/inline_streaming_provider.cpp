/*
 * A background coroutine fetches inline chunks one after another, starts decoding each and passes
 * the running decodes through a bounded queue to the reader, which hands out batches in chunk
 * order. On the reader's side a chunk moves from the queue to `pending` and then to `buffered`;
 * next_batch waits between these stages, while try_next_batch reports not-ready at the same
 * points. A lock admits one read at a time, since both calls change the same consumer state. The
 * first error is stored and repeated by later reads. Destroying the provider stops the fetching,
 * closes the queue and then waits for the running decodes.
 */
#include "reader/inline/inline_streaming_provider.h"

#include <limits>

#include "columnar/util/saturating.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::reader::inline_ {

using kernel_error::format_text;

namespace {

using columnar::util::SaturatingAdd;

std::string optional_number(const std::optional<std::int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

// Releases the consumer lock at the end of one read, also when the read is abandoned.
class ConsumerRelease {
 public:
  explicit ConsumerRelease(ConsumerLock& lock) : lock_(lock) {}
  ~ConsumerRelease() { lock_.unlock(); }
  ConsumerRelease(const ConsumerRelease&) = delete;
  ConsumerRelease& operator=(const ConsumerRelease&) = delete;

 private:
  ConsumerLock& lock_;
};

}  // namespace

bool ConsumerLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

// The signal is registered under the same mutex as the `held_` check, so an unlock that follows
// the check finds it and no wake-up is lost. Being woken does not grant the lock: another caller
// may take it first, and the loop then registers a fresh signal.
util::runtime::Awaitable<void> ConsumerLock::lock() {
  while (true) {
    util::runtime::CancelSignal wake;
    {
      std::lock_guard lock(mutex_);
      if (!held_) {
        held_ = true;
        co_return;
      }
      waiters_.push_back(wake);
    }
    auto woken = wake.wait();
    co_await std::move(woken);
  }
}

void ConsumerLock::unlock() {
  std::vector<util::runtime::CancelSignal> waiters;
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    waiters.swap(waiters_);
  }
  // Signalled after `mutex_` is released, because a woken waiter takes that mutex again in lock().
  for (const auto& waiter : waiters) waiter.cancel();
}

Task<client::transport::InlineChunkPage> AttributedInlineChunkSource::get_inline_chunk(std::string statement_id,
                                                                                     std::int64_t chunk_index,
                                                                                     std::int64_t row_offset) {
  return client_->get_inline_chunk(std::move(statement_id), chunk_index, row_offset, session_attribution_);
}

std::string AttributedInlineChunkSource::debug_string() const {
  return "AttributedInlineChunkSource { client: " + client_->debug_string() +
         ", session_attribution: " + (session_attribution_ ? "true" : "false") + " }";
}

// Null means that no batch is buffered, not that the stream has ended. A chunk of two batches is
// served at positions 0 and 1; the third call drops the chunk, resets the position and returns
// null, so the caller moves on to the next stage.
RecordBatchPtr ConsumerState::take_buffered_batch() {
  if (!buffered) return nullptr;
  if (position < buffered->size()) return (*buffered)[position++];
  KERNEL_LOG_DEBUG(format_text("Drained inline chunk {} ({} batches)", chunk_index, buffered->size()));
  buffered.reset();
  position = 0;
  return nullptr;
}

Result<bool> ConsumerState::accept_chunk(std::optional<ChunkItem> item) {
  if (!item) return false;
  if (auto* error = std::get_if<Error>(&*item)) {
    // Copied before the move below, so that later reads can return the same error.
    terminal_error = *error;
    return std::move(*error);
  }
  pending = std::move(std::get<std::shared_ptr<ChunkDecoding>>(*item));
  return true;
}

// Needs `pending` to be set and its decode to be finished. `pending` is emptied first because the
// outcome can be taken once, even when it turns out to be an error.
Result<void> ConsumerState::install_pending() {
  std::shared_ptr<ChunkDecoding> decoding = std::move(pending);
  auto parsed = decoding->take();
  if (!parsed) {
    terminal_error = parsed.error();
    return std::move(parsed).error();
  }
  // `position` is already 0 here: reads install a chunk after take_buffered_batch has returned
  // null, which leaves it reset.
  buffered = std::move(parsed).value();
  chunk_index = decoding->chunk_index();
  return {};
}

Result<std::shared_ptr<InlineStreamingProvider>> InlineStreamingProvider::create(
    std::shared_ptr<InlineChunkSource> source, std::string statement_id, std::shared_ptr<const Bytes> attachment,
    std::int64_t chunk_index, std::int64_t row_offset, std::int64_t row_count,
    std::optional<std::int64_t> next_chunk_index, bool lz4_compressed, std::size_t max_chunks_in_memory,
    SchemaPtr fallback_schema, const util::runtime::RuntimeHandle& runtime) {
  // The first chunk is decoded on the caller's thread, so a broken one fails create before any
  // queue or task exists.
  KERNEL_TRY_ASSIGN(ParsedIpc initial, parse_arrow_ipc_stream(std::move(attachment), lz4_compressed));
  std::shared_ptr<InlineStreamingProvider> provider(new InlineStreamingProvider());
  provider->schema_ = !initial.batches.empty() ? initial.batches.front()->schema() : std::move(fallback_schema);
  // A stream without batches still names its columns.
  if (!provider->schema_) provider->schema_ = initial.schema;
  // One chunk of the limit is set aside for the reader: a limit of 4 gives a queue of 3, while 0,
  // 1 and 2 all give 1.
  const std::size_t capacity = max_chunks_in_memory > 1 ? max_chunks_in_memory - 1 : 1;
  provider->queue_ = std::make_shared<ChunkQueue<ChunkItem>>(capacity);
  if (next_chunk_index) {
    auto task = std::make_shared<PrefetchTask>();
    task->statement_id = std::move(statement_id);
    task->source = std::move(source);
    task->sender = provider->queue_;
    task->chunk_index = *next_chunk_index;
    // The next chunk starts where the first one ends: offset 0 with 1000 rows asks for row 1000.
    // The saturating sum stays at the type's limit instead of overflowing.
    task->row_offset = SaturatingAdd(row_offset, row_count);
    task->lz4_compressed = lz4_compressed;
    task->decodes = provider->decodes_;
    // This copy has to be taken before `task` is moved into the coroutine; the destructor cancels
    // the prefetch through it.
    provider->prefetch_abort_ = task->abort;
    // The task shares the queue, the source and the decode tracker but holds no pointer to the
    // provider, so a running prefetch does not keep the provider from being destroyed.
    util::runtime::spawn_detached(*runtime, PrefetchTask::run(std::move(task)), "inline prefetch");
  } else {
    // No producer will run, so the queue is closed now; otherwise a read after the first chunk
    // would wait for an item that cannot come.
    provider->queue_->close_sender();
  }
  provider->consumer_.buffered = std::move(initial.batches);
  provider->consumer_.chunk_index = chunk_index;
  return provider;
}

// The order matters. Cancelling ends a fetch in progress, closing the queue releases a send that
// waits for room, and the last call blocks this thread until the running decodes are done.
InlineStreamingProvider::~InlineStreamingProvider() {
  if (prefetch_abort_) prefetch_abort_->cancel();
  if (queue_) queue_->close_receiver();
  decodes_->close_and_wait();
}

std::string InlineStreamingProvider::debug_string() const {
  return std::string("InlineStreamingProvider { schema_present: ") + (schema_ ? "true" : "false") + ", .. }";
}

Task<RecordBatchPtr> InlineStreamingProvider::next_batch() {
  auto locking = consumer_lock_.lock();
  co_await std::move(locking);
  ConsumerRelease release(consumer_lock_);
  while (true) {
    if (RecordBatchPtr batch = consumer_.take_buffered_batch()) co_return batch;
    if (consumer_.terminal_error) co_return *consumer_.terminal_error;
    // A read abandoned while waiting for a decode leaves `pending` set, and the next read resumes
    // with that chunk instead of skipping it.
    if (!consumer_.pending) {
      std::optional<ChunkItem> item = co_await queue_->receive();
      Result<bool> accepted = consumer_.accept_chunk(std::move(item));
      if (!accepted) co_return std::move(accepted).error();
      // The end is not stored. Later reads ask the queue again, which keeps reporting the end once
      // it is closed and empty.
      if (!accepted.value()) co_return RecordBatchPtr();
    }
    auto decoded = consumer_.pending->wait();
    co_await std::move(decoded);
    Result<void> installed = consumer_.install_pending();
    if (!installed) co_return std::move(installed).error();
  }
}

// Not-ready is also the answer while another read holds the lock, so it does not mean that nothing
// is buffered.
Result<BatchPoll> InlineStreamingProvider::try_next_batch() {
  if (!consumer_lock_.try_lock()) return BatchPoll::not_ready();
  ConsumerRelease release(consumer_lock_);
  while (true) {
    if (RecordBatchPtr batch = consumer_.take_buffered_batch()) return BatchPoll::ready(std::move(batch));
    if (consumer_.terminal_error) return *consumer_.terminal_error;
    if (!consumer_.pending) {
      auto poll = queue_->try_receive();
      // Empty means that the producer is still at work. Closed carries no item either, but goes on
      // to accept_chunk, which turns the missing item into the end of the stream.
      if (std::holds_alternative<ChunkQueue<ChunkItem>::Empty>(poll)) return BatchPoll::not_ready();
      std::optional<ChunkItem> item;
      if (auto* received = std::get_if<ChunkItem>(&poll)) item = std::move(*received);
      KERNEL_TRY_ASSIGN(bool accepted, consumer_.accept_chunk(std::move(item)));
      if (!accepted) return BatchPoll::end();
    }
    if (!consumer_.pending->ready()) return BatchPoll::not_ready();
    KERNEL_TRY(consumer_.install_pending());
  }
}

util::runtime::Awaitable<void> InlineStreamingProvider::PrefetchTask::run(std::shared_ptr<PrefetchTask> self) {
  // The references below point into the shared task, which stays valid across suspensions because
  // `self` lives in the coroutine frame.
  PrefetchTask& task = *self;
  auto& statement_id = task.statement_id;
  auto& source = task.source;
  auto& sender = task.sender;
  auto& chunk_index = task.chunk_index;
  auto& row_offset = task.row_offset;
  auto& lz4_compressed = task.lz4_compressed;
  auto& abort = task.abort;
  // Ending the task (normally, by error, or aborted) ends the consumer's stream after what was queued.
  struct CloseOnExit {
    std::shared_ptr<ChunkQueue<ChunkItem>> queue;
    ~CloseOnExit() { queue->close_sender(); }
  } close_on_exit{sender};

  while (!abort.is_cancelled()) {
    // Operations are named locals: GCC 12 mishandles class temporaries inside co_await operands.
    auto fetch = source->get_inline_chunk(statement_id, chunk_index, row_offset);
    auto race = util::runtime::race_cancel(std::move(fetch), abort);
    auto fetched = co_await std::move(race);
    if (!fetched) co_return;  // aborted: the provider is gone
    Result<client::transport::InlineChunkPage> page = std::move(*fetched);
    if (!page) {
      KERNEL_LOG_ERROR(format_text("inline prefetch: get_inline_chunk(chunk={}, row_offset={}) failed: {}", chunk_index,
                                   row_offset, page.error().to_string()));
      // The error travels behind the chunks already queued, so the reader gets those first. The
      // result of the send is ignored because the task ends either way.
      ChunkItem item(std::move(page).error());
      auto sending = sender->send(std::move(item));
      co_await std::move(sending);
      co_return;
    }
    client::transport::InlineChunkPage chunk = std::move(page).value();
    // Indexes must grow strictly: after chunk 5, a next index of 7 is accepted, while 5 or 4 ends
    // the stream, since following it could fetch the same chunks forever. The chunk that carries
    // the bad index is not queued.
    if (chunk.next_chunk_index && *chunk.next_chunk_index <= chunk.chunk_index) {
      Error error = Error::data_loss().format(
          "Server returned non-monotonic next_chunk_index: chunk={} next_chunk_index={}; refusing to spin",
          chunk.chunk_index, *chunk.next_chunk_index);
      KERNEL_LOG_ERROR(format_text("inline prefetch: {}", error.to_string()));
      ChunkItem item(std::move(error));
      auto sending = sender->send(std::move(item));
      co_await std::move(sending);
      co_return;
    }
    const std::size_t bytes = chunk.attachment.size();
    // Named locals: GCC 12 may destroy temporaries in coroutines twice.
    auto attachment = std::make_shared<const Bytes>(std::move(chunk.attachment));
    // Decoding starts before the send, so a chunk is already being decoded while it waits for room
    // in the queue.
    std::shared_ptr<ChunkDecoding> decoding =
        ChunkDecoding::start(task.decodes, std::move(attachment), lz4_compressed, chunk.chunk_index);
    if (!decoding) co_return;  // the provider is gone
    ChunkItem item(std::move(decoding));
    auto sending = sender->send(std::move(item));
    if (!co_await std::move(sending)) {
      KERNEL_LOG_DEBUG(format_text("inline prefetch: consumer dropped while sending chunk {}; task exiting",
                                   chunk.chunk_index));
      co_return;
    }
    KERNEL_LOG_DEBUG(format_text("inline prefetch: pushed chunk {} ({} bytes); next_chunk_index={}", chunk.chunk_index,
                                 bytes, optional_number(chunk.next_chunk_index)));
    if (!chunk.next_chunk_index) {
      KERNEL_LOG_DEBUG(format_text("inline prefetch: end-of-stream after chunk {}; closing channel", chunk.chunk_index));
      co_return;
    }
    // The next request follows what the page reports, not what was asked for: a page at row 2000
    // with 500 rows leads to row 2500.
    chunk_index = *chunk.next_chunk_index;
    row_offset = SaturatingAdd(chunk.row_offset, chunk.row_count);
  }
}

Task<SchemaPtr> InlineStreamingReader::schema() {
  if (!schema_) co_return Error::invalid_argument().context("Schema not available for inline-Arrow streaming result");
  co_return schema_;
}

}  // namespace quorvantel_sql_kernel::reader::inline_
