/*
 * Keeps the download links of one result in a map by chunk index and tracks the frontier,
 * next_server_fetch_index_, the first chunk not yet asked for. create seeds both from the first
 * response. After that, fetch_links for a waiting reader and run_prefetch_loop in the background
 * meet in single_flight_fetch, which starts fetch_link_page or joins the one running. A page is
 * stored first and moves the frontier second, because readers compare their chunk with the
 * frontier without a lock and then look in the map. The refetch methods go straight to the
 * transport, outside that single flight.
 */
#include "reader/larvoni/link_fetcher.h"

#include <algorithm>
#include <limits>

#include "columnar/util/saturating.h"
#include "logging/log.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using kernel_error::format_text;
using logging::field;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

using columnar::util::SaturatingAdd;

// Moves the value up, never down, under concurrent callers. A failed exchange reloads current, so
// the test runs again against what the other thread wrote. Raising 7 to 5 changes nothing, and
// racing raises to 8 and 12 end at 12 in either order.
void raise_to(std::atomic<std::int64_t>& value, std::int64_t candidate) {
  std::int64_t current = value.load();
  while (candidate > current && !value.compare_exchange_weak(current, candidate)) {
  }
}

std::string optional_debug(const std::optional<std::int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

// exchange hands back the old value, so one caller per flag gets true and each warning is logged
// once per fetcher. Where there is another condition, test it before this call, or the flag is
// used up without a warning.
bool first_time(std::atomic<bool>& flag) { return !flag.exchange(true); }

}  // namespace

// The outcome of one page request, set once and waited on by every asker.
struct SeaChunkLinkFetcher::PageOutcome {
  std::mutex mutex;
  std::optional<Result<bool>> value;  // success: whether the page had links
  util::runtime::CancelSignal published;

  // The first result stands and later ones are dropped, so waiters cannot see differing outcomes.
  // The signal follows the stored value, which lets a woken waiter read it at once.
  void publish(Result<bool> result) {
    {
      std::lock_guard lock(mutex);
      if (value) return;
      value.emplace(std::move(result));
    }
    published.cancel();
  }
  // Call it only after published has fired, since the value is dereferenced without a check. Each
  // waiter receives its own copy.
  Result<bool> get() {
    std::lock_guard lock(mutex);
    return *value;
  }
};

SeaChunkLinkFetcher::SeaChunkLinkFetcher(std::shared_ptr<client::transport::Transport> transport,
                                         std::string statement_id, std::optional<std::int64_t> total_chunk_count,
                                         std::int64_t link_prefetch_window, util::runtime::RuntimeHandle runtime,
                                         bool session_attribution, std::shared_ptr<TransferGate> transfers,
                                         util::runtime::CancelSignal cancel_token)
    : total_chunk_count_(total_chunk_count),
      runtime_(std::move(runtime)),
      statement_id_(std::move(statement_id)),
      transport_(std::move(transport)),
      link_prefetch_window_(link_prefetch_window),
      session_attribution_(session_attribution),
      transfers_(std::move(transfers)),
      cancel_token_(std::move(cancel_token)) {}

