// The consumer side of the link download: chunks handed out strictly in chunk order, each released
// chunk freeing a place under the cap and starting the next scheduling pass.

#include "logging/log.h"
#include "reader/larvoni/streaming_provider.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using kernel_error::format_text;

RecordBatchPtr StreamingLarvoniProvider::take_buffered_batch() {
  RecordBatchPtr batch;
  {
    std::lock_guard lock(batch_buffer_mutex_);
    if (batch_buffer_.empty()) return nullptr;
    batch = std::move(batch_buffer_.front());
    batch_buffer_.pop_front();
  }
  std::lock_guard lock(schema_mutex_);
  if (!cached_schema_) cached_schema_ = batch->schema();
  return batch;
}

bool StreamingLarvoniProvider::release_downloaded_chunk(std::int64_t chunk_index) {
  std::optional<ChunkEntry> entry = chunks_->release(chunk_index);
  if (!entry) return false;
  if (entry->batches) {
    std::lock_guard lock(batch_buffer_mutex_);
    for (auto& batch : *entry->batches) batch_buffer_.push_back(std::move(batch));
  }
  const std::size_t in_memory = chunks_in_memory_.fetch_sub(1) - 1;
  const std::int64_t position = current_chunk_index();
  metrics_->total_chunks_iterated.fetch_add(1);
  KERNEL_LOG_DEBUG(format_text("Released chunk {}: chunks_in_memory={}/{}, consumer advancing to {}", chunk_index,
                               in_memory, max_chunks_in_memory_, position));
  return true;
}

bool StreamingLarvoniProvider::is_at_end(std::int64_t chunk_index) const {
  return end_of_stream_.load() && !chunks_->contains(chunk_index);
}

