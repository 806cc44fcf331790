/*
 * Delivers a reader's batches to a consumer while keeping the current batch, the telemetry and the
 * closing of the statement in step with the reading. Each read serves the pending item first, then
 * the exhausted flag, and only then the reader. take_dml_count fills that pending slot when it has
 * to look ahead, so the peeked batch or error is still delivered afterwards. into_owned_batches
 * moves the reader, pending item and telemetry into an OwnedBatchIter, which continues with
 * synchronous reads. Telemetry is finalized once, by the end of the result, an error or
 * destruction, whichever comes first.
 */
#include "result_stream/result_stream.h"

#include "columnar/array/array_primitive.h"
#include "types/sea/dml_count.h"

namespace quorvantel_sql_kernel::result_stream {

// Runs the closer at most once, handing the id over to it. An empty id or an empty closer means
// there is nothing to close.
StatementCloseGuard::~StatementCloseGuard() {
  if (statement_id_.empty() || !close_) return;
  close_(std::move(statement_id_));
}

ResultStream::~ResultStream() {
  // Must run before the reader is reset, because the final chunk metrics are read from it.
  finish_telemetry();
  // Fields go in the order: reader, schema, current batch, pending item, close guard, observer.
  reader_.reset();
  schema_.reset();
  current_batch_.reset();
  pending_.reset();
  close_guard_.reset();
  telemetry_.reset();
}

Task<std::unique_ptr<ResultStream>> ResultStream::open_reader(ResultReaderPtr reader) {
  Result<SchemaPtr> schema = co_await reader->schema();
  if (!schema) co_return std::move(schema).error();
  // The schema is fetched once here and kept, so a stream exists only if its schema could be
  // obtained.
  co_return std::unique_ptr<ResultStream>(new ResultStream(std::move(reader), std::move(schema).value()));
}

Task<std::unique_ptr<ResultStream>> ResultStream::open_reader_with(
    ResultReaderPtr reader, std::string statement_id, StatementCloser close) {
  auto opening = open_reader(std::move(reader));
  Result<std::unique_ptr<ResultStream>> stream = co_await std::move(opening);
  if (!stream) co_return std::move(stream).error();
  // An empty id leaves the stream without a guard, and its destruction then closes nothing.
  if (!statement_id.empty()) {
    (*stream)->close_guard_ = std::make_unique<StatementCloseGuard>(std::move(statement_id), std::move(close));
  }
  co_return std::move(stream).value();
}

void ResultStream::attach_telemetry(std::shared_ptr<StatementOperationObserver> observer) {
  telemetry_ = ResultStreamTelemetry{std::move(observer), false, false};
}

void ResultStream::set_current_batch(RecordBatchPtr batch) {
  current_batch_ = std::move(batch);
  if (current_batch_ && telemetry_) telemetry_->record_batch();
}

void ResultStream::record_chunk_metrics() {
  // Dereferences telemetry_ without a check; callers must have tested it.
  if (auto metrics = reader_->metrics()) telemetry_->observer->record_chunk_metrics(*metrics);
}

// The `finalized` flag makes repeated calls harmless, as happens when a consumer keeps reading
// past the end. Metrics are recorded before the observer is finalized.
void ResultStream::finalize_telemetry(const Error* error) {
  if (!telemetry_ || telemetry_->finalized) return;
  record_chunk_metrics();
  if (!telemetry_->consumed_recorded) {
    telemetry_->observer->record_result_consumed();
    telemetry_->consumed_recorded = true;
  }
  telemetry_->observer->finalize(error);
  telemetry_->finalized = true;
}

// The path for a stream dropped before its end: unlike finalize_telemetry it does not record the
// result as consumed. It does nothing once the reader has been moved away.
void ResultStream::finish_telemetry() {
  if (!telemetry_ || telemetry_->finalized || !reader_) return;
  record_chunk_metrics();
  telemetry_->observer->finalize(nullptr);
  telemetry_->finalized = true;
}

Task<RecordBatchPtr> ResultStream::next_batch() {
  // The slot is emptied before its item is returned, so a peeked item is delivered once. A pending
  // error needs no finalizing here, as take_dml_count did that when it stored it.
  if (pending_) {
    auto item = std::move(*pending_);
    pending_.reset();
    if (auto* error = std::get_if<Error>(&item)) co_return std::move(*error);
    set_current_batch(std::get<RecordBatchPtr>(std::move(item)));
    co_return current_batch_;
  }
  if (exhausted_) {
    finalize_telemetry(nullptr);
    co_return RecordBatchPtr();
  }
  Result<RecordBatchPtr> batch = co_await reader_->next_batch();
  if (!batch) {
    finalize_telemetry(&batch.error());
    co_return std::move(batch).error();
  }
  if (batch.value()) {
    set_current_batch(std::move(batch).value());
    co_return current_batch_;
  }
  // The last batch is released at the end, and the flag keeps later calls from touching the reader
  // again.
  current_batch_.reset();
  exhausted_ = true;
  finalize_telemetry(nullptr);
  co_return RecordBatchPtr();
}

Result<BatchPoll> ResultStream::try_next_batch() {
  if (pending_) {
    auto item = std::move(*pending_);
    pending_.reset();
    if (auto* error = std::get_if<Error>(&item)) return std::move(*error);
    set_current_batch(std::get<RecordBatchPtr>(std::move(item)));
    return BatchPoll::ready(current_batch_);
  }
  if (exhausted_) {
    finalize_telemetry(nullptr);
    return BatchPoll::end();
  }
  Result<BatchPoll> poll = reader_->try_next_batch();
  if (!poll) {
    finalize_telemetry(&poll.error());
    return std::move(poll).error();
  }
  switch (poll->kind()) {
    case BatchPoll::Kind::Ready:
      set_current_batch(poll->take_batch());
      return BatchPoll::ready(current_batch_);
    // Not ready is no end: the current batch and the telemetry stay as they were, and the caller
    // may poll again.
    case BatchPoll::Kind::NotReady:
      return BatchPoll::not_ready();
    case BatchPoll::Kind::End:
      break;
  }
  current_batch_.reset();
  exhausted_ = true;
  finalize_telemetry(nullptr);
  return BatchPoll::end();
}

Task<std::optional<std::int64_t>> ResultStream::take_dml_count() {
  const auto& fields = schema_->fields();
  if (fields.empty()) co_return std::optional<std::int64_t>();
  int affected_index = -1;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const std::string& name = fields[static_cast<std::size_t>(i)]->name();
    // One column that is not a count column makes this an ordinary result, and the method leaves
    // before reading any batch.
    if (!statement::dml_count::is_dml_count_column(name)) co_return std::optional<std::int64_t>();
    if (affected_index < 0 && name == "num_affected_rows") affected_index = i;
  }
  if (affected_index < 0) co_return std::optional<std::int64_t>();

