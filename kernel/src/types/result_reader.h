#pragma once

#include <deque>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "columnar/record_batch.h"
#include "columnar/type.h"
#include "kernel_error/result.h"
#include "types/chunk_metrics.h"

namespace quorvantel_sql_kernel::reader {

using kernel_error::Error;
using kernel_error::Result;
using RecordBatchPtr = std::shared_ptr<columnar::RecordBatch>;
using SchemaPtr = std::shared_ptr<columnar::Schema>;
template <class T>
using Task = asio::awaitable<Result<T>>;

// Outcome of a non-waiting read.
class BatchPoll {
 public:
  enum class Kind { Ready, NotReady, End };

  static BatchPoll ready(RecordBatchPtr batch) { return BatchPoll(Kind::Ready, std::move(batch)); }
  static BatchPoll not_ready() { return BatchPoll(Kind::NotReady, nullptr); }
  static BatchPoll end() { return BatchPoll(Kind::End, nullptr); }

  Kind kind() const { return kind_; }
  bool is_ready() const { return kind_ == Kind::Ready; }
  const RecordBatchPtr& batch() const { return batch_; }
  RecordBatchPtr take_batch() { return std::move(batch_); }

 private:
  BatchPoll(Kind kind, RecordBatchPtr batch) : kind_(kind), batch_(std::move(batch)) {}
  Kind kind_;
  RecordBatchPtr batch_;
};

// A source of Arrow record batches, owned by one consumer at a time. next_batch yields null at the
// end of the stream. try_next_batch never waits for background work.
class ResultReader {
 public:
  virtual ~ResultReader() = default;
  virtual Task<SchemaPtr> schema() = 0;
  virtual Task<RecordBatchPtr> next_batch() = 0;
  virtual Result<BatchPoll> try_next_batch() = 0;
  virtual std::optional<ChunkMetrics> metrics() const { return std::nullopt; }
};

using ResultReaderPtr = std::unique_ptr<ResultReader>;

// The batches of a list, in order (catalog answers are built this way).
class InMemoryReader final : public ResultReader {
 public:
  InMemoryReader(SchemaPtr schema, std::vector<RecordBatchPtr> batches)
      : schema_(std::move(schema)), batches_(batches.begin(), batches.end()) {}

  Task<SchemaPtr> schema() override;
  Task<RecordBatchPtr> next_batch() override;
  Result<BatchPoll> try_next_batch() override;

 private:
  SchemaPtr schema_;
  std::deque<RecordBatchPtr> batches_;
};

// A result without data: its schema, then the end.
class EmptyReader final : public ResultReader {
 public:
  explicit EmptyReader(SchemaPtr schema) : schema_(std::move(schema)) {}

  Task<SchemaPtr> schema() override;
  Task<RecordBatchPtr> next_batch() override;
  Result<BatchPoll> try_next_batch() override;

 private:
  SchemaPtr schema_;
};

// Blocking iteration over a reader from synchronous code.
class ResultReaderAdapter {
 public:
  explicit ResultReaderAdapter(ResultReaderPtr reader) : reader_(std::move(reader)) {}
  // The next batch; null at the end; an error becomes an external Arrow error whose text is the
  // kernel error's display form.
  columnar::Result<RecordBatchPtr> next();

 private:
  ResultReaderPtr reader_;
};

// A list of batches and a read position (a holder for fully read results).
class ResultSet {
 public:
  explicit ResultSet(std::vector<RecordBatchPtr> batches) : batches_(std::move(batches)) {}
  std::uint64_t row_count() const;
  Result<void> close();
  const std::vector<RecordBatchPtr>& batches() const { return batches_; }

 private:
  std::vector<RecordBatchPtr> batches_;
  std::size_t position_ = 0;
};

}  // namespace quorvantel_sql_kernel::reader
