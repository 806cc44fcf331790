#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "client/transport/transport.h"
#include "types/result_reader.h"
#include "telemetry/statement_observer.h"
#include "util/runtime/runtime.h"

namespace quorvantel_sql_kernel::result_stream {

using kernel_error::Error;
using kernel_error::Result;
using reader::BatchPoll;
using reader::RecordBatchPtr;
using reader::ResultReaderPtr;
using reader::SchemaPtr;
using reader::Task;
using telemetry::statement::StatementOperationObserver;

// Sends the close of a catalog statement without waiting for it (the session's background close).
using StatementCloser = std::function<void(std::string statement_id)>;

// Closes a catalog statement on the server, in the background, when its stream goes away.
class StatementCloseGuard {
 public:
  StatementCloseGuard(std::string statement_id, StatementCloser close)
      : statement_id_(std::move(statement_id)), close_(std::move(close)) {}
  ~StatementCloseGuard();
  StatementCloseGuard(const StatementCloseGuard&) = delete;
  StatementCloseGuard& operator=(const StatementCloseGuard&) = delete;

 private:
  std::string statement_id_;
  StatementCloser close_;
};

struct ResultStreamTelemetry {
  std::shared_ptr<StatementOperationObserver> observer;
  bool finalized = false;
  bool consumed_recorded = false;

  void record_batch() const { observer->record_result_batch(); }
};

class OwnedBatchIter;

// The one consumer-facing object every result leaves the kernel through. Owns its reader, the
// result's schema, the batch last handed out (valid until the next read) and the statement's
// telemetry. Used by one caller at a time.
class ResultStream {
 public:
  ~ResultStream();
  ResultStream(const ResultStream&) = delete;
  ResultStream& operator=(const ResultStream&) = delete;

  // Awaits the reader's schema; on failure the reader is dropped and the error returned.
  static Task<std::unique_ptr<ResultStream>> open_reader(ResultReaderPtr reader);
  // As open_reader, plus a close guard for a non-empty statement id (catalog results).
  static Task<std::unique_ptr<ResultStream>> open_reader_with(ResultReaderPtr reader, std::string statement_id,
                                                              StatementCloser close);

  // Replaces any earlier observer (without calling it) and clears the telemetry flags.
  void attach_telemetry(std::shared_ptr<StatementOperationObserver> observer);

  // The next batch (null at the end). The batch stays owned by the stream until the next read.
  Task<RecordBatchPtr> next_batch();
  // Never waits.
  Result<BatchPoll> try_next_batch();
  // The modified-row count when the result is a DML count (read ahead; the batch is still handed
  // out as the first batch).
  Task<std::optional<std::int64_t>> take_dml_count();

  void finalize_telemetry(const Error* error);
  void finish_telemetry();

  // Moves the reader, the read-ahead item and the telemetry into an owning iterator and destroys
  // the rest of the stream (a close guard fires now).
  static std::unique_ptr<OwnedBatchIter> into_owned_batches(std::unique_ptr<ResultStream> stream);

  const SchemaPtr& schema() const { return schema_; }
  const RecordBatchPtr& current_batch() const { return current_batch_; }
  bool exhausted() const { return exhausted_; }
  const reader::ResultReader& reader() const { return *reader_; }

 private:
  ResultStream(ResultReaderPtr reader, SchemaPtr schema) : schema_(std::move(schema)), reader_(std::move(reader)) {}
  void set_current_batch(RecordBatchPtr batch);
  void record_chunk_metrics();

  RecordBatchPtr current_batch_;
  std::unique_ptr<StatementCloseGuard> close_guard_;
  std::optional<std::variant<RecordBatchPtr, Error>> pending_;
  std::optional<ResultStreamTelemetry> telemetry_;
  SchemaPtr schema_;
  ResultReaderPtr reader_;
  bool exhausted_ = false;
};

// Batches by value, blocking the calling thread while the reader works.
class OwnedBatchIter {
 public:
  OwnedBatchIter(std::optional<std::variant<RecordBatchPtr, Error>> pending,
                 std::optional<ResultStreamTelemetry> telemetry, ResultReaderPtr reader)
      : pending_(std::move(pending)), telemetry_(std::move(telemetry)), reader_(std::move(reader)) {}
  ~OwnedBatchIter();

  // Null at the end.
  Result<RecordBatchPtr> next();

 private:
  void finish(const Error* error);

  std::optional<std::variant<RecordBatchPtr, Error>> pending_;
  std::optional<ResultStreamTelemetry> telemetry_;
  ResultReaderPtr reader_;
  bool done_ = false;
};

}  // namespace quorvantel_sql_kernel::result_stream
