#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "reader/arrow_parser.h"
#include "types/result_reader.h"

namespace quorvantel_sql_kernel::reader::inline_ {

// A whole result that arrived as one Arrow IPC attachment: parsed once, cut to the manifest's row
// count, handed out from memory.
class InlineArrowProvider {
 public:
  // `total_row_count`: rows beyond it are dropped (absent or negative keeps everything).
  static Result<InlineArrowProvider> create(const std::string& statement_id, std::shared_ptr<const Bytes> attachment,
                                            bool lz4_compressed, std::optional<std::int64_t> total_row_count);

  RecordBatchPtr next_batch();
  bool empty() const { return batches_.empty(); }
  // The first kept batch's schema; when no batch was kept, the schema of the IPC stream itself (a
  // result without rows still describes its columns). Absent only for an empty attachment.
  const SchemaPtr& schema() const { return schema_; }

 private:
  std::deque<RecordBatchPtr> batches_;
  SchemaPtr schema_;
};

// Reader over an InlineArrowProvider; never waits, never reports NotReady.
class InlineArrowReader final : public ResultReader {
 public:
  explicit InlineArrowReader(InlineArrowProvider provider, SchemaPtr fallback_schema = nullptr)
      : provider_(std::move(provider)), schema_(provider_.schema() ? provider_.schema() : std::move(fallback_schema)) {}

  Task<SchemaPtr> schema() override;
  Task<RecordBatchPtr> next_batch() override;
  Result<BatchPoll> try_next_batch() override;

 private:
  InlineArrowProvider provider_;
  SchemaPtr schema_;
};

}  // namespace quorvantel_sql_kernel::reader::inline_