std::shared_ptr<SeaChunkLinkFetcher> SeaChunkLinkFetcher::create(
    std::shared_ptr<client::transport::Transport> transport, std::string statement_id,
    std::vector<LarvoniLink> initial_links, std::optional<std::int64_t> total_chunk_count,
    std::int64_t link_prefetch_window, util::runtime::RuntimeHandle runtime, bool session_attribution,
    std::shared_ptr<TransferGate> transfers, util::runtime::CancelSignal cancel_token) {
  // The constructor is private, which rules out make_shared. A shared_ptr must own the object from
  // the start because the prefetch and page tasks call shared_from_this.
  std::shared_ptr<SeaChunkLinkFetcher> fetcher(new SeaChunkLinkFetcher(
      std::move(transport), std::move(statement_id), total_chunk_count, link_prefetch_window, std::move(runtime),
      session_attribution, std::move(transfers), std::move(cancel_token)));
  SeaChunkLinkFetcher& f = *fetcher;
  f.store_links(initial_links);
  bool warn_fallback = false, warn_no_continuation = false;
  std::optional<std::int64_t> non_monotonic_server;
  std::int64_t last_index = 0;
  // With no initial links the frontier stays at 0 and the end stays open, so the first fetch_links
  // call asks the service for a page.
  if (!initial_links.empty()) {
    // One past the highest index in the batch, which need not belong to the last link. For chunks
    // 0, 2, 1 whose last link names 2 as next, top is 3, so the frontier becomes 3 and the 2 is
    // reported as non-monotonic.
    std::int64_t top = std::numeric_limits<std::int64_t>::min();
    for (const auto& link : initial_links) top = std::max(top, link.chunk_index);
    top = SaturatingAdd(top, 1);
    const LarvoniLink& last = initial_links.back();
    last_index = last.chunk_index;
    f.next_row_offset_ = SaturatingAdd(last.row_offset, last.row_count);
    if (last.next_chunk_index) {
      const std::int64_t n = *last.next_chunk_index;
      f.next_server_fetch_index_ = std::max(n, top);
      if (n < top) non_monotonic_server = n;
    } else {
      // Without a next index the total decides. With a total of 5, a last chunk of 3 gives 4 and
      // more pages follow, while a last chunk of 4 gives 5 and the links are complete. An unknown
      // total also counts as complete, with a warning.
      const std::int64_t cand = SaturatingAdd(last.chunk_index, 1);
      f.next_server_fetch_index_ = std::max(cand, top);
      if (total_chunk_count && cand < *total_chunk_count) {
        warn_fallback = true;
        if (cand < top) non_monotonic_server = cand;
      } else {
        f.all_links_fetched_ = true;
        if (!total_chunk_count) warn_no_continuation = true;
      }
    }
  }
  KERNEL_LOG_DEBUG(format_text("SeaChunkLinkFetcher: {} initial links, next_server_fetch={}, next_row_offset={}, "
                               "all_fetched={}, prefetch_window={}, total_chunk_count={}",
                               initial_links.size(), f.next_server_fetch_index_.load(), f.next_row_offset_.load(),
                               f.all_links_fetched_.load(), link_prefetch_window, optional_debug(total_chunk_count)));
  // The warnings below share their flags with the later page handling, so a condition reported
  // here is not logged again for following pages.
  const char* context = "initial response";
  if (warn_fallback && first_time(f.warned_fallback_)) {
    KERNEL_LOG_WARN(format_text("Server did not populate `external_links[].next_chunk_index` ({}); falling back to "
                                "`total_chunk_count` for continuation. Remove the fallback path once the "
                                "bounded-SEA-API rollout is complete.",
                                context),
                    field("statement_id", f.statement_id_), field("total_chunk_count", optional_debug(total_chunk_count)));
  }
  if (non_monotonic_server && first_time(f.warned_non_monotonic_)) {
    KERNEL_LOG_WARN(format_text("Server emitted non-monotonic `next_chunk_index` ({}); clamping forward to avoid "
                                "re-issuing the same RPC. Likely a server bug \xE2\x80\x94 kernel result-ordering is "
                                "unaffected, but downstream consumers may see latency from re-fetches.",
                                context),
                    field("statement_id", f.statement_id_), field("server_next_chunk_index", *non_monotonic_server),
                    field("last_chunk_index", last_index), field("clamped_to", f.next_server_fetch_index_.load()));
  }
  if (warn_no_continuation && first_time(f.warned_no_continuation_)) {
    KERNEL_LOG_WARN(format_text("Server emitted neither `next_chunk_index` nor `total_chunk_count` ({}); assuming "
                                "end-of-stream. If this query has more than one batch of links, results are silently "
                                "truncated \xE2\x80\x94 likely a pre-rollout server or contract regression.",
                                context),
                    field("statement_id", f.statement_id_));
  }
  return fetcher;
}

std::size_t SeaChunkLinkFetcher::links_count() const {
  std::shared_lock lock(links_mutex_);
  return links_.size();
}

// The counters are read one after another without a common lock, so under load the printed values
// may belong to slightly different moments.
std::string SeaChunkLinkFetcher::debug_string() const {
  return format_text(
      "SeaChunkLinkFetcher { statement_id: \"{}\", links_count: {}, next_server_fetch_index: {}, all_links_fetched: "
      "{}, current_consumer_index: {}, link_prefetch_window: {}, prefetch_in_progress: {} }",
      statement_id_, links_count(), next_server_fetch_index_.load(), all_links_fetched_.load(),
      current_consumer_index_.load(), link_prefetch_window_, prefetch_in_progress_.load());
}

