/*
 * Serves result batches already held in memory, and lets synchronous code pull from a reader. Both
 * read methods of the in-memory reader take from the front of one queue, so they can be mixed and
 * each queued entry is handed out once.
 */
#include "types/result_reader.h"

#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::reader {

Task<SchemaPtr> InMemoryReader::schema() { co_return schema_; }

Task<RecordBatchPtr> InMemoryReader::next_batch() {
  if (batches_.empty()) co_return RecordBatchPtr();
  RecordBatchPtr batch = std::move(batches_.front());
  batches_.pop_front();
  co_return batch;
}

// Never answers NotReady, since nothing here is still being fetched.
Result<BatchPoll> InMemoryReader::try_next_batch() {
  if (batches_.empty()) return BatchPoll::end();
  RecordBatchPtr batch = std::move(batches_.front());
  batches_.pop_front();
  return BatchPoll::ready(std::move(batch));
}

Task<SchemaPtr> EmptyReader::schema() { co_return schema_; }
Task<RecordBatchPtr> EmptyReader::next_batch() { co_return RecordBatchPtr(); }
Result<BatchPoll> EmptyReader::try_next_batch() { return BatchPoll::end(); }

columnar::Result<RecordBatchPtr> ResultReaderAdapter::next() {
  Result<RecordBatchPtr> result = util::runtime::block_on_current(reader_->next_batch());
  if (!result) {
    // Only the error's text crosses over; its kernel error type is lost to the caller.
    return columnar::Status(columnar::StatusCode::IOError, result.error().to_string(),
                            columnar::ErrorCategory::kExternal);
  }
  return std::move(result).value();
}

std::uint64_t ResultSet::row_count() const {
  std::uint64_t rows = 0;
  for (const auto& batch : batches_) rows += static_cast<std::uint64_t>(batch->num_rows());
  return rows;
}

// Drops this object's references to the batches; row_count() is 0 afterwards, and closing again
// changes nothing.
Result<void> ResultSet::close() {
  batches_.clear();
  position_ = 0;
  return {};
}

}  // namespace quorvantel_sql_kernel::reader
