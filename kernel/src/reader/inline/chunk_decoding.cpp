#include "reader/inline/chunk_decoding.h"

#include "logging/log.h"
#include "util/runtime/blocking_pool.h"

namespace quorvantel_sql_kernel::reader::inline_ {

std::shared_ptr<ChunkDecoding> ChunkDecoding::start(std::shared_ptr<const Bytes> attachment, bool lz4_compressed,
                                                    std::int64_t chunk_index) {
  std::shared_ptr<ChunkDecoding> decoding(new ChunkDecoding(chunk_index));
  try {
    util::runtime::blocking_pool().submit([decoding, attachment, lz4_compressed] {
      decoding->decode(attachment, lz4_compressed);
    });
  } catch (const std::bad_alloc&) {
    decoding->decode(attachment, lz4_compressed);
  }
  return decoding;
}

void ChunkDecoding::decode(const std::shared_ptr<const Bytes>& attachment, bool lz4_compressed) {
  const std::size_t bytes = attachment->size();
  auto parsed = parse_arrow_ipc(attachment, lz4_compressed);
  if (!parsed) {
    KERNEL_LOG_ERROR(kernel_error::format_text("inline prefetch: parse_arrow_ipc(chunk={}, bytes={}) failed: {}",
                                               chunk_index_, bytes, parsed.error().to_string()));
  }
  {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(parsed);
  }
  done_.cancel();
}

Result<std::vector<RecordBatchPtr>> ChunkDecoding::take() {
  std::lock_guard lock(mutex_);
  if (!outcome_) return Error::internal().context("inline chunk taken before it was decoded");
  Result<std::vector<RecordBatchPtr>> outcome = std::move(*outcome_);
  outcome_.reset();
  return outcome;
}

}  // namespace quorvantel_sql_kernel::reader::inline_
