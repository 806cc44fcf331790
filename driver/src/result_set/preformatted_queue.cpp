#include "result_set/preformatted_queue.h"

#include <cstdint>

#include "columnar/util/byte_size.h"

namespace quorvantel::odbc {

PreformattedQueue::PreformattedQueue(size_t max_items, size_t max_bytes) : max_items_(max_items), max_bytes_(max_bytes) {}

size_t PreformattedQueue::RetainedBytes(const PreformattedBatch& batch) {
  size_t bytes = 0;
  for (const auto& column : batch.columns) {
    bytes += column.offsets.capacity() * sizeof(int64_t) + column.data.capacity() + column.nulls.capacity() +
             column.errors.capacity();
  }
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
  if (batch != nullptr) batch->retained_bytes = estimate;
  std::unique_lock<std::mutex> lock(mutex_);
  if (batch == nullptr) {
    producer_done_ = true;
  } else {
    auto full = [&] {
      return items_.size() >= max_items_ || (!items_.empty() && retained_bytes_ + estimate > max_bytes_);
    };
    not_full_.wait(lock, [&] { return shut_down_ || drain_stopped_ || !full(); });
    if (shut_down_) return false;
  }
  items_.push_back(std::move(batch));
  retained_bytes_ += estimate;
  not_empty_.notify_one();
  return true;
}

std::unique_ptr<PreformattedBatch> PreformattedQueue::TakeFront() {
  std::unique_ptr<PreformattedBatch> item = std::move(items_.front());
  items_.pop_front();
  if (item != nullptr) retained_bytes_ -= item->retained_bytes;
  not_full_.notify_one();
  return item;
}

std::unique_ptr<PreformattedBatch> PreformattedQueue::Pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  not_empty_.wait(lock, [&] { return shut_down_ || !items_.empty() || producer_done_; });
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
