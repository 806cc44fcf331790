/*
 * Decodes inline result chunks on the blocking pool and keeps each outcome until its reader takes
 * it. A job is counted in the shared tracker before it is submitted and leaves it after dropping
 * its data, so closing the tracker waits for the jobs still running. Within one chunk, decode
 * stores the outcome under the mutex and then signals done_, and take moves it out once.
 */
#include "reader/inline/chunk_decoding.h"

#include <exception>
#include <new>
#include <string>

#include "logging/log.h"
#include "util/runtime/blocking_pool.h"

namespace quorvantel_sql_kernel::reader::inline_ {

// Testing closed_ and counting happen under one lock, so no job can slip in after close_and_wait
// has seen zero. Each true result must be paired with one leave.
bool DecodeTracker::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++running_;
  return true;
}

void DecodeTracker::leave() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

// Closing first means the count can only fall while waiting. It blocks the calling thread, so a
// job that is still counted must not call it: it would wait for itself.
void DecodeTracker::close_and_wait() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [&] { return running_ == 0; });
}

std::shared_ptr<ChunkDecoding> ChunkDecoding::start(const std::shared_ptr<DecodeTracker>& tracker,
                                                    std::shared_ptr<const Bytes> attachment, bool lz4_compressed,
                                                    std::int64_t chunk_index) {
  // A closed tracker yields null instead of a decoding, which callers have to check for.
  if (!tracker->enter()) return nullptr;
  std::shared_ptr<ChunkDecoding> decoding(new ChunkDecoding(chunk_index));
  // The job lets go of what it holds before it leaves the tracker, so that nothing of the result is
  // touched by it once the tracker is idle.
  auto job = [tracker, decoding, attachment = std::move(attachment), lz4_compressed]() mutable {
    decoding->decode(attachment, lz4_compressed);
    attachment.reset();
    decoding.reset();
    tracker->leave();
  };
  try {
    util::runtime::blocking_pool().submit(std::move(job));
  } catch (const std::bad_alloc&) {
    job();
  }
  return decoding;
}

void ChunkDecoding::decode(const std::shared_ptr<const Bytes>& attachment, bool lz4_compressed) noexcept {
  const std::size_t bytes = attachment->size();
  // Whatever happens the chunk gets an outcome, so that neither its reader nor the tracker waits
  // for ever.
  std::optional<Result<std::vector<RecordBatchPtr>>> parsed;
  try {
    parsed.emplace(parse_arrow_ipc(attachment, lz4_compressed));
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, so that running out of memory keeps its own
    // error kind.
    parsed.emplace(Error::resource_exhausted().context("out of memory decoding an inline chunk"));
  } catch (const std::exception& e) {
    parsed.emplace(Error::internal().context(std::string("decoding an inline chunk: ") + e.what()));
  }
  if (!*parsed) {
    KERNEL_LOG_ERROR(kernel_error::format_text("inline prefetch: parse_arrow_ipc(chunk={}, bytes={}) failed: {}",
                                               chunk_index_, bytes, parsed->error().to_string()));
  }
  {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(parsed);
  }
  // Signalled only after the outcome is stored and the lock released, so a woken reader finds it
  // in place.
  done_.cancel();
}

Result<std::vector<RecordBatchPtr>> ChunkDecoding::take() {
  std::lock_guard lock(mutex_);
  if (!outcome_) return Error::internal().context("inline chunk taken before it was decoded");
  Result<std::vector<RecordBatchPtr>> outcome = std::move(*outcome_);
  // A moved-from optional still holds a value; the reset makes a second take report an error.
  outcome_.reset();
  return outcome;
}

}  // namespace quorvantel_sql_kernel::reader::inline_
