#pragma once

#include <functional>
#include <memory>

#include "types/result_reader.h"

namespace quorvantel_sql_kernel::reader::post_processor {

// Rewrites one batch into the advertised shape; called once per batch, keeps no state.
using BatchTransform = std::function<Result<RecordBatchPtr>(const columnar::RecordBatch&)>;

// The wrapper every statement reader is handed out in: it advertises the output schema and passes
// each inner batch through the transform, if any.
class ResultPostProcessor final : public ResultReader {
 public:
  ResultPostProcessor(ResultReaderPtr inner, SchemaPtr schema, BatchTransform transform)
      : inner_(std::move(inner)), schema_(std::move(schema)), transform_(std::move(transform)) {}

  Task<SchemaPtr> schema() override;
  Task<RecordBatchPtr> next_batch() override;
  Result<BatchPoll> try_next_batch() override;
  std::optional<ChunkMetrics> metrics() const override { return inner_->metrics(); }

  bool has_transform() const { return static_cast<bool>(transform_); }

 private:
  Result<RecordBatchPtr> apply(RecordBatchPtr batch) const;

  ResultReaderPtr inner_;
  SchemaPtr schema_;
  BatchTransform transform_;
};

// The same arrays under the output schema (which differs only in names and metadata).
Result<RecordBatchPtr> rebind_schema(const SchemaPtr& output_schema, const columnar::RecordBatch& batch);

// Same fields (by identity or by equality including metadata) and equal schema metadata.
bool schemas_field_equal(const SchemaPtr& a, const SchemaPtr& b);

}  // namespace quorvantel_sql_kernel::reader::post_processor
