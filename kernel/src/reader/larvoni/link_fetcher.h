#pragma once
// The conversation with the service about a result's download links: a cache of every link seen,
// the continuation (where the next page starts, when all links are known), single-flight page
// requests shared by every asker, and a background loop that keeps links a window ahead of the
// downloads.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "client/transport/transport.h"
#include "types/result_reader.h"
#include "reader/larvoni/transfer_gate.h"
#include "types/larvoni/larvoni_link.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using ChunkLinkPage = client::transport::ChunkLinksPage;
using types::larvoni::LarvoniLink;

class ChunkLinkFetcher {
 public:
  virtual ~ChunkLinkFetcher() = default;
  virtual std::string debug_string() const = 0;
  // The scheduler reached this chunk: links are prefetched a window beyond it.
  virtual void note_scheduled(std::int64_t chunk_index) = 0;
  // The consecutive known links from chunk_index on, fetching a page first when needed.
  virtual Task<ChunkLinkPage> fetch_links(std::int64_t chunk_index, std::int64_t row_offset) = 0;
  virtual Task<LarvoniLink> refetch_link(std::int64_t chunk_index, std::int64_t row_offset) = 0;
  // One direct page request (used by the link refresh); the page comes back as received.
  virtual Task<ChunkLinkPage> refetch_links_from(std::int64_t chunk_index, std::int64_t row_offset) = 0;
  virtual const std::string& statement_id() const = 0;
};

class SeaChunkLinkFetcher : public std::enable_shared_from_this<SeaChunkLinkFetcher> {
 public:
  static std::shared_ptr<SeaChunkLinkFetcher> create(std::shared_ptr<client::transport::Transport> transport,
                                                     std::string statement_id, std::vector<LarvoniLink> initial_links,
                                                     std::optional<std::int64_t> total_chunk_count,
                                                     std::int64_t link_prefetch_window,
                                                     util::runtime::RuntimeHandle runtime, bool session_attribution,
                                                     std::shared_ptr<TransferGate> transfers = TransferGate::create(),
                                                     util::runtime::CancelSignal cancel_token = {});

  std::string debug_string() const;
  void note_scheduled(std::int64_t chunk_index);
  Task<ChunkLinkPage> fetch_links(std::int64_t chunk_index, std::int64_t row_offset);
  Task<LarvoniLink> refetch_link(std::int64_t chunk_index);
  Task<ChunkLinkPage> refetch_links_from(std::int64_t chunk_index, std::int64_t row_offset);
  const std::string& statement_id() const { return statement_id_; }
  void maybe_trigger_prefetch();

  // Observation for tests and diagnostics.
  std::int64_t next_server_fetch_index() const { return next_server_fetch_index_.load(); }
  std::size_t links_count() const;

  struct PageOutcome;  // one published page result, shared by every waiter

 private:
  SeaChunkLinkFetcher(std::shared_ptr<client::transport::Transport> transport, std::string statement_id,
                      std::optional<std::int64_t> total_chunk_count, std::int64_t link_prefetch_window,
                      util::runtime::RuntimeHandle runtime, bool session_attribution,
                      std::shared_ptr<TransferGate> transfers, util::runtime::CancelSignal cancel_token);

  enum class FetchResult { Covered, StartedElsewhere, SuccessWithLinks, SuccessWithoutLinks };
  Task<FetchResult> single_flight_fetch(std::int64_t start, std::int64_t row_offset);
  util::runtime::Awaitable<void> fetch_link_page(std::int64_t start, std::int64_t row_offset,
                                                 std::shared_ptr<PageOutcome> outcome);
  // Ends the in-flight page fetch and hands its outcome to every waiter.
  void finish_page_fetch(const std::shared_ptr<PageOutcome>& outcome, Result<bool> result);
  util::runtime::Awaitable<void> run_prefetch_loop();
  void apply_continuation(const LarvoniLink& last, const char* context);
  void store_links(const std::vector<LarvoniLink>& links);
  std::optional<LarvoniLink> cached(std::int64_t chunk_index) const;

  std::optional<std::int64_t> total_chunk_count_;
  util::runtime::RuntimeHandle runtime_;
  std::string statement_id_;
  std::shared_ptr<client::transport::Transport> transport_;
  mutable std::shared_mutex links_mutex_;
  std::map<std::int64_t, LarvoniLink> links_;
  std::atomic<std::int64_t> next_server_fetch_index_{0};
  std::atomic<std::int64_t> current_consumer_index_{0};
  std::int64_t link_prefetch_window_;
  std::mutex fetch_lock_;
  std::shared_ptr<PageOutcome> inflight_page_fetch_;
  std::int64_t inflight_start_ = 0;
  std::atomic<std::int64_t> next_row_offset_{0};
  bool session_attribution_;
  std::atomic<bool> all_links_fetched_{false};
  std::atomic<bool> warned_fallback_{false};
  std::atomic<bool> warned_no_continuation_{false};
  std::atomic<bool> warned_non_monotonic_{false};
  std::atomic<bool> warned_runaway_{false};
  std::atomic<bool> warned_empty_page_{false};
  std::atomic<bool> prefetch_in_progress_{false};
  // Shared with the result's downloads: once the result is closed no page is asked for.
  std::shared_ptr<TransferGate> transfers_;
  // The provider's: cancelling it abandons the page request in flight (its transfer still holds its
  // pass of transfers_ until it has ended) and starts no other.
  util::runtime::CancelSignal cancel_token_;
};

// The fetcher behind the provider's interface; copies share one fetcher.
class SeaChunkLinkFetcherHandle final : public ChunkLinkFetcher {
 public:
  explicit SeaChunkLinkFetcherHandle(std::shared_ptr<SeaChunkLinkFetcher> fetcher) : fetcher_(std::move(fetcher)) {}
  std::string debug_string() const override { return fetcher_->debug_string(); }
  void note_scheduled(std::int64_t chunk_index) override { fetcher_->note_scheduled(chunk_index); }
  Task<ChunkLinkPage> fetch_links(std::int64_t chunk_index, std::int64_t row_offset) override;
  Task<LarvoniLink> refetch_link(std::int64_t chunk_index, std::int64_t row_offset) override;
  Task<ChunkLinkPage> refetch_links_from(std::int64_t chunk_index, std::int64_t row_offset) override;
  const std::string& statement_id() const override { return fetcher_->statement_id(); }
  const std::shared_ptr<SeaChunkLinkFetcher>& fetcher() const { return fetcher_; }

 private:
  std::shared_ptr<SeaChunkLinkFetcher> fetcher_;
};

}  // namespace quorvantel_sql_kernel::reader::larvoni
