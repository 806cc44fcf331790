#pragma once
// A result reader that shows a catalog answer in its fixed catalog schema: it advertises the target
// schema and passes every raw batch of the inner reader through a reshape function. One raw batch
// gives exactly one result; a reshape error costs only that batch.

#include <functional>

#include "types/result_reader.h"

namespace quorvantel_sql_kernel::metadata::legacy_shape {

using reader::BatchPoll;
using reader::RecordBatchPtr;
using reader::ResultReaderPtr;
using reader::SchemaPtr;
using reader::Task;

using ReshapeFn = std::function<kernel_error::Result<RecordBatchPtr>(const columnar::RecordBatch&)>;

class LegacyReshapingReader final : public reader::ResultReader {
 public:
  LegacyReshapingReader(ResultReaderPtr inner, SchemaPtr schema, ReshapeFn reshape)
      : inner_(std::move(inner)), schema_(std::move(schema)), reshape_(std::move(reshape)) {}

  // The target schema; never consults the inner reader.
  Task<SchemaPtr> schema() override;
  Task<RecordBatchPtr> next_batch() override;
  kernel_error::Result<BatchPoll> try_next_batch() override;
  // No metrics: a catalog result never reports download metrics.

 private:
  ResultReaderPtr inner_;
  SchemaPtr schema_;
  ReshapeFn reshape_;
};

}  // namespace quorvantel_sql_kernel::metadata::legacy_shape
