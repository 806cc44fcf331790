#pragma once
// Turns the presigned links of a large result into an ordered stream of record batches: chunks
// download in parallel on background tasks, at most max_chunks_in_memory of them held at once, and
// the single consumer takes them strictly in chunk order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reader/larvoni/chunk_downloader.h"
#include "reader/larvoni/chunk_state.h"
#include "reader/larvoni/link_fetcher.h"
#include "reader/larvoni/notify.h"
#include "reader/reader_factory.h"
#include "util/runtime/async_permit.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader::larvoni {

// Single-flight state of the batched link refresh.
struct RefreshCoordinator {
  std::shared_ptr<Notify> done = Notify::create();
  std::atomic<bool> claimed{false};
};

// What one chunk's download needs of its provider: shared handles and settings, no provider
// reference.
struct ChunkDownloadContext {
  std::chrono::nanoseconds retry_delay{0};
  std::chrono::nanoseconds download_deadline{0};  // zero: no deadline
  std::shared_ptr<const ChunkDownloader> downloader;
  std::shared_ptr<ChunkLinkFetcher> link_fetcher;
  std::shared_ptr<ChunkMap> chunks;
  std::shared_ptr<RefreshCoordinator> refresh_coordinator;
  util::runtime::CancelSignal cancel_token;
  std::shared_ptr<LarvoniMetrics> metrics;
  std::shared_ptr<const std::string> statement_id;
  std::uint32_t max_attempts = 5;
};

// Refreshes the links of a window starting at chunk_index with one request, single-flight across
// the provider's tasks; stores the links in the chunk map.
Task<void> refresh_links_batch(ChunkDownloadContext context, std::int64_t chunk_index);

// All attempts of one chunk: fresh link, retries with a fixed pause, stale-link handling, the
// end-to-end deadline and cancellation.
Task<ParsedIpc> download_chunk_with_retry(ChunkDownloadContext context, std::int64_t chunk_index);

// Regroups batches to at least target_rows rows each (never splits); InvalidArgument "Failed to merge
// batches: {}" when they cannot be joined.
Result<std::vector<RecordBatchPtr>> merge_batches_to_target(std::vector<RecordBatchPtr> batches, std::size_t target_rows);

// Runs one chunk's download, once `turn` (the chunk's place among the transfers) comes, and records
// the outcome in its entry, then wakes the consumer. An empty turn: no wait.
util::runtime::Awaitable<void> chunk_download_task(ChunkDownloadContext context, std::shared_ptr<Notify> chunk_ready,
                                                   std::int64_t chunk_index, std::size_t merge_target_rows,
                                                   util::runtime::AsyncPermit::Turn turn = {});

class StreamingLarvoniProvider : public std::enable_shared_from_this<StreamingLarvoniProvider> {
 public:
  // Starts the link fetch in the background and returns at once. `manifest_schema` is the result's
  // schema when its first chunk has no data to tell it.
  static std::shared_ptr<StreamingLarvoniProvider> create(util::runtime::RuntimeHandle runtime, DownloadSettings settings,
                                                          std::shared_ptr<ChunkLinkFetcher> link_fetcher,
                                                          std::shared_ptr<const ChunkDownloader> downloader,
                                                          std::shared_ptr<const std::string> statement_id,
                                                          std::optional<std::int64_t> total_chunk_count,
                                                          SchemaPtr manifest_schema = nullptr,
                                                          util::runtime::CancelSignal cancel_token = {});
  ~StreamingLarvoniProvider();
  StreamingLarvoniProvider(const StreamingLarvoniProvider&) = delete;
  StreamingLarvoniProvider& operator=(const StreamingLarvoniProvider&) = delete;

  // Consumer side: one consumer at a time.
  Task<RecordBatchPtr> next_batch();
  Result<BatchPoll> try_next_batch();
  Task<SchemaPtr> schema();
  // True once no further links exist and the chunk has no entry: the stream ends at that chunk.
  bool is_at_end(std::int64_t chunk_index) const;

