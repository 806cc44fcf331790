#include "reader/larvoni/streaming_provider.h"

#include <limits>

#include "logging/log.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using kernel_error::format_text;
using logging::field;

StreamingLarvoniProvider::StreamingLarvoniProvider(PrivateTag, util::runtime::RuntimeHandle runtime,
                                                   DownloadSettings settings,
                                                   std::shared_ptr<ChunkLinkFetcher> link_fetcher,
                                                   std::shared_ptr<const ChunkDownloader> downloader,
                                                   std::shared_ptr<const std::string> statement_id,
                                                   std::optional<std::int64_t> total_chunk_count,
                                                   util::runtime::CancelSignal cancel_token)
    : runtime_(std::move(runtime)),
      settings_(settings),
      link_fetcher_(std::move(link_fetcher)),
      downloader_(std::move(downloader)),
      cancel_token_(std::move(cancel_token)),
      max_chunks_in_memory_(settings.max_chunks_in_memory == 0 ? 1 : settings.max_chunks_in_memory),
      transfer_slots_(util::runtime::AsyncPermit::make(settings.max_concurrent_transfers)),
      statement_id_(std::move(statement_id)),
      total_chunk_count_(total_chunk_count) {
  if (total_chunk_count && *total_chunk_count >= std::numeric_limits<std::int32_t>::min() &&
      *total_chunk_count <= std::numeric_limits<std::int32_t>::max()) {
    metrics_->total_chunks_present = static_cast<std::int32_t>(*total_chunk_count);
  }
}

std::shared_ptr<StreamingLarvoniProvider> StreamingLarvoniProvider::create(
    util::runtime::RuntimeHandle runtime, DownloadSettings settings, std::shared_ptr<ChunkLinkFetcher> link_fetcher,
    std::shared_ptr<const ChunkDownloader> downloader, std::shared_ptr<const std::string> statement_id,
    std::optional<std::int64_t> total_chunk_count, SchemaPtr manifest_schema, util::runtime::CancelSignal cancel_token) {
  auto provider = std::make_shared<StreamingLarvoniProvider>(PrivateTag{}, std::move(runtime), settings,
                                                             std::move(link_fetcher), std::move(downloader),
                                                             std::move(statement_id), total_chunk_count,
                                                             std::move(cancel_token));
  provider->manifest_schema_ = std::move(manifest_schema);
  util::runtime::spawn_detached(
      *provider->runtime_,
      [](std::shared_ptr<StreamingLarvoniProvider> self) -> util::runtime::Awaitable<void> {
        auto start = self->initialize();
        co_await std::move(start);
      }(provider),
      "larvoni provider initialize");
  return provider;
}

StreamingLarvoniProvider::~StreamingLarvoniProvider() { cancel_token_.cancel(); }

const std::string& StreamingLarvoniProvider::statement_id_text() const {
  static const std::string unknown = "<unknown>";
  return statement_id_ ? *statement_id_ : unknown;
}

Error StreamingLarvoniProvider::cancelled_error() const {
  return Error::invalid_argument().context("Operation cancelled");
}

util::runtime::Awaitable<bool> StreamingLarvoniProvider::store_page_links(std::int64_t chunk_index,
                                                                          ChunkLinkPage page) {
  // The map refuses links of chunks the consumer has already read.
  for (const auto& link : page.links) chunks_->insert_if_absent(link.chunk_index, ChunkEntry::from_link(link));
  // The links run out where the result ends only when the service says no links follow and no
  // announced chunk count lies beyond them. Otherwise the service skipped a chunk: left alone, the
  // consumer would wait for it forever, or stop early and lose the rows after it. A skipped chunk
  // other than the asked-for one is met by the pass that reaches it. The asked-for chunk was not
  // skipped when its link is in the map, or when the consumer has already read it: another pass
  // stored the same page first, and this one comes late.
  const std::int64_t last = page.links.empty() ? chunk_index - 1 : page.links.back().chunk_index;
  const std::int64_t covered_to = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
  const bool ends_here = !page.has_more && (!total_chunk_count_ || covered_to >= *total_chunk_count_);
  if (!(ends_here && page.links.empty()) && !chunks_->holds_or_released(chunk_index)) {
    KERNEL_LOG_WARN(format_text("Link pages skipped chunk {}; asking for it directly", chunk_index),
                    field("statement_id", statement_id_text()));
    ChunkDownloadContext refresh_context = download_context();
    auto refresh = refresh_links_batch(std::move(refresh_context), chunk_index);
    Result<void> refreshed = co_await std::move(refresh);
    if (cancel_token_.is_cancelled()) co_return false;
    // Another pass may have stored the link, and the consumer read the chunk, while this one asked.
    if (!refreshed && !chunks_->holds_or_released(chunk_index)) {
      Error cause = std::move(refreshed).error();
      Error error = Error::data_loss()
                        .format("The service sent no download link for result chunk {}: {}", chunk_index,
                                cause.to_string())
                        .with_cause(std::move(cause));
      KERNEL_LOG_ERROR(format_text("Failed to fetch links for chunk {}: {}", chunk_index, error.to_string()));
      set_terminal_error(error);
      co_return false;
    }
  }
  if (ends_here) {
    end_of_stream_.store(true);
    // A consumer may be waiting for the chunk past the last one: the stream ends there.
    chunk_ready_->notify_waiters();
  }
  co_return true;
}

