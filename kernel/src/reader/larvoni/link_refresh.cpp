// The batched link refresh: one request refreshes the window from an expired chunk onward; one task
// at a time holds the claim, the others wait for it and check whether their chunk was covered.

#include <set>

#include "logging/log.h"
#include "reader/larvoni/streaming_provider.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using kernel_error::format_text;
using logging::field;

namespace {

// An inclusive limit: a page of 10,000 links is accepted, one of 10,001 is rejected before any
// link reaches the chunk map.
constexpr std::size_t kMaxRefreshLinks = 10'000;
// Every lost claim costs one wait. After the third wait the caller still checks for a delivered
// link, but does not try the claim again.
constexpr int kClaimAttempts = 3;
constexpr std::size_t kMaxListedHoles = 10;

std::string id_text(const ChunkDownloadContext& context) {
  return context.statement_id ? *context.statement_id : std::string("<unknown>");
}

// "new" when the URL changed since the snapshot, else "fresh" when not expired, else none.
const char* delivered_word(const ChunkDownloadContext& context, std::int64_t chunk_index,
                           const std::optional<std::string>& stale_url) {
  // Copied out so that URL and expiry are judged on the same link. A missing entry and an entry
  // without a link both end as nullptr.
  std::optional<LarvoniLink> link;
  context.chunks->read(chunk_index, [&](const ChunkEntry& entry) { link = entry.link; });
  if (!link) return nullptr;
  // A changed URL counts as delivered whatever its expiry. Without an earlier URL to compare, only
  // the expiry decides.
  if (stale_url && *stale_url != link->url) return "new";
  if (!link->is_expired()) return "fresh";
  return nullptr;
}

std::string index_list(const std::vector<std::int64_t>& indexes) {
  std::string out = "[";
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(indexes[i]);
  }
  return out + "]";
}

// Gives up the claim however the claimed part ends, also when the caller abandons the refresh.
struct ReleaseOnDrop {
  std::shared_ptr<RefreshCoordinator> coordinator;
  ~ReleaseOnDrop() {
    // Cleared before the waiters wake: one that woke while the flag was still set would lose its
    // claim attempt and register again, after the signal it needed had gone out.
    coordinator->claimed.store(false);
    coordinator->done->notify_waiters();
  }
};

}  // namespace