Task<void> StreamingLarvoniProvider::wait_for_chunk(std::int64_t chunk_index) {
  const auto timeout = settings_.chunk_wait_timeout > std::chrono::milliseconds::zero() ? settings_.chunk_wait_timeout
                                                                                       : std::chrono::milliseconds(30'000);
  for (;;) {
    Notify::Registration registration = chunk_ready_->register_waiter();
    if (cancel_token_.is_cancelled()) co_return cancelled_error();
    // Read before the chunk's entry: a page stores its links before it marks the end, so an end seen
    // first means the entry's absence is real. Read after, a page stored in between would look like
    // an end without the chunk.
    const bool ended = end_of_stream_.load();
    std::optional<ChunkState> state;
    std::optional<Error> failure;
    std::optional<std::string> failure_text;
    chunks_->read(chunk_index, [&](const ChunkEntry& entry) {
      state = entry.state;
      failure = entry.error;
      failure_text = entry.failure_text;
    });
    if (state) {
      switch (*state) {
        case ChunkState::Downloaded:
          co_return Result<void>();
        case ChunkState::Failed:
          co_return failure ? *failure : Error::internal().context(failure_text.value_or("chunk download failed"));
        case ChunkState::TaskFailed:
          co_return Error::internal().context(failure_text.value_or(""));
        case ChunkState::Cancelled:
          co_return cancelled_error();
        default:
          break;
      }
    } else {
      if (ended) co_return Error::invalid_argument().format("Chunk {} not available", chunk_index);
      if (auto error = terminal_error()) co_return *error;
    }
    auto wait = registration.wait();
    auto timed = util::runtime::race_timeout(std::move(wait), timeout);
    auto race = util::runtime::race_cancel(std::move(timed), cancel_token_);
    auto outcome = co_await std::move(race);
    if (!outcome) co_return cancelled_error();
    if (!*outcome) KERNEL_LOG_DEBUG(format_text("Timeout waiting for chunk {}, continuing...", chunk_index));
  }
}

Task<RecordBatchPtr> StreamingLarvoniProvider::next_batch() {
  auto keep_alive = shared_from_this();
  for (;;) {
    if (cancel_token_.is_cancelled()) co_return cancelled_error();
    if (RecordBatchPtr batch = take_buffered_batch()) co_return batch;
    const std::int64_t c = current_chunk_index();
    if (is_at_end(c)) {
      KERNEL_LOG_DEBUG(format_text("End of stream reached at chunk {}", c));
      co_return RecordBatchPtr();
    }
    auto wait = wait_for_chunk(c);
    Result<void> waited = co_await std::move(wait);
    if (!waited) {
      // The links ran out while this call waited: the stream ends at that chunk.
      if (is_at_end(c)) co_return RecordBatchPtr();
      co_return std::move(waited).error();
    }
    if (release_downloaded_chunk(c)) {
      // The pass runs beside this call: the batches just released are handed out at once, whatever
      // the pass has to wait for (a page of links that takes long, or never comes).
      request_schedule_pass();
      continue;
    }
    if (is_at_end(current_chunk_index())) co_return RecordBatchPtr();
    if (auto error = terminal_error()) co_return *error;
    co_return Error::invalid_argument().format("Chunk {} not found after wait", c);
  }
}

Result<BatchPoll> StreamingLarvoniProvider::try_next_batch() {
  if (cancel_token_.is_cancelled()) return cancelled_error();
  bool moved = false;
  std::optional<Result<BatchPoll>> outcome;
  for (bool first = true; !outcome; first = false) {
    if (!first && cancel_token_.is_cancelled()) {
      outcome = Result<BatchPoll>(cancelled_error());
      break;
    }
    std::unique_lock buffer_lock(batch_buffer_mutex_, std::try_to_lock);
    if (!buffer_lock.owns_lock()) {
      outcome = BatchPoll::not_ready();
      break;
    }
    if (!batch_buffer_.empty()) {
      RecordBatchPtr batch = std::move(batch_buffer_.front());
      batch_buffer_.pop_front();
      buffer_lock.unlock();
      {
        std::lock_guard lock(schema_mutex_);
        if (!cached_schema_) cached_schema_ = batch->schema();
      }
      outcome = BatchPoll::ready(std::move(batch));
      break;
    }
    const std::int64_t c = current_chunk_index();
    bool repeat = false;
    const bool locked = chunks_->try_visit(c, [&](ChunkEntry* entry) -> bool {
      if (entry == nullptr) {
        if (end_of_stream_.load()) {
          outcome = BatchPoll::end();
          return false;
        }
        std::unique_lock error_lock(terminal_error_mutex_, std::try_to_lock);
        if (error_lock.owns_lock() && terminal_error_) {
          outcome = Result<BatchPoll>(*terminal_error_);
        } else {
          outcome = BatchPoll::not_ready();
        }
        return false;
      }
      switch (entry->state) {
        case ChunkState::Downloaded:
          if (entry->batches) {
            for (auto& batch : *entry->batches) batch_buffer_.push_back(std::move(batch));
          }
          chunks_in_memory_.fetch_sub(1);
          metrics_->total_chunks_iterated.fetch_add(1);
          moved = true;
          repeat = true;
          return true;
        case ChunkState::Failed:
          outcome = entry->error ? Result<BatchPoll>(*entry->error)
                                 : Result<BatchPoll>(Error::internal().context(entry->failure_text.value_or("")));
          return false;
        case ChunkState::TaskFailed:
          outcome = Result<BatchPoll>(Error::internal().context(entry->failure_text.value_or("")));
          return false;
        case ChunkState::Cancelled:
          outcome = Result<BatchPoll>(cancelled_error());
          return false;
        default:
          outcome = BatchPoll::not_ready();
          return false;
      }
    });
    if (!locked) {
      outcome = BatchPoll::not_ready();
      break;
    }
    if (repeat) continue;
  }
  if (moved) {
    KERNEL_LOG_DEBUG(format_text("Buffered downloaded chunks: chunks_in_memory={}/{}, consumer_at={}",
                                 chunks_in_memory_.load(), max_chunks_in_memory_, current_chunk_index()));
    request_schedule_pass();
  }
  return std::move(*outcome);
}

Task<SchemaPtr> StreamingLarvoniProvider::schema() {
  auto keep_alive = shared_from_this();
  {
    std::lock_guard lock(schema_mutex_);
    if (cached_schema_) co_return cached_schema_;
  }
  // Only chunk 0 is waited for: the pass that schedules it may go on to wait for a page of links.
  request_schedule_pass();
  auto wait = wait_for_chunk(0);
  Result<void> waited = co_await std::move(wait);
  if (!waited) co_return std::move(waited).error();
  SchemaPtr found;
  chunks_->read(0, [&](const ChunkEntry& entry) {
    // A first chunk without rows still tells the schema by its own stream, or else the manifest does.
    found = entry.batches && !entry.batches->empty() ? entry.batches->front()->schema() : entry.schema;
  });
  if (!found) {
    // Chunk 0 may already have been handed to the consumer's buffer meanwhile.
    std::lock_guard lock(schema_mutex_);
    if (cached_schema_) co_return cached_schema_;
    if (manifest_schema_) co_return manifest_schema_;
    co_return Error::invalid_argument().context("Unable to determine schema");
  }
  std::lock_guard lock(schema_mutex_);
  if (!cached_schema_) cached_schema_ = found;
  co_return cached_schema_;
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