util::runtime::Awaitable<void> StreamingLarvoniProvider::initialize() {
  KERNEL_LOG_DEBUG("Initializing provider: fetching initial links");
  auto fetcher = link_fetcher_;
  auto fetch = fetcher->fetch_links(0, 0);
  auto race = util::runtime::race_cancel(std::move(fetch), cancel_token_);
  auto fetched = co_await std::move(race);
  if (!fetched) co_return;
  Result<ChunkLinkPage> page = std::move(*fetched);
  if (!page && cancel_token_.is_cancelled()) co_return;  // the page was abandoned by the close
  if (!page) {
    KERNEL_LOG_ERROR(format_text("Failed to fetch initial links: {}", page.error().to_string()));
    set_terminal_error(page.error());
    co_return;
  }
  const bool has_more = page->has_more;
  auto store = store_page_links(0, std::move(page).value());
  if (!co_await std::move(store)) co_return;
  KERNEL_LOG_DEBUG(format_text("Provider initialized: {} links cached, end_of_stream={}", chunks_->size(), !has_more));
  auto pass = schedule_downloads();
  co_await std::move(pass);
}

util::runtime::Awaitable<bool> StreamingLarvoniProvider::fetch_and_store_links(std::int64_t chunk_index) {
  auto fetcher = link_fetcher_;
  auto fetch = fetcher->fetch_links(chunk_index, 0);
  auto race = util::runtime::race_cancel(std::move(fetch), cancel_token_);
  auto fetched = co_await std::move(race);
  if (!fetched) co_return false;
  Result<ChunkLinkPage> page = std::move(*fetched);
  if (!page && cancel_token_.is_cancelled()) co_return false;  // the page was abandoned by the close
  if (!page) {
    KERNEL_LOG_ERROR(format_text("Failed to fetch links for chunk {}: {}", chunk_index, page.error().to_string()));
    set_terminal_error(page.error());
    co_return false;
  }
  auto store = store_page_links(chunk_index, std::move(page).value());
  co_return co_await std::move(store);
}

ChunkDownloadContext StreamingLarvoniProvider::download_context() const {
  ChunkDownloadContext context;
  context.retry_delay = settings_.retry_delay;
  context.download_deadline = settings_.download_deadline;
  context.downloader = downloader_;
  context.link_fetcher = link_fetcher_;
  context.chunks = chunks_;
  context.refresh_coordinator = refresh_coordinator_;
  context.cancel_token = cancel_token_;
  context.metrics = metrics_;
  context.statement_id = statement_id_;
  context.max_attempts = static_cast<std::uint32_t>(settings_.max_attempts);
  return context;
}

