/*
 * Parses one in-memory Arrow attachment up front, trims it to an optional row limit and then hands
 * the batches out of a deque. Decoding errors surface from create, so the waiting and the polling
 * read share the same pop and finish at once. A null batch is the end mark that both reads rest
 * on.
 */
#include "reader/inline/inline_arrow_provider.h"

#include "logging/log.h"

namespace quorvantel_sql_kernel::reader::inline_ {

using kernel_error::format_text;
using logging::field;

Result<InlineArrowProvider> InlineArrowProvider::create(const std::string& statement_id,
                                                        std::shared_ptr<const Bytes> attachment, bool lz4_compressed,
                                                        std::optional<std::int64_t> total_row_count) {
  InlineArrowProvider provider;
  // Returning early leaves the provider's schema null, which makes the reader's constructor use
  // its fallback schema instead.
  if (!attachment || attachment->empty()) {
    KERNEL_LOG_DEBUG("Empty attachment, creating empty provider", field("statement_id", statement_id));
    return provider;
  }
  KERNEL_LOG_DEBUG(format_text("Parsing inline Arrow data: {} bytes, compression={}", attachment->size(),
                               lz4_compressed ? "Lz4Frame" : "None"),
                   field("statement_id", statement_id));
  auto parsed = parse_arrow_ipc_stream(std::move(attachment), lz4_compressed);
  if (!parsed) {
    return Error::data_loss().format("Failed to parse inline Arrow data: {}", parsed.error().to_string());
  }
  std::vector<RecordBatchPtr>& batches = parsed->batches;
  // With a limit of 10 and batches of 4, 4 and 4 rows, the first two are kept whole and the third
  // is sliced to 2. A limit of 0 keeps no batch.
  if (total_row_count && *total_row_count >= 0) {
    std::int64_t remaining = *total_row_count;
    for (auto& batch : batches) {
      if (remaining == 0) break;
      if (batch->num_rows() <= remaining) {
        remaining -= batch->num_rows();
        provider.batches_.push_back(std::move(batch));
      } else {
        provider.batches_.push_back(batch->Slice(0, remaining));
        remaining = 0;
      }
    }
  } else {
    provider.batches_.assign(batches.begin(), batches.end());
  }
  // The schema is read from the kept batches because the limited branch has moved entries out of
  // `batches`.
  provider.schema_ = provider.batches_.empty() ? parsed->schema : provider.batches_.front()->schema();
  std::int64_t rows = 0;
  for (const auto& batch : provider.batches_) rows += batch->num_rows();
  KERNEL_LOG_DEBUG(format_text("Parsed inline Arrow data: {} batches, {} total rows", provider.batches_.size(), rows),
                   field("statement_id", statement_id));
  return provider;
}

RecordBatchPtr InlineArrowProvider::next_batch() {
  // Calls after the end keep returning null.
  if (batches_.empty()) return nullptr;
  RecordBatchPtr batch = std::move(batches_.front());
  batches_.pop_front();
  return batch;
}

Task<SchemaPtr> InlineArrowReader::schema() {
  // Null here means that neither the provider nor the constructor's fallback had a schema.
  if (!schema_) co_return Error::invalid_argument().context("Schema not available for inline result");
  co_return schema_;
}

Task<RecordBatchPtr> InlineArrowReader::next_batch() { co_return provider_.next_batch(); }

Result<BatchPoll> InlineArrowReader::try_next_batch() {
  RecordBatchPtr batch = provider_.next_batch();
  return batch ? BatchPoll::ready(std::move(batch)) : BatchPoll::end();
}

}  // namespace quorvantel_sql_kernel::reader::inline_