// A link for a known chunk replaces the old one, which is how a refetched link takes over from its
// predecessor.
void SeaChunkLinkFetcher::store_links(const std::vector<LarvoniLink>& links) {
  std::unique_lock lock(links_mutex_);
  for (const auto& link : links) links_.insert_or_assign(link.chunk_index, link);
}

// Returns a copy, so the caller can use the link after the lock is released even if a refetch
// replaces the entry.
std::optional<LarvoniLink> SeaChunkLinkFetcher::cached(std::int64_t chunk_index) const {
  std::shared_lock lock(links_mutex_);
  auto it = links_.find(chunk_index);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

// The consumer index must go up before the trigger, which computes its target from it.
void SeaChunkLinkFetcher::note_scheduled(std::int64_t chunk_index) {
  raise_to(current_consumer_index_, chunk_index);
  maybe_trigger_prefetch();
}

void SeaChunkLinkFetcher::maybe_trigger_prefetch() {
  if (all_links_fetched_ || transfers_->closed() || cancel_token_.is_cancelled()) return;
  const std::int64_t consumer = current_consumer_index_.load();
  // The window end is inclusive: consumer 4 with window 10 gives target 14, so a frontier of 14
  // still starts a fetch and 15 does not.
  const std::int64_t target = consumer + link_prefetch_window_;
  const std::int64_t server = next_server_fetch_index_.load();
  if (server > target) return;
  bool expected = false;
  // Whoever flips this flag starts the loop and all others return. The loop itself must clear it
  // on every exit, or prefetching would stop for good.
  if (!prefetch_in_progress_.compare_exchange_strong(expected, true)) return;
  KERNEL_LOG_DEBUG(format_text("Triggering async prefetch: consumer={}, server_fetch={}, target={}, window={}", consumer,
                               server, target, link_prefetch_window_));
  auto self = shared_from_this();
  // The fetcher is passed as a parameter because parameters are kept in the coroutine frame. A
  // capture would live in the temporary lambda, which is gone once this statement ends.
  util::runtime::spawn_detached(*runtime_, [](std::shared_ptr<SeaChunkLinkFetcher> f) -> util::runtime::Awaitable<void> {
    co_await f->run_prefetch_loop();
  }(std::move(self)), "larvoni link prefetch");
}

// Moves the continuation on from the last link of a page. Call it after store_links, so that a
// reader who sees the new frontier also finds the links below it.
void SeaChunkLinkFetcher::apply_continuation(const LarvoniLink& last, const char* context) {
  raise_to(next_row_offset_, SaturatingAdd(last.row_offset, last.row_count));
  const std::int64_t cand = SaturatingAdd(last.chunk_index, 1);
  std::int64_t adv = 0;
  if (last.next_chunk_index) {
    const std::int64_t n = *last.next_chunk_index;
    // The frontier goes at least one past the last link. If that link is chunk 7 and names 5 as
    // next, cand is 8 and adv becomes 8.
    adv = std::max(cand, n);
    if (n < cand && first_time(warned_non_monotonic_)) {
      KERNEL_LOG_WARN(format_text("Server emitted non-monotonic `next_chunk_index` ({}); clamping forward to avoid "
                                  "re-issuing the same RPC. Likely a server bug \xE2\x80\x94 kernel result-ordering is "
                                  "unaffected, but downstream consumers may see latency from re-fetches.",
                                  context),
                      field("statement_id", statement_id_), field("server_next_chunk_index", n),
                      field("last_chunk_index", last.chunk_index), field("clamped_to", adv));
    }
  } else if (total_chunk_count_ && cand < *total_chunk_count_) {
    if (first_time(warned_fallback_)) {
      KERNEL_LOG_WARN(format_text("Server did not populate `external_links[].next_chunk_index` ({}); falling back to "
                                  "`total_chunk_count` for continuation. Remove the fallback path once the "
                                  "bounded-SEA-API rollout is complete.",
                                  context),
                      field("statement_id", statement_id_), field("total_chunk_count", optional_debug(total_chunk_count_)));
    }
    adv = cand;
  } else {
    // With a known total, getting here is the normal end of the links. Without one the end is
    // assumed, hence the warning.
    if (!total_chunk_count_ && first_time(warned_no_continuation_)) {
      KERNEL_LOG_WARN(format_text("Server emitted neither `next_chunk_index` nor `total_chunk_count` ({}); assuming "
                                  "end-of-stream. If this query has more than one batch of links, results are "
                                  "silently truncated \xE2\x80\x94 likely a pre-rollout server or contract regression.",
                                  context),
                      field("statement_id", statement_id_));
    }
    // The frontier is not raised on this path. Readers must therefore test all_links_fetched_ as
    // well as the frontier, as fetch_links does.
    all_links_fetched_ = true;
    return;
  }
  raise_to(next_server_fetch_index_, adv);
  std::int64_t ceiling = 10'000;
  if (total_chunk_count_) {
    const std::int64_t t = *total_chunk_count_;
    // Compared before multiplying, since signed overflow would be undefined. A total of 500 keeps
    // the ceiling at 10,000 and a total of 3,000 raises it to 30,000. Passing the ceiling only
    // logs; fetching goes on.
    const std::int64_t product = t > kMax / 10 ? kMax : t * 10;
    ceiling = std::max<std::int64_t>(10'000, product);
  }
  if (adv > ceiling && first_time(warned_runaway_)) {
    KERNEL_LOG_WARN(format_text("Prefetch loop has advanced past the runaway-detection ceiling ({}); link-cache memory "
                                "will grow unbounded if the server keeps emitting `next_chunk_index = Some(N)`. Likely a "
                                "server bug.",
                                context),
                    field("statement_id", statement_id_), field("next_server_fetch_index", adv),
                    field("ceiling", ceiling), field("total_chunk_count", optional_debug(total_chunk_count_)));
  }
}

Task<SeaChunkLinkFetcher::FetchResult> SeaChunkLinkFetcher::single_flight_fetch(std::int64_t start,
                                                                               std::int64_t row_offset) {
  std::shared_ptr<PageOutcome> outcome;
  std::int64_t started_at = start;
  bool starts_here = false;
  {
    std::lock_guard lock(fetch_lock_);
    // Checked again under the lock because a page may have finished since the caller looked. A
    // page moves the frontier before finish_page_fetch clears the slot under this same lock, so an
    // empty slot means its progress is visible here.
    if (all_links_fetched_ || start < next_server_fetch_index_.load()) co_return FetchResult::Covered;
    if (inflight_page_fetch_) {
      // Any page in flight is joined, even one with another start, so this path has one request
      // running at a time.
      outcome = inflight_page_fetch_;
      started_at = inflight_start_;
    } else {
      outcome = std::make_shared<PageOutcome>();
      inflight_page_fetch_ = outcome;
      inflight_start_ = start;
      starts_here = true;
    }
  }
  // Started outside the lock: a page fetch whose request fails before any I/O (a refused token
  // refresh, say) runs to its end on this thread, and its end takes the lock again.
  if (starts_here) {
    util::runtime::spawn_detached(
        *runtime_,
        [](std::shared_ptr<SeaChunkLinkFetcher> f, std::int64_t s, std::int64_t offset,
           std::shared_ptr<PageOutcome> out) -> util::runtime::Awaitable<void> {
          auto page_fetch = f->fetch_link_page(s, offset, std::move(out));
          co_await std::move(page_fetch);
        }(shared_from_this(), start, row_offset, outcome),
        "larvoni link page fetch");
  }
  co_await outcome->published.wait();
  // A page begun elsewhere may not cover this start, so neither its success nor its error is
  // passed on and the caller checks again. Asking for 20 while 10 is in flight, the caller finds
  // 20 covered if the frontier has reached 30, or requests it if the frontier is 15.
  if (started_at != start) co_return FetchResult::StartedElsewhere;
  Result<bool> result = outcome->get();
  if (!result) co_return std::move(result).error();
  co_return result.value() ? FetchResult::SuccessWithLinks : FetchResult::SuccessWithoutLinks;
}

void SeaChunkLinkFetcher::finish_page_fetch(const std::shared_ptr<PageOutcome>& outcome, Result<bool> result) {
  {
    std::lock_guard lock(fetch_lock_);
    // Cleared before the waiters wake: a woken asker that loops would otherwise join the finished
    // page again. The comparison makes sure a fetch clears its own slot and not that of a later
    // one.
    if (inflight_page_fetch_ == outcome) inflight_page_fetch_.reset();
  }
  // Published after the lock is released: waking the waiters is no work to do under it.
  outcome->publish(std::move(result));
}

util::runtime::Awaitable<void> SeaChunkLinkFetcher::fetch_link_page(std::int64_t start, std::int64_t row_offset,
                                                                   std::shared_ptr<PageOutcome> outcome) {
  // Publishes "ended without a result" if this task is torn down before it reports.
  struct Guard {
    // A raw pointer is enough, because the coroutine that awaits this one holds a shared_ptr to
    // the fetcher in its frame.
    SeaChunkLinkFetcher* fetcher;
    std::shared_ptr<PageOutcome> outcome;
    // Set just before each explicit finish, which leaves the destructor to report the exits that
    // have no result of their own.
    bool finished = false;
    ~Guard() {
      if (!finished) {
        fetcher->finish_page_fetch(outcome,
                                   Error::invalid_argument().context("Link page fetch ended without a result"));
      }
    }
  } guard{this, outcome};

  std::shared_ptr<const void> pass = transfers_->enter();
  if (!pass) co_return;  // the result is closed: the guard tells the waiters
  auto transport = transport_;
  // The request carries the pass, so a close learns when its transfer has ended; the close does
  // not wait for the answer, nor for the retries of a page that does not come.
  auto unanswered_drop = transfers_->unanswered_drop();
  auto request = transport->get_result_chunks(statement_id_, start, row_offset, session_attribution_, pass,
                                               std::move(unanswered_drop));
  auto racing = util::runtime::race_cancel(std::move(request), cancel_token_);
  auto raced = co_await std::move(racing);
  // Empty means the token was cancelled first. The waiters get an error, and the cache and the
  // continuation stay as they were.
  if (!raced) {
    guard.finished = true;
    finish_page_fetch(outcome, Error::invalid_argument().context("Operation cancelled"));
    co_return;
  }
  Result<ChunkLinkPage> page = std::move(*raced);
  Result<bool> result = false;
  if (!page) {
    // A failed page moves nothing, so a later ask can request the same start again.
    result = std::move(page).error();
  } else {
    store_links(page->links);
    if (!page->links.empty()) {
      apply_continuation(page->links.back(), "page fetch");
      // Without this check fetch_links would ask for the same chunk forever. If start is 20 but
      // the page ends at chunk 12 and names 13, the frontier is 13 and the askers get an error.
      if (!all_links_fetched_ && next_server_fetch_index_.load() <= start) {
        result = Error::invalid_argument().format("Link page did not advance past chunk {}", start);
      } else {
        result = true;
      }
    } else if (page->has_more) {
      // Without an index from the service the frontier moves one chunk, from 20 to 21. The false
      // result ends both the waiting loop in fetch_links and the prefetch loop, so empty pages are
      // not chased in a row.
      const std::int64_t adv = page->next_chunk_index ? *page->next_chunk_index : SaturatingAdd(start, 1);
      raise_to(next_server_fetch_index_, adv);
      if (first_time(warned_empty_page_)) {
        KERNEL_LOG_WARN(format_text("Server returned an empty batch with has_more=true ({}); forcing forward progress "
                                    "to avoid an infinite loop. Likely a server bug.",
                                    "page fetch"),
                        field("statement_id", statement_id_), field("advanced_from", start), field("advanced_to", adv));
      }
      result = false;
    } else {
      all_links_fetched_ = true;
      result = false;
    }
  }
  guard.finished = true;
  finish_page_fetch(outcome, std::move(result));
}

Task<ChunkLinkPage> SeaChunkLinkFetcher::fetch_links(std::int64_t chunk_index, std::int64_t row_offset) {
  raise_to(current_consumer_index_, chunk_index);
  maybe_trigger_prefetch();
  bool empty_page = false;
  // Covered and StartedElsewhere both come round to this test again. An error goes to the caller,
  // and a page without links leaves the loop so that the caller can decide when to ask again.
  while (!all_links_fetched_ && chunk_index >= next_server_fetch_index_.load()) {
    Result<FetchResult> fetched = co_await single_flight_fetch(chunk_index, row_offset);
    if (!fetched) co_return std::move(fetched).error();
    if (*fetched == FetchResult::SuccessWithoutLinks) {
      empty_page = true;
      break;
    }
  }
  ChunkLinkPage page;
  // Both values are read once and used for the whole answer, so a page arriving meanwhile cannot
  // change has_more or the limit halfway through.
  const bool all = all_links_fetched_;
  const std::int64_t frontier = next_server_fetch_index_.load();
  // After a page without links that still goes on, the answer points where the service said the
  // links resume, not back at the asked-for chunk.
  if (all || (chunk_index < frontier && !empty_page)) {
    // Collects links until the first gap or the frontier. With 5, 6, 7 and 9 cached, a frontier of
    // 10 and a request for 5, the answer holds 5 to 7 and names 8 as next. Once all links are
    // known the frontier no longer limits the run, and a chunk past the end gives an empty page
    // with has_more false.
    std::int64_t index = chunk_index;
    for (;;) {
      if (!all && index >= frontier) break;
      auto link = cached(index);
      if (!link) break;
      page.links.push_back(std::move(*link));
      // Incrementing the largest index would overflow.
      if (index == kMax) break;
      ++index;
    }
    page.has_more = !all;
    if (!all) page.next_chunk_index = index;
  } else {
    // Reached after a page without links. If chunk 20 was asked for and the frontier moved to 25,
    // the answer has no links and sends the caller to 25.
    page.next_chunk_index = frontier;
    page.next_row_offset = next_row_offset_.load();
    page.has_more = true;
  }
  co_return page;
}

util::runtime::Awaitable<void> SeaChunkLinkFetcher::run_prefetch_loop() {
  for (;;) {
    if (transfers_->closed() || cancel_token_.is_cancelled()) {
      prefetch_in_progress_ = false;
      co_return;
    }
    if (all_links_fetched_) {
      KERNEL_LOG_DEBUG("Prefetch loop: all links fetched, stopping");
      prefetch_in_progress_ = false;
      co_return;
    }
    // Read afresh each round, since readers and link refreshes also move the frontier and the
    // consumer index.
    const std::int64_t s = next_server_fetch_index_.load();
    const std::int64_t target = current_consumer_index_.load() + link_prefetch_window_;
    if (s > target) {
      KERNEL_LOG_DEBUG(format_text("Prefetch loop: caught up (server_fetch={} > target={}), stopping", s, target));
      prefetch_in_progress_ = false;
      // A note_scheduled call that came after the target was computed but before the flag was
      // cleared found the flag set and started nothing. Trying again here picks up that missed
      // request, and does nothing if the window is still full.
      maybe_trigger_prefetch();
      co_return;
    }
    const std::int64_t offset = next_row_offset_.load();
    KERNEL_LOG_DEBUG(format_text("Prefetch loop: fetching from index {}, row_offset={}", s, offset));
    Result<FetchResult> fetched = co_await single_flight_fetch(s, offset);
    if (!fetched) {
      // A closed result's page is abandoned, not failed.
      if (!cancel_token_.is_cancelled()) {
        KERNEL_LOG_ERROR(format_text("Prefetch loop: failed to fetch links: {}", fetched.error().to_string()));
      }
      // The loop does not retry. The next note_scheduled or fetch_links call may start it again,
      // and a reader who needs the chunk makes its own request and receives the error directly.
      prefetch_in_progress_ = false;
      co_return;
    }
    if (*fetched == FetchResult::SuccessWithoutLinks) {
      prefetch_in_progress_ = false;
      co_return;
    }
  }
}

// Sends its own request even while a page fetch is in flight. The gate can refuse it at the start,
// but it is not raced against cancel_token_ as page fetches are.
Task<ChunkLinkPage> SeaChunkLinkFetcher::refetch_links_from(std::int64_t chunk_index, std::int64_t row_offset) {
  std::shared_ptr<const void> pass = transfers_->enter();
  if (!pass) co_return Error::invalid_argument().context("Operation cancelled");
  auto transport = transport_;
  auto unanswered_drop = transfers_->unanswered_drop();
  auto request = transport->get_result_chunks(statement_id_, chunk_index, row_offset, session_attribution_, pass,
                                               std::move(unanswered_drop));
  Result<ChunkLinkPage> page = co_await std::move(request);
  if (!page) co_return std::move(page).error();
  store_links(page->links);
  // An empty page changes no state here, whatever its has_more says, and is handed back as
  // received.
  if (!page->links.empty()) {
    const LarvoniLink& last = page->links.back();
    raise_to(next_row_offset_, SaturatingAdd(last.row_offset, last.row_count));
    const std::int64_t cand = SaturatingAdd(last.chunk_index, 1);
    if (last.next_chunk_index) {
      // A refresh usually starts behind the frontier, and raise_to keeps it from pulling the
      // frontier back: with the frontier at 40, a page ending at chunk 9 leaves it at 40.
      raise_to(next_server_fetch_index_, std::max(cand, *last.next_chunk_index));
    } else if (total_chunk_count_ && cand < *total_chunk_count_) {
      if (first_time(warned_fallback_)) {
        KERNEL_LOG_WARN(format_text("Server did not populate `external_links[].next_chunk_index` ({}); falling back "
                                    "to `total_chunk_count` for continuation. Remove the fallback path once the "
                                    "bounded-SEA-API rollout is complete.",
                                    "link refresh"),
                        field("statement_id", statement_id_),
                        field("total_chunk_count", optional_debug(total_chunk_count_)));
      }
      raise_to(next_server_fetch_index_, cand);
    } else {
      all_links_fetched_ = true;
    }
  }
  co_return std::move(page).value();
}

// Renews the link of a single chunk. Other links in the page are ignored and the continuation is
// left alone, so this has no effect on where the next page starts.
Task<LarvoniLink> SeaChunkLinkFetcher::refetch_link(std::int64_t chunk_index) {
  std::shared_ptr<const void> pass = transfers_->enter();
  if (!pass) co_return Error::invalid_argument().context("Operation cancelled");
  auto transport = transport_;
  auto unanswered_drop = transfers_->unanswered_drop();
  auto request = transport->get_result_chunks(statement_id_, chunk_index, 0, session_attribution_, pass,
                                               std::move(unanswered_drop));
  Result<ChunkLinkPage> page = co_await std::move(request);
  if (!page) co_return std::move(page).error();
  for (auto& link : page->links) {
    if (link.chunk_index == chunk_index) {
      // The braces copy the link into a temporary vector, so it is still intact for the move in
      // the next line.
      store_links({link});
      co_return std::move(link);
    }
  }
  // A page that arrives without the requested chunk is an error, so the caller does not get a link
  // for a different chunk.
  co_return Error::invalid_argument().format("Link not found for chunk_index {}", chunk_index);
}

Task<ChunkLinkPage> SeaChunkLinkFetcherHandle::fetch_links(std::int64_t chunk_index, std::int64_t row_offset) {
  // The copy lives in the coroutine frame and keeps the fetcher alive while the operation is
  // suspended, even if this handle is destroyed meanwhile. The other two forwarding methods do the
  // same.
  auto fetcher = fetcher_;
  auto op = fetcher->fetch_links(chunk_index, row_offset);
  co_return co_await std::move(op);
}

// The row offset is dropped: the fetcher sends 0 and picks the link by its chunk index.
Task<LarvoniLink> SeaChunkLinkFetcherHandle::refetch_link(std::int64_t chunk_index, std::int64_t /*row_offset*/) {
  auto fetcher = fetcher_;
  auto op = fetcher->refetch_link(chunk_index);
  co_return co_await std::move(op);
}

Task<ChunkLinkPage> SeaChunkLinkFetcherHandle::refetch_links_from(std::int64_t chunk_index, std::int64_t row_offset) {
  auto fetcher = fetcher_;
  auto op = fetcher->refetch_links_from(chunk_index, row_offset);
  co_return co_await std::move(op);
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