  util::runtime::Awaitable<void> schedule_downloads();
  // Runs a scheduling pass on a task of its own. At most one such pass runs at a time: asked for
  // while one runs, that pass looks once more before it ends.
  void request_schedule_pass();
  void set_terminal_error(const Error& error);
  std::optional<Error> terminal_error() const;
  void cancel();
  // Nobody reads the result any more: refuses new transfers, cancels, lets go of the chunks and the
  // batches not yet handed out, and waits a bounded time for the transfers in flight (downloads and
  // link pages) to end, so none reaches the network after the result is closed. Blocks the calling
  // thread.
  void close();

  const LarvoniMetrics& metrics() const { return *metrics_; }
  std::size_t chunks_in_memory() const { return chunks_in_memory_.load(); }
  std::size_t max_chunks_in_memory() const { return max_chunks_in_memory_; }
  std::weak_ptr<ChunkMap> chunk_map() const { return chunks_; }
  std::weak_ptr<TransferGate> transfers() const { return downloader_->transfers(); }
  const std::shared_ptr<ChunkLinkFetcher>& link_fetcher() const { return link_fetcher_; }
  std::string debug_string() const;

 private:
  struct PrivateTag {};

 public:
  StreamingLarvoniProvider(PrivateTag, util::runtime::RuntimeHandle runtime, DownloadSettings settings,
                           std::shared_ptr<ChunkLinkFetcher> link_fetcher,
                           std::shared_ptr<const ChunkDownloader> downloader,
                           std::shared_ptr<const std::string> statement_id,
                           std::optional<std::int64_t> total_chunk_count, util::runtime::CancelSignal cancel_token);

 private:
  util::runtime::Awaitable<void> initialize();
  // false when cancelled or failed.
  util::runtime::Awaitable<bool> fetch_and_store_links(std::int64_t chunk_index);
  // fetch_and_store_links on a task of its own, unless one runs already; a fetch that stored links
  // asks for the pass that schedules them.
  void start_link_fetch(std::int64_t chunk_index);
  // Stores a page answering a request for chunk_index; a page that skips that chunk while the result
  // goes on is a hole, filled by a direct request or ending the stream with an error. false when
  // cancelled or failed.
  util::runtime::Awaitable<bool> store_page_links(std::int64_t chunk_index, ChunkLinkPage page);
  Task<void> wait_for_chunk(std::int64_t chunk_index);
  RecordBatchPtr take_buffered_batch();
  bool release_downloaded_chunk(std::int64_t chunk_index);
  ChunkDownloadContext download_context() const;
  // The consumer's position, the chunk it needs next; kept by the chunk map, which releases chunks.
  std::int64_t current_chunk_index() const { return chunks_->released_below(); }
  const std::string& statement_id_text() const;
  Error cancelled_error() const;

  util::runtime::RuntimeHandle runtime_;
  DownloadSettings settings_;
  std::shared_ptr<ChunkLinkFetcher> link_fetcher_;
  std::shared_ptr<const ChunkDownloader> downloader_;
  std::shared_ptr<ChunkMap> chunks_ = std::make_shared<ChunkMap>();
  std::shared_ptr<Notify> chunk_ready_ = Notify::create();
  util::runtime::CancelSignal cancel_token_;
  std::shared_ptr<RefreshCoordinator> refresh_coordinator_ = std::make_shared<RefreshCoordinator>();
  std::shared_ptr<LarvoniMetrics> metrics_ = std::make_shared<LarvoniMetrics>();
  mutable std::mutex schema_mutex_;
  SchemaPtr cached_schema_;
  SchemaPtr manifest_schema_;
  std::mutex batch_buffer_mutex_;
  std::deque<RecordBatchPtr> batch_buffer_;
  std::atomic<std::int64_t> next_download_index_{0};
  std::atomic<std::size_t> chunks_in_memory_{0};
  std::size_t max_chunks_in_memory_;
  // Shared with the chunk tasks (see DownloadSettings::max_concurrent_transfers).
  std::shared_ptr<util::runtime::AsyncPermit> transfer_slots_;
  mutable std::mutex terminal_error_mutex_;
  std::optional<Error> terminal_error_;
  std::shared_ptr<const std::string> statement_id_;
  std::optional<std::int64_t> total_chunk_count_;
  std::atomic<bool> end_of_stream_{false};
  // The background pass: idle, running, or running and asked to look once more.
  std::atomic<int> pass_state_{0};
  std::atomic<bool> link_fetch_running_{false};
};

}  // namespace quorvantel_sql_kernel::reader::larvoni