util::runtime::Awaitable<void> StreamingLarvoniProvider::schedule_downloads() {
  auto keep_alive = shared_from_this();
  for (;;) {
    if (cancel_token_.is_cancelled()) co_return;
    const std::size_t in_memory = chunks_in_memory_.load();
    if (in_memory >= max_chunks_in_memory_) {
      KERNEL_LOG_DEBUG(format_text("Memory limit reached: {}/{} chunks in memory, pausing downloads", in_memory,
                                   max_chunks_in_memory_));
      co_return;
    }
    const std::int64_t idx = next_download_index_.load();
    auto state_of = [&]() -> std::optional<ChunkState> {
      std::optional<ChunkState> state;
      chunks_->read(idx, [&](const ChunkEntry& entry) { state = entry.state; });
      return state;
    };
    if (state_of() != ChunkState::LinkReady) {
      if (end_of_stream_.load()) co_return;
      // A page of links may take minutes of retries, or never come. The pass does not wait for it,
      // so neither does a consumer whose next chunks are linked already: the fetch runs on its own
      // and starts the next pass once it has stored the links.
      start_link_fetch(idx);
      co_return;
    }
    std::optional<LarvoniLink> link;
    chunks_->read(idx, [&](const ChunkEntry& entry) { link = entry.link; });
    if (link && link->is_expired()) {
      KERNEL_LOG_DEBUG(format_text("Proactive refresh: cached link for chunk {} already expired", idx),
                       field("statement_id", statement_id_text()));
      ChunkDownloadContext refresh_context = download_context();
      auto refresh = refresh_links_batch(std::move(refresh_context), idx);
      Result<void> refreshed = co_await std::move(refresh);
      if (!refreshed) {
        KERNEL_LOG_WARN(format_text("Proactive batched refresh failed for chunk {}: {}; will fall through to "
                                    "per-download retry path",
                                    idx, refreshed.error().to_string()),
                        field("statement_id", statement_id_text()));
      }
    }
    // Reserve the place under the cap before claiming, so concurrent passes never go beyond it.
    std::size_t reserved = chunks_in_memory_.load();
    do {
      if (reserved >= max_chunks_in_memory_) co_return;
    } while (!chunks_in_memory_.compare_exchange_weak(reserved, reserved + 1));
    const std::size_t now_in_memory = reserved + 1;
    // The claim also moves next_download_index on from idx, so a pass that read idx long ago (the
    // chunk since scheduled, downloaded and released) can never schedule it a second time.
    // The chunk's place among the transfers is taken before the claim: a pass can claim idx + 1 only
    // after this claim, so places go in chunk order whatever order the tasks start running in. A
    // pass that loses the claim gives its place up.
    auto turn = util::runtime::AsyncPermit::line_up(transfer_slots_);
    bool claimed = false;
    chunks_->update(idx, [&](ChunkEntry& entry) {
      std::int64_t expected = idx;
      if (entry.state == ChunkState::LinkReady && next_download_index_.compare_exchange_strong(expected, idx + 1)) {
        entry.set_state(ChunkState::Scheduled);
        claimed = true;
      }
    });
    if (!claimed) {
      // Another pass scheduled idx. Look again rather than end: a pass that found no room while this
      // one held its reservation has already ended, and the place may be free now.
      chunks_in_memory_.fetch_sub(1);
      continue;
    }
    std::uint64_t peak = metrics_->peak_chunks_in_memory.load();
    while (now_in_memory > peak && !metrics_->peak_chunks_in_memory.compare_exchange_weak(peak, now_in_memory)) {
    }
    link_fetcher_->note_scheduled(idx);
    KERNEL_LOG_DEBUG(format_text("Scheduling download for chunk {}: chunks_in_memory={}/{}, consumer_at={}", idx,
                                 now_in_memory, max_chunks_in_memory_, current_chunk_index()));
    ChunkDownloadContext task_context = download_context();
    auto task = chunk_download_task(std::move(task_context), chunk_ready_, idx, settings_.merge_target_rows,
                                    std::move(turn));
    util::runtime::spawn_detached(*runtime_, std::move(task), "larvoni chunk download");
  }
}

void StreamingLarvoniProvider::set_terminal_error(const Error& error) {
  bool filled = false;
  {
    std::lock_guard lock(terminal_error_mutex_);
    if (!terminal_error_) {
      terminal_error_ = error;
      filled = true;
    }
  }
  chunk_ready_->notify_waiters();
  if (filled) KERNEL_LOG_ERROR(format_text("Larvoni provider entering terminal error state: {}", error.to_string()));
}

std::optional<Error> StreamingLarvoniProvider::terminal_error() const {
  std::lock_guard lock(terminal_error_mutex_);
  return terminal_error_;
}

void StreamingLarvoniProvider::cancel() {
  KERNEL_LOG_DEBUG("Cancelling Larvoni provider");
  cancel_token_.cancel();
  chunk_ready_->notify_one();
}

