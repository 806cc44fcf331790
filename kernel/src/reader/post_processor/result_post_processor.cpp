/*
 * Serves an inner reader's batches under a schema fixed at construction, for both the awaited and
 * the polling read. Both reads send their batch through apply, so they give the same shape, while
 * errors from the inner reader are passed on unchanged. The free functions support the case where
 * only the schema has to be replaced.
 */
#include "reader/post_processor/result_post_processor.h"

namespace quorvantel_sql_kernel::reader::post_processor {

Task<SchemaPtr> ResultPostProcessor::schema() { co_return schema_; }

Result<RecordBatchPtr> ResultPostProcessor::apply(RecordBatchPtr batch) const {
  // A null batch marks the end of the result and must skip the transform, which takes a reference.
  if (!transform_ || !batch) return batch;
  return transform_(*batch);
}

Task<RecordBatchPtr> ResultPostProcessor::next_batch() {
  Result<RecordBatchPtr> batch = co_await inner_->next_batch();
  if (!batch) co_return std::move(batch).error();
  co_return apply(std::move(batch).value());
}

Result<BatchPoll> ResultPostProcessor::try_next_batch() {
  KERNEL_TRY_ASSIGN(BatchPoll poll, inner_->try_next_batch());
  // Polls that carry no batch go back as they are; only a ready one has something to transform.
  if (!poll.is_ready()) return poll;
  KERNEL_TRY_ASSIGN(RecordBatchPtr batch, apply(poll.take_batch()));
  return BatchPoll::ready(std::move(batch));
}

Result<RecordBatchPtr> rebind_schema(const SchemaPtr& output_schema, const columnar::RecordBatch& batch) {
  auto rebound = columnar::RecordBatch::Make(output_schema, batch.num_rows(), batch.columns());
  if (!rebound.ok()) {
    return Error::internal().format("ResultPostProcessor: upstream batch shape disagrees with the schema it advertised: {}",
                                    rebound.status().ToString());
  }
  return *rebound;
}

bool schemas_field_equal(const SchemaPtr& a, const SchemaPtr& b) {
  // Identity is the cheap test and also makes two null schemas equal; one null schema is unequal
  // to any other.
  if (a == b) return true;
  if (!a || !b || a->num_fields() != b->num_fields()) return false;
  for (int i = 0; i < a->num_fields(); ++i) {
    const auto& fa = a->field(i);
    const auto& fb = b->field(i);
    if (fa != fb && !fa->Equals(*fb, /*check_metadata=*/true)) return false;
  }
  const bool a_meta = a->HasMetadata();
  const bool b_meta = b->HasMetadata();
  if (a_meta != b_meta) return false;
  return !a_meta || a->metadata()->Equals(*b->metadata());
}

}  // namespace quorvantel_sql_kernel::reader::post_processor
