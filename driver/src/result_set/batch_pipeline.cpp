// Columnar headers come before any ODBC header: sqltypes.h defines BOOL as a macro.
#include "columnar/c/bridge.h"
#include "columnar/util/byte_size.h"

#include "result_set/batch_pipeline.h"

#include <chrono>
#include <cstdint>

#include "kernel/kernel_arrow_stream.h"
#include "quorvantel/odbc/core/driver_exception.h"
#include "quorvantel/odbc/logger.h"

namespace quorvantel::odbc {

namespace {

using core::DriverException;
using Clock = std::chrono::steady_clock;

constexpr size_t kLargeQueueItems = 65;
constexpr size_t kLargeQueueBytes = 33554432;
constexpr size_t kSmallQueueItems = 3;
// Spent batches waiting for the releaser thread at most; more are destroyed by the prefetch thread.
constexpr size_t kReleaserMaxPending = 32;
constexpr int64_t kSliceRows = 16384;
constexpr size_t kGroupMaxBatches = 32;
constexpr int64_t kGroupMaxRows = 49151;
constexpr int64_t kGroupMaxBytes = 8388608;
// Nested types below a column's outermost type that the service's type mapping can produce.
constexpr int kMaxNestingBelowColumn = 63;

double MillisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Depth-limited walk, so a hostile schema is refused before anything recurses over it.
bool NestingWithinLimit(const ArrowSchema* schema, int depth) {
  if (depth > kMaxNestingBelowColumn + 1) return false;
  for (int64_t i = 0; i < schema->n_children; ++i) {
    if (schema->children == nullptr || schema->children[i] == nullptr) continue;
    if (!NestingWithinLimit(schema->children[i], depth + 1)) return false;
  }
  if (schema->dictionary != nullptr && !NestingWithinLimit(schema->dictionary, depth + 1)) return false;
  return true;
}

}  // namespace

BatchPipeline::BatchPipeline(ArrowArrayStream stream)
    : stream_(stream), stream_released_(stream.release == nullptr), made_in_(ProcessGeneration()) {
  cancel_hook_ = [](kernel_result_stream_canceller_t* handle) { kernel_result_stream_canceller_cancel(handle); };
}

BatchPipeline::~BatchPipeline() {
  Stop(false);
  ReleaseStream();
}

void BatchPipeline::SetCancellerHook(CancellerHook cancel_hook) { cancel_hook_ = std::move(cancel_hook); }

const std::shared_ptr<columnar::Schema>& BatchPipeline::Schema() {
  if (schema_ != nullptr) return schema_;
  if (Released()) throw DriverException::FunctionSequence("Cannot get schema: stream already released");
  ArrowSchema c_schema{};
  if (stream_.get_schema(&stream_, &c_schema) != 0) {
    throw DriverException::General("Failed to get schema from ArrowArrayStream");
  }
  if (!NestingWithinLimit(&c_schema, 0)) {
    if (c_schema.release != nullptr) c_schema.release(&c_schema);
    throw DriverException::General("Failed to import schema: types nested deeper than " +
                                   std::to_string(kMaxNestingBelowColumn) + " levels are not supported");
  }
  auto imported = columnar::ImportSchema(&c_schema);
  if (c_schema.release != nullptr) c_schema.release(&c_schema);
  if (!imported.ok()) throw DriverException::General("Failed to import schema: " + imported.status().ToString());
  schema_ = *imported;
  return schema_;
}

void BatchPipeline::ReleaseStream() {
  if (!stream_released_ && stream_.release != nullptr) {
    stream_.release(&stream_);
    stream_ = ArrowArrayStream{};
  }
  stream_released_ = true;
}

void BatchPipeline::Close() {
  Stop(false);
  pending_batches_.clear();
  ReleaseStream();
}

void BatchPipeline::Cancel() {
  cancelled_.store(true);
  std::shared_ptr<kernel_result_stream_canceller_t> handle;
  {
    std::lock_guard<std::mutex> lock(canceller_mutex_);
    if (canceller_ == nullptr) return;
    handle = canceller_;
  }
  cancel_hook_(handle.get());
}

std::unique_ptr<PreformattedBatch> BatchPipeline::Pop() { return queue_->Pop(); }

void BatchPipeline::Recycle(std::unique_ptr<PreformattedBatch> spent) {
  if (running_ && queue_ != nullptr) queue_->Recycle(std::move(spent));
}

std::unique_ptr<PreformattedBatch> BatchPipeline::TryNext(const std::vector<ColumnConversion>& columns,
                                                          bool* pending) {
  *pending = false;
  conversions_ = columns;
  while (!pending_batches_.empty()) {
    PendingBatch entry = std::move(pending_batches_.front());
    pending_batches_.pop_front();
    auto source = entry.offset > 0 ? entry.source->Slice(entry.offset) : entry.source;
    if (source->num_rows() == 0) continue;
    auto next = ConvertBatch(source, conversions_);
    next->source_bytes = entry.source_bytes;
    next->source_bytes_known = entry.source_bytes_known;
    return next;
  }
  auto batch = FetchNextBatch(true, pending, nullptr);
  if (batch == nullptr) return nullptr;
  return ConvertBatch(batch, conversions_);
}

// Source batches read but not converted yet, with the sizes charged for them.
class BatchPipeline::BatchGroup {
 public:
  std::vector<std::shared_ptr<columnar::RecordBatch>> batches;
  std::vector<int64_t> sizes;
  std::vector<bool> known;
  int64_t rows = 0;
  int64_t known_bytes = 0;

