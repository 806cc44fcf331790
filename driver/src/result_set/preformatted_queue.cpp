/*
 * Passes converted batches from one producer thread to a consumer and brings the used ones back,
 * so that freeing them costs the consumer little. A batch's bytes are counted in Push, taken off
 * when it is popped and counted again as spent once recycled; while the consumer holds it, it
 * counts nowhere. One mutex guards both lists and their tallies, while the spares and the releaser
 * belong to the producer and are used without it.
 */
#include "result_set/preformatted_queue.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "columnar/util/byte_size.h"

namespace quorvantel::odbc {

namespace {

// Without a byte limit the spares are bounded by this much.
constexpr size_t kUnlimitedQueueSpareBytes = 16777216;

}  // namespace

// SIZE_MAX means no byte limit. Otherwise the spares get a quarter: a limit of 64 MiB leaves them
// 16 MiB.
PreformattedQueue::PreformattedQueue(size_t max_items, size_t max_bytes)
    : max_items_(max_items),
      max_bytes_(max_bytes),
      spares_(max_bytes == SIZE_MAX ? kUnlimitedQueueSpareBytes : max_bytes / 4, max_items) {}

// Counts allocated capacity rather than used size, since that is what the batch really holds.
// Walking the source buffers is the fallback when their size was not recorded.
size_t PreformattedQueue::RetainedBytes(const PreformattedBatch& batch) {
  size_t bytes = 0;
  for (const auto& column : batch.columns) bytes += column.CapacityBytes();
  bytes += batch.warnings.capacity() * sizeof(CellWarning);
  for (const auto& warning : batch.warnings) {
    if (warning.kind == WarningKind::Custom) bytes += warning.message.capacity() + warning.sql_state.capacity() + 2;
  }
  if (batch.source != nullptr) {
    bytes += batch.source_bytes_known ? static_cast<size_t>(batch.source_bytes)
                                      : static_cast<size_t>(columnar::util::TotalBufferSize(*batch.source));
  }
  return bytes;
}

bool PreformattedQueue::Push(std::unique_ptr<PreformattedBatch> batch) {
  size_t estimate = 0;
  if (batch != nullptr && max_bytes_ != SIZE_MAX) estimate = RetainedBytes(*batch);
  // Kept in the batch so that TakeFront and Recycle use exactly the figure added here, whatever
  // happens to its vectors meanwhile.
  if (batch != nullptr) batch->retained_bytes = estimate;
  const size_t spare_bytes = spares_.bytes();
  std::unique_lock<std::mutex> lock(mutex_);
  spare_bytes_ = spare_bytes;
  if (batch == nullptr) {
    producer_done_ = true;
  } else {
    // Spent batches take up places too: with 8 items allowed, 5 queued and 3 spent is full. The
    // byte limit is ignored while nothing is queued, or a batch larger than the limit could never
    // enter.
    auto full = [&] {
      return items_.size() + spent_.size() >= max_items_ ||
             (!items_.empty() && retained_bytes_ + spent_bytes_ + spare_bytes_ + estimate > max_bytes_);
    };
    for (;;) {
      if (shut_down_) return false;
      // DestroySpent let go of the lock, so the shutdown flag and the limits are checked afresh.
      if (DestroySpent(lock)) continue;
      if (drain_stopped_ || !full()) break;
      producer_waiting_ = true;
      not_full_.wait(lock);
      producer_waiting_ = false;
    }
  }
  items_.push_back(std::move(batch));
  retained_bytes_ += estimate;
  not_empty_.notify_one();
  return true;
}

void PreformattedQueue::Recycle(std::unique_ptr<PreformattedBatch> spent) {
  if (spent == nullptr) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (shut_down_ || drain_stopped_) {
    // Nobody reaps any more: the batch goes here.
    lock.unlock();
    spent.reset();
    return;
  }
  spent_bytes_ += spent->retained_bytes;
  spent_.push_back(std::move(spent));
  if (producer_waiting_ && SpentWorthWaking()) not_full_.notify_one();
}

void PreformattedQueue::ReapUntilStopped() {
  // No batch is converted any more: what comes back is freed.
  keep_spares_ = false;
  spares_.Clear();
  std::unique_lock<std::mutex> lock(mutex_);
  spare_bytes_ = 0;
  for (;;) {
    // Comes before the stop check, so batches recycled before the stop are still destroyed here.
    if (DestroySpent(lock)) continue;
    if (shut_down_ || drain_stopped_) return;
    producer_waiting_ = true;
    not_full_.wait(lock);
    producer_waiting_ = false;
  }
}

// Entered and left with the lock held, but released in between: callers must recheck any state
// they read before.
bool PreformattedQueue::DestroySpent(std::unique_lock<std::mutex>& lock) {
  if (spent_.empty()) return false;
  std::vector<std::unique_ptr<PreformattedBatch>> spent;
  spent.swap(spent_);
  spent_bytes_ = 0;
  lock.unlock();
  // Only the producer's thread gets here, the one thread that uses the spares.
  size_t spare_bytes = 0;
  if (keep_spares_) {
    for (auto& batch : spent) {
      for (size_t c = 0; c < batch->columns.size(); ++c) spares_.Keep(c, batch->columns[c]);
    }
    spare_bytes = spares_.bytes();
  }
  if (releaser_ == nullptr && keep_spares_ && releaser_max_pending_ > 0) {
    try {
      releaser_ = std::make_unique<SpentBatchReleaser>(releaser_max_pending_);
    } catch (const std::system_error&) {
      // Zero also keeps later calls from trying to start the thread again.
      releaser_max_pending_ = 0;  // no thread to spare: destroyed here
    }
  }
  if (releaser_ != nullptr) releaser_->Release(spent);
  spent.clear();
  lock.lock();
  spare_bytes_ = spare_bytes;
  return true;
}

// Waking the producer costs the consumer a system call: worth it once a good share of the limits
// is waiting to be freed.
bool PreformattedQueue::SpentWorthWaking() const {
  // With 8 items allowed, 2 spent batches are enough. With 3, the division gives 0, and the
  // minimum of 1 keeps an empty list from counting as worth a wake-up.
  return spent_.size() >= std::max<size_t>(1, max_items_ / 4) ||
         (max_bytes_ != SIZE_MAX && spent_bytes_ >= max_bytes_ / 4);
}

// The caller holds the lock and has checked that items_ is not empty.
std::unique_ptr<PreformattedBatch> PreformattedQueue::TakeFront() {
  std::unique_ptr<PreformattedBatch> item = std::move(items_.front());
  items_.pop_front();
  if (item != nullptr) retained_bytes_ -= item->retained_bytes;
  if (producer_waiting_) {
    const bool drained = items_.size() <= max_items_ / 2 && (max_bytes_ == SIZE_MAX || retained_bytes_ <= max_bytes_ / 2);
    if (items_.empty() || drained || SpentWorthWaking()) not_full_.notify_one();
  }
  return item;
}

std::unique_ptr<PreformattedBatch> PreformattedQueue::Pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (items_.empty() && producer_waiting_) not_full_.notify_one();
  not_empty_.wait(lock, [&] { return shut_down_ || !items_.empty() || producer_done_; });
  // Batches still queued at shutdown are delivered first. After the end marker is taken,
  // producer_done_ makes further calls return null at once.
  if (items_.empty()) return nullptr;
  return TakeFront();
}

std::unique_ptr<PreformattedBatch> PreformattedQueue::PopNonBlocking() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (items_.empty()) return nullptr;
  return TakeFront();
}

void PreformattedQueue::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

// Only the producer is woken: the consumer goes on taking what is queued and may still wait for
// more.
void PreformattedQueue::DrainStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drain_stopped_ = true;
  }
  not_full_.notify_all();
}

bool PreformattedQueue::IsShutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return shut_down_;
}

}  // namespace quorvantel::odbc
