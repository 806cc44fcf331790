/*
 * Forwards each read to the inner reader and reshapes the batch that comes back; an inner error is
 * returned before reshape_ is called.
 */
#include "metadata/legacy_reshaping_reader.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

Task<SchemaPtr> LegacyReshapingReader::schema() { co_return schema_; }

Task<RecordBatchPtr> LegacyReshapingReader::next_batch() {
  auto reading = inner_->next_batch();
  kernel_error::Result<RecordBatchPtr> raw = co_await std::move(reading);
  if (!raw) co_return std::move(raw).error();
  RecordBatchPtr batch = std::move(raw).value();
  // A null batch is passed on as null, because reshape_ takes a reference and needs a real batch.
  if (!batch) co_return RecordBatchPtr();
  co_return reshape_(*batch);
}

kernel_error::Result<BatchPoll> LegacyReshapingReader::try_next_batch() {
  KERNEL_TRY_ASSIGN(BatchPoll poll, inner_->try_next_batch());
  if (!poll.is_ready()) return poll;
  RecordBatchPtr batch = poll.take_batch();
  KERNEL_TRY_ASSIGN(RecordBatchPtr reshaped, reshape_(*batch));
  return BatchPoll::ready(std::move(reshaped));
}

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
