// The attempts of one chunk's download, the per-chunk task that records the outcome, and batch
// merging.

#include "columnar/compute/selection.h"
#include "logging/log.h"
#include "reader/larvoni/streaming_provider.h"

namespace quorvantel_sql_kernel::reader::larvoni {

using kernel_error::ErrorKind;
using kernel_error::format_text;
using util::runtime::Clock;

namespace {

// Returns a copy, so the caller's link stays the same across suspensions even when a refresh
// replaces the cached one.
std::optional<LarvoniLink> current_link(const ChunkMap& chunks, std::int64_t chunk_index) {
  std::optional<LarvoniLink> link;
  chunks.read(chunk_index, [&](const ChunkEntry& entry) { link = entry.link; });
  return link;
}

Error download_cancelled() { return Error::invalid_argument().context("Download cancelled"); }

// Clamped at zero, so a deadline already passed does not give a negative budget or pause.
Clock::duration time_left(Clock::time_point deadline) {
  const auto now = Clock::now();
  return now >= deadline ? Clock::duration::zero() : deadline - now;
}

}  // namespace

// Each pass checks for cancellation and the deadline, obtains an unexpired link, runs one attempt
// and then either returns or loops. A single deadline covers refreshes, attempts and pauses
// together; a setting of zero or less means no deadline. Failed attempts count towards
// `max_attempts`, whereas a failed refresh ends the download at once.
Task<ParsedIpc> download_chunk_with_retry(ChunkDownloadContext context, std::int64_t chunk_index) {
  std::uint32_t attempts = 0;
  std::optional<Clock::time_point> deadline;
  if (context.download_deadline > std::chrono::nanoseconds::zero()) deadline = Clock::now() + context.download_deadline;
  for (;;) {
    if (context.cancel_token.is_cancelled()) co_return download_cancelled();
    if (deadline && Clock::now() >= *deadline) co_return download_deadline_error(chunk_index, context.download_deadline);

    // Kept next to `link` so that the URL from before a refresh can be compared with the one after
    // it.
    std::optional<LarvoniLink> copied = current_link(*context.chunks, chunk_index);
    std::optional<LarvoniLink> link = copied;
    if (!link || link->is_expired()) {
      KERNEL_LOG_DEBUG(format_text("Link for chunk {} missing or expired; triggering batched refresh", chunk_index));
      Result<void> refreshed;
      // The refresh takes no time budget of its own, so it is raced against the deadline here.
      if (deadline) {
        auto refresh = refresh_links_batch(context, chunk_index);
        auto race = util::runtime::race_deadline(std::move(refresh), *deadline);
        auto outcome = co_await std::move(race);
        if (!outcome) co_return download_deadline_error(chunk_index, context.download_deadline);
        refreshed = std::move(*outcome);
      } else {
        auto refresh = refresh_links_batch(context, chunk_index);
        refreshed = co_await std::move(refresh);
      }
      if (!refreshed) {
        co_return Error::internal()
            .format("Link refresh RPC failed for chunk {}", chunk_index)
            .with_cause(std::move(refreshed).error());
      }
      link = current_link(*context.chunks, chunk_index);
      if (!link) {
        co_return Error::invalid_argument().format(
            "Invariant: link for chunk {} absent after successful batched refresh \xE2\x80\x94 refresh_links_batch "
            "should have errored before reaching here",
            chunk_index);
      }
      if (link->is_expired()) {
        // An unchanged URL means that the refresh did not replace this link, which is reported as
        // retryable. If there was no link before, there is nothing to compare, and an expired one
        // gets the second error.
        if (copied && copied->url == link->url) {
          co_return Error::unavailable()
              .format("Link for chunk {} not refreshed by the concurrent refresh window (URL unchanged); retry would "
                      "help",
                      chunk_index)
              .with_retryable(true);
        }
        co_return Error::invalid_argument().format(
            "Link for chunk {} is still expired after refresh (URL changed but `is_expired()` still true \xE2\x80\x94 "
            "likely client/server clock skew or a server bug)",
            chunk_index);
      }
    }

    const auto attempt_start = Clock::now();
    std::optional<std::chrono::nanoseconds> budget;
    // Computed anew for each attempt: with a 60 s deadline and 45 s already spent, this attempt
    // gets 15 s.
    if (deadline) budget = std::chrono::duration_cast<std::chrono::nanoseconds>(time_left(*deadline));
    auto downloader = context.downloader;
    const LarvoniLink used = *link;
    // The attempt also ends when the provider is cancelled, so a dropped result stops its transfers.
    auto attempt = downloader->download(used, budget);
    auto race = util::runtime::race_cancel(std::move(attempt), context.cancel_token);
    auto raced = co_await std::move(race);
    if (!raced) co_return download_cancelled();
    Result<ParsedIpc> result = std::move(*raced);
    if (result) {
      // The time recorded is that of the successful attempt alone, without refreshes, pauses or
      // earlier failures.
      context.metrics->record_chunk_download(chunk_index, Clock::now() - attempt_start);
      co_return std::move(result).value();
    }
    // An attempt of a closed result fails because the close gave it up: nothing to try again.
    if (context.cancel_token.is_cancelled() || context.downloader->transfers()->closed()) {
      co_return download_cancelled();
    }
    Error error = std::move(result).error();
    // Just network errors marked as not retryable stop here. Errors of other kinds are tried again
    // whatever their retryable flag says.
    if (error.kind == ErrorKind::NetworkError && !error.retryable) co_return error;
    ++attempts;
    // With a maximum of 3, the third failure returns its own error. A maximum of 0 acts like 1, as
    // the count is checked after the attempt.
    if (attempts >= context.max_attempts) co_return error;

    // The cache is read again because another chunk's refresh may have replaced this link during
    // the transfer.
    std::optional<LarvoniLink> now_cached = current_link(*context.chunks, chunk_index);
    const bool url_changed = now_cached && now_cached->url != used.url;
    const bool expired_in_flight = used.is_expired();
    if (url_changed || expired_in_flight) {
      KERNEL_LOG_DEBUG(format_text("Chunk {} download failed against a link the cache now considers stale ({}); "
                                   "refreshing before retry: {}",
                                   chunk_index, url_changed ? "refreshed concurrently" : "passively expired in-flight",
                                   error.to_string()));
      // Skips the pause, since waiting would not help a stale link. The next pass takes the cached
      // link and refreshes it if it has expired. The failure is already counted, so this path is
      // bounded by `max_attempts` too.
      continue;
    }
    KERNEL_LOG_WARN(format_text("Chunk {} download failed (attempt {}/{}): {}, retrying...", chunk_index, attempts,
                                context.max_attempts, error.to_string()));
    const std::string text = error.to_string();
    context.chunks->update(chunk_index, [&](ChunkEntry& entry) {
      entry.set_state(ChunkState::Retrying);
      entry.last_error = text;
    });
    Clock::duration pause = context.retry_delay;
    // With a delay of 5 s and 2 s left, the task sleeps 2 s, and the check at the top of the loop
    // then returns the deadline error.
    if (deadline) pause = std::min(pause, time_left(*deadline));
    // The pause ends with the result, so that a closed result's task lets go of what it holds now.
    auto sleep = util::runtime::sleep_for(pause);
    auto pausing = util::runtime::race_cancel(std::move(sleep), context.cancel_token);
    if (!co_await std::move(pausing)) co_return download_cancelled();
  }
}

// Joins neighbouring batches until a group reaches the target, keeping the row order. With a
// target of 1000, batches of 400, 500, 300 and 200 rows become one of 1200 and one of 200. Batches
// are not split, so an output batch may exceed the target.
Result<std::vector<RecordBatchPtr>> merge_batches_to_target(std::vector<RecordBatchPtr> batches, std::size_t target_rows) {
  if (batches.size() <= 1) return batches;
  const SchemaPtr schema = batches.front()->schema();
  std::vector<RecordBatchPtr> output;
  std::vector<RecordBatchPtr> group;
  std::size_t sum = 0;
  auto flush = [&]() -> Result<void> {
    // A group of one is passed on without copying its columns. An empty group does nothing, which
    // the final flush relies on.
    if (group.size() == 1) {
      output.push_back(std::move(group.front()));
    } else if (!group.empty()) {
      std::int64_t rows = 0;
      columnar::ArrayVector columns;
      for (int column = 0; column < group.front()->num_columns(); ++column) {
        columnar::ArrayVector pieces;
        for (const auto& batch : group) {
          // Checked before column() is called, so that the index cannot run past a batch with
          // fewer columns.
          if (batch->num_columns() != group.front()->num_columns()) {
            return Error::invalid_argument().context("Failed to merge batches: batches have different column counts");
          }
          pieces.push_back(batch->column(column));
        }
        auto joined = columnar::Concatenate(pieces);
        if (!joined.ok()) return Error::invalid_argument().format("Failed to merge batches: {}", joined.status().ToString());
        columns.push_back(joined.ValueOrDie());
      }
      for (const auto& batch : group) rows += batch->num_rows();
      auto merged = columnar::RecordBatch::Make(schema, rows, std::move(columns));
      if (!merged.ok()) return Error::invalid_argument().format("Failed to merge batches: {}", merged.status().ToString());
      output.push_back(merged.ValueOrDie());
    }
    group.clear();
    sum = 0;
    return Result<void>();
  };
  for (auto& batch : batches) {
    sum += static_cast<std::size_t>(batch->num_rows());
    group.push_back(std::move(batch));
    if (sum >= target_rows) KERNEL_TRY(flush());
  }
  // Emits the rest that stayed below the target, or nothing if the last batch completed a group.
  KERNEL_TRY(flush());
  KERNEL_LOG_DEBUG(format_text("Batch merge: produced {} batches (target {} rows/batch)", output.size(), target_rows));
  return output;
}

// Success, error, cancellation and exception all lead to a state update followed by a
// notification, so that whoever waits for the chunk is not left waiting.
util::runtime::Awaitable<void> chunk_download_task(ChunkDownloadContext context, std::shared_ptr<Notify> chunk_ready,
                                                   std::int64_t chunk_index, std::size_t merge_target_rows,
                                                   util::runtime::AsyncPermit::Turn turn) {
  auto chunks = context.chunks;
  Result<ParsedIpc> outcome = ParsedIpc{};
  try {
    // The turn comes before the download's deadline starts, and is kept through its attempts.
    auto wait = util::runtime::AsyncPermit::wait_turn(std::move(turn));
    auto race = util::runtime::race_cancel(std::move(wait), context.cancel_token);
    // `slot` belongs to the try block, so the turn is given up before merging begins.
    auto slot = co_await std::move(race);
    if (!slot) {
      outcome = download_cancelled();
    } else {
      auto download = download_chunk_with_retry(context, chunk_index);
      outcome = co_await std::move(download);
    }
  } catch (...) {
    // An exception that left the coroutine here would skip both the state update and the
    // notification below, so it is turned into an ordinary error.
    const std::string detail = util::runtime::panic_text(std::current_exception());
    KERNEL_LOG_ERROR(format_text("Larvoni download task panicked: {}", detail));
    outcome = Error::internal().format("download task panicked: {}", detail);
  }
  if (!outcome) {
    Error error = std::move(outcome).error();
    const std::string text = error.to_string();
    KERNEL_LOG_ERROR(format_text("Failed to download chunk {}: {}", chunk_index, text));
    chunks->update(chunk_index, [&](ChunkEntry& entry) {
      entry.last_error = text;
      entry.set_state(ChunkState::Failed);
      entry.error = error;
    });
  } else {
    ParsedIpc parsed = std::move(outcome).value();
    std::vector<RecordBatchPtr> batches = std::move(parsed.batches);
    bool merged_ok = true;
    // A target of zero turns merging off, and the batches are stored as they were parsed.
    if (merge_target_rows != 0) {
      auto merged = merge_batches_to_target(std::move(batches), merge_target_rows);
      if (!merged) {
        const std::string text = merged.error().to_string();
        KERNEL_LOG_ERROR(format_text("Failed to merge batches for chunk {}: {}", chunk_index, text));
        chunks->update(chunk_index, [&](ChunkEntry& entry) {
          // A failed merge is recorded as TaskFailed with a text, unlike a failed download, which
          // is recorded as Failed and keeps the Error itself.
          entry.set_state(ChunkState::TaskFailed);
          entry.failure_text = text;
        });
        merged_ok = false;
      } else {
        batches = std::move(merged).value();
      }
    }
    if (merged_ok) {
      // Batches and schema are filled in before the state changes, within one update, so an entry
      // marked Downloaded has its data.
      chunks->update(chunk_index, [&](ChunkEntry& entry) {
        entry.batches = std::move(batches);
        entry.schema = parsed.schema;
        entry.set_state(ChunkState::Downloaded);
      });
    }
  }
  // Comes after the update, so that a woken waiter finds the outcome in the entry.
  chunk_ready->notify_one();
}

}  // namespace quorvantel_sql_kernel::reader::larvoni