  bool empty() const { return batches.empty(); }
  void Append(std::shared_ptr<columnar::RecordBatch> batch, int64_t size, bool size_known) {
    batches.push_back(std::move(batch));
    sizes.push_back(size);
    known.push_back(size_known);
  }
  void Clear() {
    batches.clear();
    sizes.clear();
    known.clear();
    rows = 0;
    known_bytes = 0;
  }
};

// Batches that are ready are converted together, whatever the number of bound columns: waking
// the conversion workers once for a group costs less than once for every batch.
bool BatchPipeline::GroupsCanExtend() const { return !conversions_.empty() && ReadsWithoutWaiting(); }

bool BatchPipeline::ReadsWithoutWaiting() const { return read_ahead_for_tests_ || SupportsNonBlockingFetch(&stream_); }

void BatchPipeline::Start(std::vector<ColumnConversion> columns) {
  Schema();
  conversions_ = std::move(columns);
  stop_requested_.store(false);
  if (GroupsCanExtend()) {
    queue_ = std::make_unique<PreformattedQueue>(kLargeQueueItems, kLargeQueueBytes);
    queue_->ReleaseSpentOnAThread(kReleaserMaxPending);
  } else {
    queue_ = std::make_unique<PreformattedQueue>(kSmallQueueItems, SIZE_MAX);
  }
  std::shared_ptr<kernel_result_stream_canceller_t> canceller = MakeKernelResultStreamCanceller(&stream_);
  {
    std::lock_guard<std::mutex> lock(canceller_mutex_);
    canceller_ = std::move(canceller);
  }
  running_ = true;
  thread_ = std::thread([this] {
    Loop();
    // The batches still being delivered are destroyed here as they are used up.
    queue_->ReapUntilStopped();
  });
}

void BatchPipeline::Stop(bool keep, std::optional<PendingBatch> unconsumed) {
  if (!running_) {
    if (keep && unconsumed.has_value()) pending_batches_.push_front(std::move(*unconsumed));
    return;
  }
  if (MadeBeforeFork()) {
    // The thread is the parent's: it can be neither woken nor joined here, and the queue it waits
    // on must not be destroyed under it. Both stay in memory, untouched.
    Abandon(std::make_shared<std::thread>(std::move(thread_)));
    Abandon(std::shared_ptr<PreformattedQueue>(std::move(queue_)));
    running_ = false;
    return;
  }
  stop_requested_.store(true);
  if (queue_ != nullptr) {
    if (keep) {
      queue_->DrainStop();
    } else {
      std::shared_ptr<kernel_result_stream_canceller_t> handle;
      {
        std::lock_guard<std::mutex> lock(canceller_mutex_);
        handle = canceller_;
      }
      if (handle != nullptr) cancel_hook_(handle.get());
      queue_->Shutdown();
    }
  }
  if (thread_.joinable()) thread_.join();
  running_ = false;
  std::shared_ptr<kernel_result_stream_canceller_t> taken;
  {
    std::lock_guard<std::mutex> lock(canceller_mutex_);
    taken.swap(canceller_);
  }
  taken.reset();  // frees the canceller, or leaves that to a Cancel still using it

  if (keep) {
    std::deque<PendingBatch> rebuilt;
    if (unconsumed.has_value()) rebuilt.push_back(std::move(*unconsumed));
    while (queue_ != nullptr) {
      auto item = queue_->PopNonBlocking();
      if (item == nullptr) break;
      if (item->source != nullptr) {
        rebuilt.push_back(PendingBatch{item->source, 0, item->source_bytes, item->source_bytes_known});
      }
    }
    for (auto& entry : pending_batches_) rebuilt.push_back(std::move(entry));
    pending_batches_ = std::move(rebuilt);
  }
  queue_.reset();
}

void BatchPipeline::RaiseSticky(const std::string& message, const char* sql_state) {
  sticky_error_ = std::make_exception_ptr(DriverException(message, sql_state));
  std::rethrow_exception(sticky_error_);
}

std::shared_ptr<columnar::RecordBatch> BatchPipeline::FetchNextBatch(bool non_blocking, bool* pending,
                                                                     FetchBatchTiming* timing) {
  if (pending != nullptr) *pending = false;
  if (sticky_error_) std::rethrow_exception(sticky_error_);
  for (;;) {
    if (Released()) return nullptr;
    ArrowArray c_array{};
    KernelBatchFetchResult fetch_result = KernelBatchFetchResult::Ready;
    const auto read_start = timing != nullptr ? Clock::now() : Clock::time_point{};
    int rc = FetchKernelResultBatch(&stream_, non_blocking, &c_array, &fetch_result);
    if (timing != nullptr) timing->stream_next_ms += MillisSince(read_start);
    if (rc != 0) {
      if (c_array.release != nullptr) c_array.release(&c_array);
      if (cancelled_.load()) RaiseSticky("Operation cancelled", "HY008");
      // The reader's own reason (a chunk that would not download, an expired link, ...) is what
      // the application needs to see, with the SQLSTATE the kernel's failure maps to.
      std::string message = "Error reading next batch from stream";
      const char* reason = stream_.get_last_error != nullptr ? stream_.get_last_error(&stream_) : nullptr;
      if (reason != nullptr && reason[0] != '\0') message.append(": ").append(reason);
      const char* sql_state = KernelStreamLastSqlState(&stream_);
      RaiseSticky(message, sql_state != nullptr ? sql_state : "HY000");
    }
    if (fetch_result == KernelBatchFetchResult::Pending) {
      if (pending != nullptr) *pending = true;
      return nullptr;
    }
    if (c_array.release == nullptr) return nullptr;
    const auto import_start = timing != nullptr ? Clock::now() : Clock::time_point{};
    auto imported = columnar::ImportRecordBatch(&c_array, schema_);
    if (c_array.release != nullptr) c_array.release(&c_array);
    if (timing != nullptr) timing->import_ms += MillisSince(import_start);
    if (!imported.ok()) {
      sticky_error_ = std::make_exception_ptr(
          DriverException::General("Failed to import record batch: " + imported.status().ToString()));
      std::rethrow_exception(sticky_error_);
    }
    if ((*imported)->num_rows() > 0) return *imported;
  }
}

void BatchPipeline::Loop() {
  const bool timing = OdbcLogger::Instance().IsEnabled(DEBUG);
  const size_t bound = conversions_.size();
  const bool grouping = bound >= 1;
  std::unique_ptr<PreformatWorkerPool> pool;
  if (bound >= 3) PreformatWorkerPool::StartWithFallback(pool, std::min<size_t>(bound, 3), worker_starter_);
  const bool can_extend = grouping && ReadsWithoutWaiting();
  // Tried once per thread run: where the system refused the threads at the start, asking again
  // for each group would only log the same refusals again.
  bool pool_tried = bound >= 3;
  bool error_pushed = false;
  bool done = false;
  BatchGroup group;
  uint64_t parallel_units = 0;
  uint64_t serial_units = 0;
  uint64_t source_measurements = 0;
  uint64_t fetched = 0;
  int64_t converted_rows = 0;
  double fetch_ms = 0;
  double preformat_ms = 0;
  double push_wait_ms = 0;
  FetchBatchTiming fetch_timing;

  auto add_to_group = [&](std::shared_ptr<columnar::RecordBatch> batch, int64_t size, bool known, bool from_pending) {
    const int64_t r = batch->num_rows();
    if (grouping) {
      group.rows += r;
      if ((from_pending || can_extend || r > kSliceRows) && !known) {
        size = columnar::util::TotalBufferSize(*batch);
        known = true;
        ++source_measurements;
      }
      if (known) group.known_bytes += size;
    }
    if (grouping && r > kSliceRows) {
      for (int64_t offset = 0; offset < r; offset += kSliceRows) {
        const bool last = offset + kSliceRows >= r;
        group.Append(batch->Slice(offset, std::min(kSliceRows, r - offset)), last ? size : 0, known);
      }
    } else {
      group.Append(std::move(batch), size, known);
    }
  };

  // Returns the group's batches to the front of the kept rows, in order.
  auto keep_group = [&](BatchGroup& kept) {
    for (size_t i = kept.batches.size(); i-- > 0;) {
      pending_batches_.push_front(PendingBatch{kept.batches[i], 0, kept.sizes[i], kept.known[i]});
    }
    kept.Clear();
  };

  // The group being converted, while the next one is read; `conversion` is declared after the pool,
  // so that it is joined before the pool goes.
  BatchGroup converting;
  std::unique_ptr<BatchConversion> conversion;
  bool conversion_uses_pool = false;
  Clock::time_point convert_start;

  // Sets the group converting; false when it cannot be delivered (stop, shut down, cancel).
  auto start = [&]() -> bool {
    if (queue_->IsShutdown() || cancelled_.load()) return false;
    if (stop_requested_.load()) {
      keep_group(group);
      return false;
    }
    const size_t units = group.batches.size() * conversions_.size();
    if (grouping && units >= 2 && !pool_tried) {
      pool_tried = true;
      PreformatWorkerPool::StartWithFallback(pool, 3, worker_starter_);
    }
    conversion_uses_pool = pool != nullptr && units >= 2;
    if (timing) convert_start = Clock::now();
    std::swap(converting, group);
    group.Clear();
    conversion = std::make_unique<BatchConversion>(converting.batches, conversions_,
                                                   conversion_uses_pool ? pool.get() : nullptr, &queue_->Spares());
    return true;
  };

  // Delivers the converting group; false when it could not be delivered (shut down, cancel or an
  // error pushed).
  auto finish = [&]() -> bool {
    auto results = conversion->Finish();
    conversion.reset();
    for (size_t i = 0; i < results.size(); ++i) {
      results[i]->source_bytes = converting.sizes[i];
      results[i]->source_bytes_known = converting.known[i];
    }
    if (!results.empty() && results.back()->error && results.back()->source_bytes == 0 &&
        results.back()->source_bytes_known && results.back()->source != nullptr) {
      results.back()->source_bytes = columnar::util::TotalBufferSize(*results.back()->source);
      ++source_measurements;
    }
    (conversion_uses_pool ? parallel_units : serial_units) += results.size();
    if (timing) {
      preformat_ms += MillisSince(convert_start);
      for (const auto& result : results) converted_rows += result->num_rows;
    }
    if (results.size() < converting.batches.size()) {
      // The batches after a failed one go back, before those read meanwhile.
      keep_group(group);
      BatchGroup rest;
      for (size_t i = results.size(); i < converting.batches.size(); ++i) {
        rest.Append(converting.batches[i], converting.sizes[i], converting.known[i]);
      }
      keep_group(rest);
    }
    converting.Clear();
    for (auto& result : results) {
      const bool is_error = static_cast<bool>(result->error);
      const auto push_start = timing ? Clock::now() : Clock::time_point{};
      const bool pushed = queue_->Push(std::move(result));
      if (timing) push_wait_ms += MillisSince(push_start);
      if (!pushed) return false;
      if (is_error) {
        queue_->Push(nullptr);
        error_pushed = true;
        return false;
      }
    }
    return true;
  };

  // False when the group could not be delivered (stop, shut down, cancel or an error pushed).
  auto flush = [&]() -> bool { return start() && finish(); };

  std::exception_ptr extend_failure;
  // Adds to the group what the stream has ready, up to the group's limits, without waiting. A
  // failure is kept for after the batches read before it are delivered.
  auto extend = [&] {
    if (!can_extend || done || extend_failure) return;
    try {
      while (grouping && group.batches.size() < kGroupMaxBatches && group.rows <= kGroupMaxRows &&
             group.known_bytes < kGroupMaxBytes && !stop_requested_.load() && !cancelled_.load() &&
             !queue_->IsShutdown()) {
        bool pending = false;
        auto ready = FetchNextBatch(true, &pending, timing ? &fetch_timing : nullptr);
        if (pending) break;
        if (ready == nullptr) {
          done = true;
          break;
        }
        if (timing) ++fetched;
        add_to_group(std::move(ready), 0, false, false);
      }
    } catch (...) {
      extend_failure = std::current_exception();
    }
  };

  try {
    while (!pending_batches_.empty()) {
      PendingBatch entry = std::move(pending_batches_.front());
      pending_batches_.pop_front();
      auto batch = entry.offset > 0 ? entry.source->Slice(entry.offset) : entry.source;
      if (batch->num_rows() > 0) add_to_group(std::move(batch), entry.source_bytes, entry.source_bytes_known, true);
      if (group.empty()) continue;
      if (!pending_batches_.empty() && group.batches.size() < kGroupMaxBatches && grouping &&
          group.rows <= kGroupMaxRows && group.known_bytes < kGroupMaxBytes) {
        continue;
      }
      if (!flush()) {
        if (queue_->IsShutdown()) return;
        break;
      }
    }
    done = error_pushed || stop_requested_.load();
    while (!stop_requested_.load() && !cancelled_.load() && !queue_->IsShutdown()) {
      if (group.empty()) {
        if (extend_failure) std::rethrow_exception(extend_failure);
        if (done) break;
        const auto fetch_start = timing ? Clock::now() : Clock::time_point{};
        auto batch = FetchNextBatch(false, nullptr, timing ? &fetch_timing : nullptr);
        if (timing) {
          fetch_ms += MillisSince(fetch_start);
          if (batch != nullptr) ++fetched;
        }
        if (batch == nullptr) break;
        add_to_group(std::move(batch), 0, false, false);
      }
      extend();
      if (!start()) break;
      // While the workers convert this group, the next one is read from what the stream has ready.
      extend();
      if (!finish()) break;
    }
    // Read but not delivered: kept for later reads when stopped.
    if (stop_requested_.load() && !error_pushed) keep_group(group);
    if (!error_pushed && !stop_requested_.load()) {
      if (cancelled_.load()) throw DriverException::Cancelled();
      queue_->Push(nullptr);
    }
  } catch (...) {
    auto failure = std::make_unique<PreformattedBatch>();
    failure->error = std::current_exception();
    if (queue_->Push(std::move(failure))) queue_->Push(nullptr);
  }
  if (timing && parallel_units + serial_units > 0) {
    auto& logger = OdbcLogger::Instance();
    OdbcLogger::LogLine line(logger, DEBUG);
    const double units = static_cast<double>(parallel_units + serial_units);
    line << "ODBC: PrefetchLoop: " << fetched << " fetched batches, " << converted_rows
         << " rows. Total fetch=" << fetch_ms << "ms (stream_next=" << fetch_timing.stream_next_ms
         << "ms, import=" << fetch_timing.import_ms << "ms), preformat=" << preformat_ms
         << "ms, push_wait=" << push_wait_ms << "ms. Avg fetch=" << (fetched > 0 ? fetch_ms / fetched : 0.0)
         << "ms/batch, preformat=" << preformat_ms / units << "ms/unit ("
         << (converted_rows > 0 ? preformat_ms * 1000 / static_cast<double>(converted_rows) : 0.0)
         << "us/row), preformat_workers=" << (pool != nullptr ? pool->worker_count() + 1 : 1)
         << " (parallel_units=" << parallel_units << ", serial_units=" << serial_units
         << "), source_measurements=" << source_measurements;
  }
}

}  // namespace quorvantel::odbc