// Succeeds when the chunk was already read, when another task delivered its link, or when this
// task's own request stored a complete window. Cancellation, contention, a failed request and a
// rejected page come back as errors, and none of them leaves part of the page in the map.
Task<void> refresh_links_batch(ChunkDownloadContext context, std::int64_t chunk_index) {
  // A chunk the consumer has already read needs no link any more (the asker comes late: another
  // pass scheduled the chunk meanwhile). Checked again after every wait.
  auto already_read = [&] {
    if (!context.chunks->released(chunk_index)) return false;
    KERNEL_LOG_DEBUG(format_text("Batched refresh for chunk {} skipped \xE2\x80\x94 the chunk was already read",
                                 chunk_index),
                     field("statement_id", id_text(context)));
    return true;
  };
  if (already_read()) co_return Result<void>();
  // The URL as it was on entry, before any wait. delivered_word compares against it later to
  // notice that another task replaced the link; it stays empty when the chunk has no link yet.
  std::optional<std::string> stale_url;
  context.chunks->read(chunk_index, [&](const ChunkEntry& entry) {
    if (entry.link) stale_url = entry.link->url;
  });
  auto coordinator = context.refresh_coordinator;
  bool won = false;
  for (int attempt = 0; attempt < kClaimAttempts && !won; ++attempt) {
    // Registered before the claim attempt, so a release in between is not lost.
    Notify::Registration registration = coordinator->done->register_waiter();
    bool expected = false;
    // Of several tasks arriving together exactly one turns false into true. The winner leaves the
    // loop without waiting, and its unused registration is dropped at the end of this iteration.
    if (coordinator->claimed.compare_exchange_strong(expected, true)) {
      won = true;
      break;
    }
    KERNEL_LOG_DEBUG(format_text("Batched refresh for chunk {} deferred \xE2\x80\x94 another task is refreshing; "
                                 "waiting on done signal",
                                 chunk_index),
                     field("statement_id", id_text(context)), field("claim_attempt", attempt));
    auto wait = registration.wait();
    auto race = util::runtime::race_cancel(std::move(wait), context.cancel_token);
    auto signalled = co_await std::move(race);
    // An empty result means the cancel token won the race. This task holds no claim here, so there
    // is nothing to release.
    if (!signalled) co_return Error::invalid_argument().context("Refresh wait cancelled");
    if (already_read()) co_return Result<void>();
    if (const char* word = delivered_word(context, chunk_index, stale_url)) {
      KERNEL_LOG_DEBUG(format_text("Concurrent refresh delivered a {} link for chunk {}; skipping our own RPC", word,
                                   chunk_index),
                       field("statement_id", id_text(context)));
      co_return Result<void>();
    }
  }
  if (!won) {
    // Reached after three lost claims whose refreshes all left this chunk without a usable link.
    // Marked retryable because a later call may find the claim free.
    co_return Error::unavailable()
        .format("Concurrent refresh contention: claim CAS lost {} times for chunk {} and each winning refresh covered "
                "a disjoint window. Likely pathological concurrent expiry across very different chunk ranges; "
                "consider lowering the per-task fan-out or filing a bug.",
                kClaimAttempts, chunk_index)
        .with_retryable(true);
  }

  // No suspension point lies between winning the claim and this guard, so the claim cannot leak.
  // From here each exit, error or success, frees it and wakes the waiters.
  ReleaseOnDrop release{coordinator};
  if (already_read()) co_return Result<void>();
  // The previous holder may have stored the link and released just before this claim succeeded;
  // checking again under the claim saves a second request for the same window.
  if (const char* word = delivered_word(context, chunk_index, stale_url)) {
    KERNEL_LOG_DEBUG(format_text("Batched refresh for chunk {} skipped after claim \xE2\x80\x94 link became {} between "
                                 "expired-check and claim",
                                 chunk_index, word),
                     field("statement_id", id_text(context)));
    co_return Result<void>();
  }
  // Read under the claim, so it comes from the link currently in the map. It stays 0 when the
  // chunk has no link.
  std::int64_t row_offset = 0;
  context.chunks->read(chunk_index, [&](const ChunkEntry& entry) {
    if (entry.link) row_offset = entry.link->row_offset;
  });
  KERNEL_LOG_INFO(format_text("Issuing batched link refresh from chunk {} (row_offset={})", chunk_index, row_offset),
                  field("statement_id", id_text(context)));
  auto fetcher = context.link_fetcher;
  auto request = fetcher->refetch_links_from(chunk_index, row_offset);
  auto race = util::runtime::race_cancel(std::move(request), context.cancel_token);
  auto answered = co_await std::move(race);
  if (!answered) co_return Error::invalid_argument().context("Refresh RPC cancelled");
  // Two layers of failure: the outer one, handled above, is cancellation; the inner one is the
  // fetch's own error and is passed on unchanged.
  Result<ChunkLinkPage> page = std::move(*answered);
  if (!page) co_return std::move(page).error();

  const auto& links = page->links;
  if (links.size() > kMaxRefreshLinks) {
    co_return Error::invalid_argument().format(
        "Refresh response is implausibly large: {} links exceeds cap of {} (likely a server bug or misconfigured page "
        "size)",
        links.size(), kMaxRefreshLinks);
  }
  // The set answers membership and swallows duplicates, while the vector keeps the server's order
  // for the error text.
  std::set<std::int64_t> present;
  std::vector<std::int64_t> order;
  // Starting at the requested chunk keeps the range valid for an empty page, which the next check
  // then rejects.
  std::int64_t high = chunk_index;
  for (const auto& link : links) {
    present.insert(link.chunk_index);
    order.push_back(link.chunk_index);
    high = std::max(high, link.chunk_index);
  }
  if (!present.count(chunk_index)) {
    co_return Error::invalid_argument().format(
        "Refresh response did not include chunk {} (server returned {} links: {}). Cannot proceed without a fresh link "
        "for the requested chunk.",
        chunk_index, links.size(), index_list(order));
  }
  // With chunk 5 requested and links 5, 6 and 8 returned, high is 8 and the holes are [7], so the
  // page is refused. Links below the requested chunk play no part in this check.
  std::vector<std::int64_t> holes;
  for (std::int64_t j = chunk_index; j <= high && holes.size() < kMaxListedHoles; ++j) {
    if (!present.count(j)) holes.push_back(j);
    // Leaves before ++j could overflow when high is the largest 64-bit index.
    if (j == std::numeric_limits<std::int64_t>::max()) break;
  }
  if (!holes.empty()) {
    co_return Error::invalid_argument().format(
        "Refresh response has interior holes in range [{}, {}]: missing chunks {}{}. Refusing to accept a partial "
        "window \xE2\x80\x94 held-back chunks would loop refresh forever.",
        chunk_index, high, index_list(holes), holes.size() == kMaxListedHoles ? " (truncated)" : "");
  }
  // Runs only once the whole page has passed the checks, so a rejected response changes no entry.
  for (const auto& link : links) {
    context.chunks->upsert(
        link.chunk_index, [&] { return ChunkEntry::from_link(link); },
        [&](ChunkEntry& entry) {
          entry.link = link;
          // Later states keep their place and only get the new link. Setting a Scheduled chunk
          // back to LinkReady would misreport a download that is already claimed.
          if (entry.state == ChunkState::Pending || entry.state == ChunkState::LinkReady) {
            entry.set_state(ChunkState::LinkReady);
          }
        });
  }
  co_return Result<void>();
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