  // Reads ahead only on a stream that has delivered nothing and has nothing pending. Once a batch
  // was handed out, the pending slot is empty and the answer is nullopt.
  if (!pending_ && !current_batch_ && !exhausted_) {
    Result<RecordBatchPtr> batch = co_await reader_->next_batch();
    if (!batch) {
      finalize_telemetry(&batch.error());
      // Stores a copy of the error, so the next read reports the same failure that is returned
      // here.
      pending_.emplace(std::in_place_index<1>, batch.error());
      co_return std::move(batch).error();
    }
    if (batch.value()) {
      if (telemetry_) telemetry_->record_batch();
      pending_.emplace(std::in_place_index<0>, std::move(batch).value());
    } else {
      exhausted_ = true;
    }
  }
  if (!pending_) co_return std::optional<std::int64_t>();
  if (auto* error = std::get_if<Error>(&*pending_)) co_return Error(*error);
  // Borrowed, not taken: the batch stays pending, so a second call gives the same count and
  // next_batch still delivers the row.
  const RecordBatchPtr& batch = std::get<RecordBatchPtr>(*pending_);
  // A count is accepted only from a single row. One row with an INT32 num_affected_rows of 7 gives
  // 7; zero rows, two rows or a null value give nullopt.
  if (batch->num_rows() != 1 || affected_index >= batch->num_columns()) co_return std::optional<std::int64_t>();
  const auto& column = batch->column(affected_index);
  if (column->IsNull(0)) co_return std::optional<std::int64_t>();
  switch (column->type_id()) {
    case columnar::Type::INT8:
      co_return std::optional<std::int64_t>(static_cast<const columnar::Int8Array&>(*column).Value(0));
    case columnar::Type::INT16:
      co_return std::optional<std::int64_t>(static_cast<const columnar::Int16Array&>(*column).Value(0));
    case columnar::Type::INT32:
      co_return std::optional<std::int64_t>(static_cast<const columnar::Int32Array&>(*column).Value(0));
    case columnar::Type::INT64:
      co_return std::optional<std::int64_t>(static_cast<const columnar::Int64Array&>(*column).Value(0));
    default:
      co_return std::optional<std::int64_t>();
  }
}

std::unique_ptr<OwnedBatchIter> ResultStream::into_owned_batches(std::unique_ptr<ResultStream> stream) {
  auto iter = std::make_unique<OwnedBatchIter>(std::move(stream->pending_), std::move(stream->telemetry_),
                                               std::move(stream->reader_));
  // A moved-from std::optional stays engaged, so both members are cleared explicitly.
  stream->pending_.reset();
  stream->telemetry_.reset();  // detached: the stream's destruction reports nothing
  stream.reset();
  return iter;
}

// An iterator dropped early still reports its metrics and finalizes without an error, but does not
// record the result as consumed.
OwnedBatchIter::~OwnedBatchIter() {
  if (telemetry_ && !telemetry_->finalized) {
    if (auto metrics = reader_->metrics()) telemetry_->observer->record_chunk_metrics(*metrics);
    telemetry_->observer->finalize(nullptr);
    telemetry_->finalized = true;
  }
}

// Sets done_ even without telemetry, so next() keeps returning null batches after an end or an
// error.
void OwnedBatchIter::finish(const Error* error) {
  done_ = true;
  if (!telemetry_ || telemetry_->finalized) return;
  if (auto metrics = reader_->metrics()) telemetry_->observer->record_chunk_metrics(*metrics);
  if (!telemetry_->consumed_recorded) {
    telemetry_->observer->record_result_consumed();
    telemetry_->consumed_recorded = true;
  }
  telemetry_->observer->finalize(error);
  telemetry_->finalized = true;
}

Result<RecordBatchPtr> OwnedBatchIter::next() {
  if (done_) return RecordBatchPtr();
  if (pending_) {
    auto item = std::move(*pending_);
    pending_.reset();
    if (auto* error = std::get_if<Error>(&item)) {
      done_ = true;
      return std::move(*error);
    }
    if (telemetry_) telemetry_->record_batch();
    return std::get<RecordBatchPtr>(std::move(item));
  }
  // Waits for the reader's task to complete, which makes this call synchronous, unlike
  // ResultStream::next_batch.
  Result<RecordBatchPtr> batch = util::runtime::block_on_current(reader_->next_batch());
  if (!batch) {
    finish(&batch.error());
    return batch;
  }
  if (!batch.value()) {
    finish(nullptr);
    return RecordBatchPtr();
  }
  if (telemetry_) telemetry_->record_batch();
  return batch;
}

}  // namespace quorvantel_sql_kernel::result_stream
