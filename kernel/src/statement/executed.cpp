#include "statement/executed.h"

namespace quorvantel_sql_kernel::statement {

ExecutedStatement::~ExecutedStatement() {
  // The stream (and its telemetry) ends first; the close is spawned after.
  stream_.reset();
  spawn_close_if_open();
}

namespace {

Error result_ended() { return Error::invalid_argument().context("the result of this executed statement was closed"); }

}  // namespace

Task<RecordBatchPtr> ExecutedStatement::next_batch() {
  if (!stream_) co_return result_ended();
  Result<RecordBatchPtr> batch = co_await stream_->next_batch();
  if (batch && !batch.value()) spawn_close_if_open();
  co_return batch;
}

Result<BatchPoll> ExecutedStatement::try_next_batch() {
  if (!stream_) return result_ended();
  Result<BatchPoll> poll = stream_->try_next_batch();
  if (poll && poll->kind() == BatchPoll::Kind::End) spawn_close_if_open();
  return poll;
}

void ExecutedStatement::spawn_close_if_open() {
  if (closed_->exchange(true)) return;
  session_->spawn_statement_close(
      statement_id_, "fire-and-forget close_statement failed; server-side resource reclaimed when the session closes",
      "executed statement close", close_gate_);
}

void ExecutedStatement::close() {
  // The result ends first, so that none of its downloads or link pages follows the close.
  if (stream_) {
    stream_->finish_telemetry();
    stream_.reset();
  }
  spawn_close_if_open();
}

Task<void> ExecutedStatement::cancel() {
  if (auto valid = validity_.check(); !valid) co_return std::move(valid).error();
  auto cancelling = session_->cancel_statement(statement_id_, close_gate_);
  KERNEL_CO_TRY(co_await std::move(cancelling));
  co_return Result<void>();
}

}  // namespace quorvantel_sql_kernel::statement