void StreamingLarvoniProvider::close() {
  // An abandoned transfer ends at its next progress check, within a tenth of a second, or (its
  // request sent just before) once its answer begins, within a second more; the bound only
  // keeps a stuck transfer from stalling the close.
  constexpr std::chrono::seconds kTransferEndWait{10};
  // The gate closes before the tasks learn of the cancellation: a task on its way to a transfer
  // (a download, a link page, a refresh) finds it closed, whatever point it has reached.
  TransferGate& transfers = *downloader_->transfers();
  const std::size_t in_flight = transfers.close_and_wait(std::chrono::milliseconds::zero());
  cancel();
  // A closed result needs none of its data: its chunks and the batches not yet handed out go now,
  // not when the last task that shares them has ended.
  chunks_->close();
  {
    std::deque<RecordBatchPtr> unread;
    std::lock_guard lock(batch_buffer_mutex_);
    unread.swap(batch_buffer_);
  }
  if (in_flight == 0) return;
  // The abandoned transfers' tasks unwind on the runtime's workers; one of them may be this thread.
  util::runtime::Runtime::BlockInPlace in_place(util::runtime::Runtime::current());
  const std::size_t running = transfers.close_and_wait(kTransferEndWait);
  if (running > 0) {
    KERNEL_LOG_WARN(format_text("Closed link result still has {} transfers running after {}s; they end on their own",
                                running, kTransferEndWait.count()),
                    field("statement_id", statement_id_text()));
  }
}

std::string StreamingLarvoniProvider::debug_string() const {
  return format_text(
      "StreamingLarvoniProvider { current_chunk_index: {}, next_download_index: {}, end_of_stream: {}, "
      "chunks_in_memory: {} }",
      current_chunk_index(), next_download_index_.load(), end_of_stream_.load(), chunks_in_memory_.load());
}

namespace {

constexpr int kPassIdle = 0;
constexpr int kPassRunning = 1;
constexpr int kPassAgain = 2;

}  // namespace

void StreamingLarvoniProvider::request_schedule_pass() {
  int state = pass_state_.load();
  for (;;) {
    if (state == kPassAgain) return;
    if (pass_state_.compare_exchange_weak(state, state == kPassIdle ? kPassRunning : kPassAgain)) break;
  }
  if (state != kPassIdle) return;  // the running pass looks once more
  util::runtime::spawn_detached(
      *runtime_,
      [](std::shared_ptr<StreamingLarvoniProvider> self) -> util::runtime::Awaitable<void> {
        // A task torn down midway still lets a later request start a pass.
        struct Idle {
          std::atomic<int>& state;
          bool ended = false;
          ~Idle() {
            if (!ended) state.store(kPassIdle);
          }
        } idle{self->pass_state_};
        for (;;) {
          auto pass = self->schedule_downloads();
          co_await std::move(pass);
          int expected = kPassRunning;
          if (self->pass_state_.compare_exchange_strong(expected, kPassIdle)) break;
          self->pass_state_.store(kPassRunning);
        }
        idle.ended = true;
      }(shared_from_this()),
      "larvoni schedule pass");
}

void StreamingLarvoniProvider::start_link_fetch(std::int64_t chunk_index) {
  bool expected = false;
  if (!link_fetch_running_.compare_exchange_strong(expected, true)) return;  // its end starts a pass
  util::runtime::spawn_detached(
      *runtime_,
      [](std::shared_ptr<StreamingLarvoniProvider> self, std::int64_t idx) -> util::runtime::Awaitable<void> {
        // A task torn down before it reports still frees the place, and the consumer waiting for
        // the links it was to bring learns why they do not come.
        struct Done {
          StreamingLarvoniProvider& provider;
          std::int64_t chunk_index;
          bool reported = false;
          ~Done() {
            if (reported) return;
            provider.link_fetch_running_.store(false);
            if (!provider.cancel_token_.is_cancelled()) {
              provider.set_terminal_error(
                  Error::internal().format("The link fetch for chunk {} ended without a result", chunk_index));
            }
          }
        } done{*self, idx};
        auto fetch = self->fetch_and_store_links(idx);
        const bool stored = co_await std::move(fetch);
        done.reported = true;
        // Cleared before the pass is asked for, so that the pass may start the next fetch.
        self->link_fetch_running_.store(false);
        if (stored) self->request_schedule_pass();
      }(shared_from_this(), chunk_index),
      "larvoni link fetch");
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
